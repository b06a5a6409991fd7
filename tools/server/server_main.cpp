// u3d-server: the development world server (docs/server.md).
//
//   u3d-server [--port N] [--bind ADDR] [--steps N] [--file-rate BYTES] [--cpu-share PERCENT] WORLD_DIR
//   u3d-server --add-user NAME WORLD_DIR      (the password on standard input)
//   u3d-server --list-natives | --natives-include
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "accounts.h"
#include "server.h"
#include "server_natives.h"

namespace {

const char kUsage[] =
    "usage: u3d-server [--port N] [--bind ADDR] [--steps N] [--file-rate BYTES]\n"
    "                  [--cpu-share PERCENT] WORLD_DIR\n"
    "       u3d-server --add-user NAME WORLD_DIR   (reads the password from standard input)\n"
    "       u3d-server --list-natives | --natives-include\n";

int usage() {
    fputs(kUsage, stderr);
    return 2;
}

std::string directory(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    ServerConfig config;
    std::string add_user;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string option = argv[i];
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
        if (i + 1 >= argc) return usage();
        const char* value = argv[++i];
        if (option == "--port") {
            char* end = nullptr;
            long port = strtol(value, &end, 10);
            if (*end || port < 1 || port > 65535) return usage();
            config.port = (int)port;
        } else if (option == "--steps") {
            char* end = nullptr;
            unsigned long long steps = strtoull(value, &end, 10);
            if (*end || steps == 0) return usage();
            config.steps = steps;
        } else if (option == "--file-rate") {
            char* end = nullptr;
            unsigned long long rate = strtoull(value, &end, 10);
            if (*end || rate == 0) return usage();
            config.file_rate = rate;
        } else if (option == "--cpu-share") {
            char* end = nullptr;
            long percent = strtol(value, &end, 10);
            if (*end || percent < 1 || percent > 100) return usage();
            config.cpu_percent = (int)percent;
        } else if (option == "--bind") {
            config.bind = value;
        } else if (option == "--add-user") {
            add_user = value;
        } else {
            return usage();
        }
    }
    if (i + 1 != argc) return usage();
    config.world = directory(argv[i]);
    if (!add_user.empty()) {
        std::string password;
        if (!std::getline(std::cin, password) || password.empty()) {
            fprintf(stderr, "u3d-server: no password on standard input\n");
            return 1;
        }
        bool added = accounts_add(config.world, add_user, password);
        std::fill(password.begin(), password.end(), '\0');
        if (!added) return 1;
        printf("account %s saved in %s.accounts\n", add_user.c_str(), config.world.c_str());
        return 0;
    }
    return run_server(config);
}
