// u3d-server: the development world server (docs/server.md).
//
//   u3d-server [--port N] [--bind ADDR] [--steps N] [--file-rate BYTES]
//              [--connections N] [--per-address N] [--login-seconds N]
//              [--idle-seconds N] [--file-limit BYTES] [--write-limit BYTES]
//              [--cpu-share PERCENT] [--queue-limit BYTES]
//              [--status-seconds N] WORLD_DIR
//   u3d-server --add-user NAME WORLD_DIR      (the password on standard input)
//   u3d-server --list-natives | --natives-include
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "accounts.h"
#include "server.h"
#include "server_natives.h"

namespace {

// Printed to stdout for -h or --help, and to stderr after any command-line error.
const char kUsage[] =
    "usage: u3d-server [--port N] [--bind ADDR] [--steps N] [--file-rate BYTES]\n"
    "                  [--connections N] [--per-address N] [--login-seconds N]\n"
    "                  [--idle-seconds N] [--file-limit BYTES] [--write-limit BYTES]\n"
    "                  [--cpu-share PERCENT] [--queue-limit BYTES]\n"
    "                  [--status-seconds N] WORLD_DIR\n"
    "       u3d-server --add-user NAME WORLD_DIR   (reads the password from standard input)\n"
    "       u3d-server --list-natives | --natives-include\n";

// What was wrong with the command line, then the usage; exit code 2.
int usage(const char* problem = nullptr, const char* what = nullptr) {
    if (problem) fprintf(stderr, "u3d-server: %s '%s'\n", problem, what);
    fputs(kUsage, stderr);
    return 2;
}

// A whole decimal number from 1 to max.
bool parse_count(const char* text, int max, int* value) {
    char* end = nullptr;
    long n = strtol(text, &end, 10);
    // Rejects empty text, any trailing character and anything outside 1..max, so "12x", "" and "0"
    // all fail; strtol clamps an overflowing number to LONG_MAX, which then fails the max test.
    if (!*text || *end || n < 1 || n > max) return false;
    *value = (int)n;
    return true;
}

std::string directory(std::string path) {
    // "w" becomes "w/" and "w/" stays as it is, so the world path can be joined to file names by
    // plain concatenation.
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    ServerConfig config;
    std::string add_user;
    int i = 1;
    // Options end at the first argument that does not start with '-', which is taken as WORLD_DIR;
    // anything after it is reported as an unexpected argument.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string option = argv[i];
        // These three act at once and ignore the rest of the command line, world directory
        // included.
        if (option == "--list-natives") {
            print_server_natives_table();
            return 0;
        }
        if (option == "--natives-include") {
            print_server_natives_include();
            return 0;
        }
        if (option == "-h" || option == "--help") {
            fputs(kUsage, stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            // Every remaining option takes a value. When the option is the last argument, this
            // list tells a known option missing its value from an unknown one, so it must name the
            // same options as the branches below.
            static const char* const kTakesValue[] = {"--port",      "--bind",          "--steps",
                                                      "--file-rate", "--add-user",      "--per-address",
                                                      "--login-seconds", "--idle-seconds", "--file-limit",
                                                      "--write-limit",   "--cpu-share",
                                                      "--connections",   "--queue-limit",
                                                      "--status-seconds"};
            bool known = std::find(std::begin(kTakesValue), std::end(kTakesValue), option) != std::end(kTakesValue);
            return usage(known ? "missing value after" : "unknown option", option.c_str());
        }
        // The next argument is taken as the value whatever it looks like: "--bind --port" binds to
        // "--port".
        const char* value = argv[++i];
        if (option == "--port") {
            // 0: any free port (the log says which).
            char* end = nullptr;
            long port = strtol(value, &end, 10);
            // Unlike parse_count, this range allows 0.
            if (!*value || *end || port < 0 || port > 65535) return usage("bad port", value);
            config.port = (int)port;
        } else if (option == "--connections") {
            // The descriptors: three for each player at most, and the rest.
            if (!parse_count(value, 4096, &config.connections)) return usage("bad number", value);
        } else if (option == "--status-seconds") {
            if (!parse_count(value, 86400, &config.status_seconds)) return usage("bad number of seconds", value);
        } else if (option == "--queue-limit") {
            char* end = nullptr;
            long long bytes = strtoll(value, &end, 10);
            // Accepted from 4096 bytes up to 2^32.
            if (!*value || *end || bytes < 4096 || bytes > (1LL << 32)) return usage("bad number", value);
            config.queue_limit = (size_t)bytes;
        } else if (option == "--per-address") {
            if (!parse_count(value, 1000000, &config.per_address)) return usage("bad number", value);
        } else if (option == "--login-seconds") {
            if (!parse_count(value, 3600, &config.login_seconds)) return usage("bad number of seconds", value);
        } else if (option == "--idle-seconds") {
            if (!parse_count(value, 86400, &config.idle_seconds)) return usage("bad number of seconds", value);
        } else if (option == "--steps") {
            char* end = nullptr;
            unsigned long long steps = strtoull(value, &end, 10);
            // An empty value parses as 0 with end at the terminator, so the steps == 0 test
            // rejects it as well.
            if (*end || steps == 0) return usage("bad number", value);
            config.steps = steps;
        } else if (option == "--file-rate") {
            char* end = nullptr;
            unsigned long long rate = strtoull(value, &end, 10);
            // 0, the unpaced rate, is refused here, so it can only come from leaving --file-rate
            // out.
            if (*end || rate == 0) return usage("bad number", value);
            config.file_rate = rate;
        } else if (option == "--file-limit" || option == "--write-limit") {
            char* end = nullptr;
            long long bytes = strtoll(value, &end, 10);
            // 0 is accepted for either limit.
            if (!*value || *end || bytes < 0) return usage("bad number", value);
            (option == "--file-limit" ? config.file_limit : config.write_limit) = bytes;
        } else if (option == "--cpu-share") {
            char* end = nullptr;
            long percent = strtol(value, &end, 10);
            // As with --steps, an empty value reads as 0 and fails the lower bound.
            if (*end || percent < 1 || percent > 100) return usage("bad percentage", value);
            config.cpu_percent = (int)percent;
        } else if (option == "--bind") {
            config.bind = value;
        } else if (option == "--add-user") {
            add_user = value;
        } else {
            return usage("unknown option", option.c_str());
        }
    }
    // Reached with i == argc when every argument was an option or an option's value.
    if (i == argc) {
        fputs("u3d-server: no WORLD_DIR given\n", stderr);
        return usage();
    }
    // Exactly one argument may follow the options.
    if (i + 1 != argc) return usage("unexpected argument", argv[i + 1]);
    // A mistyped directory would serve an empty world without a word.
    struct stat status;
    // stat follows symbolic links, so a link to a directory is accepted.
    if (stat(argv[i], &status) != 0) {
        fprintf(stderr, "u3d-server: no world directory %s: %s\n", argv[i], strerror(errno));
        return 2;
    }
    if (!S_ISDIR(status.st_mode)) {
        fprintf(stderr, "u3d-server: %s is not a directory\n", argv[i]);
        return 2;
    }
    // The trailing '/' lets accounts_path and the server build their file paths by concatenation.
    config.world = directory(argv[i]);
    // With --add-user the server is not started, and any other options given are parsed but have
    // no effect.
    if (!add_user.empty()) {
        std::string password;
        // Only the first line is read, without its newline; an empty line or end of input is
        // refused with exit code 1.
        if (!std::getline(std::cin, password) || password.empty()) {
            fprintf(stderr, "u3d-server: no password on standard input\n");
            return 1;
        }
        bool added = accounts_add(config.world, add_user, password);
        // The password's characters are overwritten once accounts_add has returned, whether or not
        // it succeeded.
        std::fill(password.begin(), password.end(), '\0');
        if (!added) return 1;
        // The same path accounts_add wrote: the world with its '/' followed by ".accounts".
        printf("account %s saved in %s.accounts\n", add_user.c_str(), config.world.c_str());
        return 0;
    }
    // run_server's return value becomes the process's exit code.
    return run_server(config);
}
