// u3d-server runs in the tests on any free port ("--port 0"): the port it
// took is read back from its log, and the clients are given it.
#pragma once

#include <cstdio>
#include <string>

#include "process.h"

// The port of the "listening on ADDR:PORT" line, waiting for it; 0 when the
// server did not start.
inline int server_port(Process* server) {
    if (!server->wait_for("listening on")) return 0;
    for (const std::string& line : server->lines()) {
        size_t at = line.find("listening on ");
        size_t colon = at == std::string::npos ? at : line.find(':', at);
        int port = 0;
        if (colon != std::string::npos && sscanf(line.c_str() + colon + 1, "%d", &port) == 1) return port;
    }
    return 0;
}
