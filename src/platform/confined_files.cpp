// Confinement of module-named files to the client directory: each name is
// walked one component at a time from a descriptor of the client directory
// with O_NOFOLLOW, so that no symbolic link, however it got there, leads
// anywhere else; the checks on what is found are made on the opened
// descriptor, so nothing can change between check and use.
#include "platform/confined_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/client_dir.h"
#include "platform/sync.h"

enum { CREATED_FILE_MODE = 0644, ANY_EXECUTE_BIT = 0111 };

bool confined_name_valid(const char* name) {
    if (!name || !name[0]) return false;
    size_t length = strnlen(name, CONFINED_NAME_MAX + 1);
    if (length > CONFINED_NAME_MAX) return false;
    // Backslashes (a separator elsewhere) and any ".." at all, even inside a
    // component, as the C library's rule has always been written.
    if (strchr(name, '\\') || strstr(name, "..")) return false;
    // Each component: not empty, not beginning with '.'.
    for (const char* component = name;;) {
        if (*component == '/' || *component == 0 || *component == '.') return false;
        const char* slash = strchr(component, '/');
        if (!slash) return true;
        component = slash + 1;
    }
}

// The one list of the client's own files.
static const char* const kProtectedNames[] = {"client.xc", "arialbd.ttf", "settings.txt"};
// The log-name lock: taken with the LogLock or a file-table lock held, and
// nothing is taken under it.
static Mutex g_log_name_lock;
static std::string g_log_name GUARDED_BY(g_log_name_lock);

bool confined_name_protected(const char* name) {
    if (!name) return false;
    for (const char* own : kProtectedNames)
        if (strcmp(name, own) == 0) return true;
    LockGuard hold(g_log_name_lock);
    return !g_log_name.empty() && g_log_name == name;
}

void confined_set_log_name(const char* name) {
    LockGuard hold(g_log_name_lock);
    g_log_name = name ? name : "";
}

// A descriptor of the client directory itself (following links there is
// the user's choice of where the client lives).
static int open_client_directory() {
    return open(client_directory(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

static int refuse(int error) {
    errno = error;
    return -1;
}

// The directory that holds the name's last component, reached without
// following any link; *leaf points at that component inside `name`.
static int open_parent(const char* name, const char** leaf) {
    if (!confined_name_valid(name)) return refuse(EACCES);
    int directory = open_client_directory();
    if (directory < 0) return -1;
    const char* component = name;
    for (const char* slash; (slash = strchr(component, '/')) != nullptr; component = slash + 1) {
        char part[CONFINED_NAME_MAX + 1];
        size_t length = (size_t)(slash - component);
        memcpy(part, component, length);
        part[length] = 0;
        int next = openat(directory, part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        close(directory);
        if (next < 0) return refuse(error);
        // O_PATH with O_NOFOLLOW opens a link itself rather than failing:
        // only a real directory goes on.
        struct stat status;
        if (fstat(next, &status) != 0 || !S_ISDIR(status.st_mode)) {
            close(next);
            return refuse(ENOTDIR);
        }
        directory = next;
    }
    *leaf = component;
    return directory;
}

static bool writable(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

int confined_open(const char* name, int flags) {
    if ((writable(flags) || (flags & (O_CREAT | O_TRUNC))) && confined_name_protected(name))
        return refuse(EACCES);
    const char* leaf;
    int directory = open_parent(name, &leaf);
    if (directory < 0) return -1;
    bool truncate = (flags & O_TRUNC) != 0;
    int open_flags = (flags & (O_ACCMODE | O_CREAT | O_EXCL | O_APPEND)) | O_NOFOLLOW |
                     O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // a FIFO must not block the open
    int fd = openat(directory, leaf, open_flags, CREATED_FILE_MODE);
    int error = errno;
    close(directory);
    if (fd < 0) return refuse(error);
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        (writable(flags) && (status.st_mode & ANY_EXECUTE_BIT))) {
        close(fd);
        return refuse(EACCES);
    }
    if ((truncate && writable(flags) && ftruncate(fd, 0) != 0) ||
        fcntl(fd, F_SETFL, open_flags & O_APPEND) != 0) {
        error = errno;
        close(fd);
        return refuse(error);
    }
    return fd;
}

// The host's extensions (",ccs=", 'x', 'e', 'm', ...) are refused.
bool confined_mode(const char* mode, int* flags, char canonical[4]) {
    if (!mode) return false;
    bool plus = false, binary = false, text = false;
    for (const char* c = mode + 1; mode[0] && *c; ++c) {
        bool* seen = *c == '+' ? &plus : *c == 'b' ? &binary : *c == 't' ? &text : nullptr;
        if (!seen || *seen) return false;
        *seen = true;
    }
    int access = plus ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
    switch (mode[0]) {
        case 'r': *flags = access; break;
        case 'w': *flags = access | O_CREAT | O_TRUNC; break;
        case 'a': *flags = access | O_CREAT | O_APPEND; break;
        default: return false;
    }
    char* out = canonical;
    *out++ = mode[0];
    if (binary) *out++ = 'b';
    if (plus) *out++ = '+';
    *out = 0;
    return true;
}

FILE* confined_fopen(const char* name, const char* mode) {
    int flags;
    char canonical[4];
    if (!confined_mode(mode, &flags, canonical)) {
        errno = EINVAL;
        return nullptr;
    }
    int fd = confined_open(name, flags);
    if (fd < 0) return nullptr;
    FILE* stream = fdopen(fd, canonical);
    if (!stream) close(fd);
    return stream;
}

// The entry under the parent: a regular file without execute bits.
static bool replaceable(int directory, const char* leaf) {
    struct stat status;
    return fstatat(directory, leaf, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(status.st_mode) && !(status.st_mode & ANY_EXECUTE_BIT);
}

int confined_remove(const char* name) {
    if (confined_name_protected(name)) return refuse(EACCES);
    const char* leaf;
    int directory = open_parent(name, &leaf);
    if (directory < 0) return -1;
    int result = replaceable(directory, leaf) ? unlinkat(directory, leaf, 0) : refuse(EACCES);
    int error = errno;
    close(directory);
    errno = error;
    return result;
}

int confined_rename(const char* from, const char* to) {
    if (confined_name_protected(from) || confined_name_protected(to)) return refuse(EACCES);
    const char *from_leaf, *to_leaf;
    int from_directory = open_parent(from, &from_leaf);
    if (from_directory < 0) return -1;
    int to_directory = open_parent(to, &to_leaf);
    if (to_directory < 0) {
        int error = errno;
        close(from_directory);
        return refuse(error);
    }
    struct stat status;
    bool target_free = fstatat(to_directory, to_leaf, &status, AT_SYMLINK_NOFOLLOW) != 0 &&
                       errno == ENOENT;
    int result = replaceable(from_directory, from_leaf) &&
                         (target_free || replaceable(to_directory, to_leaf))
                     ? renameat(from_directory, from_leaf, to_directory, to_leaf)
                     : refuse(EACCES);
    int error = errno;
    close(from_directory);
    close(to_directory);
    errno = error;
    return result;
}

int confined_stat(const char* name, struct stat* status) {
    const char* leaf;
    int directory = open_parent(name, &leaf);
    if (directory < 0) return -1;
    int result = fstatat(directory, leaf, status, AT_SYMLINK_NOFOLLOW);
    int error = errno;
    close(directory);
    if (result != 0) return refuse(error);
    return S_ISREG(status->st_mode) ? 0 : refuse(EACCES);
}
