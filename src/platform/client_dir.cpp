/*
 * Keeps one process-wide client directory, starting as "./" until client_directory_init or
 * client_directory_set replaces it. client_directory_init prefers the kernel's link to the running
 * executable over argv0, and trims either to its directory. client_directory returns the buffer
 * itself.
 */
#include "platform/client_dir.h"

#include <unistd.h>

#include <cstring>

static char g_client_directory[CLIENT_DIRECTORY_SIZE] = "./";

void client_directory_from_path(const char* program_path, char* out, size_t size) {
    if (size == 0) return;
    size_t length = strlen(program_path);
    // With size 4, "abcdef" is cut to "abc".
    if (length >= size) length = size - 1;
    memcpy(out, program_path, length);
    out[length] = 0;
    char* last = strrchr(out, '/');
    // "dir/prog" becomes "dir/"; "prog" stays whole.
    if (last) last[1] = 0;
}

int client_directory_init(const char* argv0) {
    char path[CLIENT_DIRECTORY_SIZE];
    // readlink adds no terminator, hence the room left for one.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) {
        path[length] = 0;
    } else if (argv0) {
        strncpy(path, argv0, sizeof path - 1);
        path[sizeof path - 1] = 0;
    } else {
        // The directory stays as it was.
        return 0;
    }
    client_directory_from_path(path, g_client_directory, sizeof g_client_directory);
    return 1;
}

void client_directory_set(const char* directory) {
    strncpy(g_client_directory, directory, sizeof g_client_directory - 1);
    g_client_directory[sizeof g_client_directory - 1] = 0;
}

const char* client_directory() { return g_client_directory; }
