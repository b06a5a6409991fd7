/*
 * Turns the command line into ClientOptions, applies them, and brings the client up.
 * parse_client_options fills in the three byte limits' defaults and then walks argv.
 * set_client_directory hands the limits, the port and the memory budget to their modules before it
 * settles the directory. init_client then builds the world, the session and the file transfer,
 * loads client.xc and starts two threads. client_shutdown asks for the shutdown while holding the
 * tick lock.
 */
#include "core/client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "session/downloads.h"
#include "session/session.h"
#include "world/session_state.h"
#include "platform/client_dir.h"
#include "platform/write_quota.h"
#include "vm/module.h"
#include "world/collision_queue.h"
#include "world/console.h"
#include "world/events.h"
#include "world/locks.h"
#include "world/world.h"
#include "world/world_memory.h"

static const char kUsage[] =
    "usage: u3d [--headless] [--show-fps] [--dir DIR] [--port N] [--file-limit BYTES] [--write-limit BYTES]\n"
    "           [--world-memory BYTES]\n";

// Takes only a whole, non-negative decimal number: "4096" gives 4096, while "", "4k" and "-1" all
// give false.
static bool parse_bytes(const char* text, int64_t* value) {
    char* end = nullptr;
    long long n = strtoll(text, &end, 10);
    // !*text refuses an empty value, and *end refuses anything left after the digits.
    if (!*text || *end || n < 0) return false;
    *value = n;
    return true;
}

bool parse_client_options(int argc, char** argv, ClientOptions* options) {
    // The defaults are set before the loop, so an option on the line replaces them; when an option
    // is repeated, the last one wins.
    options->file_limit = WRITE_FILE_LIMIT_DEFAULT;
    options->write_limit = WRITE_TOTAL_LIMIT_DEFAULT;
    options->world_memory = WORLD_MEMORY_DEFAULT;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (strcmp(arg, "--headless") == 0) {
            options->headless = true;
            continue;
        }
        if (strcmp(arg, "--show-fps") == 0) {
            options->show_fps = true;
            continue;
        }
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            fputs(kUsage, stdout);
            options->help = true;
            return true;
        }
        bool takes_value = strcmp(arg, "--dir") == 0 || strcmp(arg, "--file-limit") == 0 ||
                           strcmp(arg, "--write-limit") == 0 || strcmp(arg, "--port") == 0 ||
                           strcmp(arg, "--world-memory") == 0;
        // An unknown option fails, and so does a value option given as the last argument: "--dir"
        // alone prints "missing value after '--dir'".
        if (!takes_value || i + 1 >= argc) {
            fprintf(stderr, "u3d: %s '%s'\n%s", takes_value ? "missing value after" : "unknown option",
                    arg, kUsage);
            return false;
        }
        // The ++i steps past the value, so the loop does not read it as an option.
        const char* value = argv[++i];
        if (strcmp(arg, "--dir") == 0) {
            options->directory = value;
        } else if (strcmp(arg, "--port") == 0) {
            int64_t port = 0;
            // The same parser is used, plus a range check: "0" and "70000" are refused.
            if (!parse_bytes(value, &port) || port < 1 || port > 65535) {
                fprintf(stderr, "u3d: a port is a number from 1 to 65535, not '%s'\n%s", value, kUsage);
                return false;
            }
            options->port = (int)port;
        } else if (!parse_bytes(value, strcmp(arg, "--file-limit") == 0     ? &options->file_limit
                                       : strcmp(arg, "--world-memory") == 0 ? &options->world_memory
                                                                            : &options->write_limit)) {
            // Reached only by --file-limit, --world-memory and --write-limit, because --dir and
            // --port are handled above; the pointer picks which field gets the value.
            fprintf(stderr, "u3d: a limit is a number of bytes, not '%s'\n%s", value, kUsage);
            return false;
        }
    }
    return true;
}

bool set_client_directory(const ClientOptions& options, const char* argv0) {
    write_quota_set_limits(options.file_limit, options.write_limit);
    // A port of 0 leaves the session's own port as it is.
    if (options.port) g_session.port.store(options.port);
    world_memory_set_budget(options.world_memory);
    if (options.directory.empty()) return client_directory_init(argv0) != 0;
    std::string directory = options.directory;
    // directory cannot be empty here, so back() is valid; "worlds" becomes "worlds/".
    if (directory.back() != '/') directory += '/';
    // The size, slash included, must stay below CLIENT_DIRECTORY_SIZE so that the terminating 0
    // also fits.
    if (directory.size() >= CLIENT_DIRECTORY_SIZE) return false;
    client_directory_set(directory.c_str());
    return true;
}

int init_client() {
    if (init_world() != 0) {
        console_write("Error in standard initialization");
        return 1;
    }
    session_install();
    if (download_init() != 0) {
        console_write("Error in file transfer initialization");
        return 1;
    }
    ModuleEntry* client = lookup_module("client.xc", nullptr, true);
    // A missing entry and an entry whose module did not load both count as failure.
    if (!client || !client->module.load()) {
        console_write("Can't load client module!");
        return 1;
    }
    set_client_module(client->module.load());
    // The threads start only after the client module is set.
    start_collision_thread();
    start_client_event_thread();
    return 0;
}

void client_shutdown() {
    // Without a world there is nothing to shut down.
    if (!world_exists()) return;
    LockGuard tick(g_locks->tick);
    request_shutdown();
}
