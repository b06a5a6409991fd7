// u3d-server runs in the tests on any free port ("--port 0"): the port it
// took is read back from its log, and the clients are given it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "process.h"
#include "session/fake_server.h"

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

// A loopback port free at the moment of asking, for a test that must tell a
// client the port before any server listens on it (another program may
// still take it meanwhile: rare enough for a test). 0 if none was had.
inline int free_loopback_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, (sockaddr*)&address, sizeof address) == 0 && getsockname(fd, (sockaddr*)&address, &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// A player's session on a server at `port`, spoken to directly: the login
// (the kind, 1 input or 2 output, the user, a password), its reply read with
// a 5 s limit. The socket, -1 when the connection or the login failed.
inline int server_login(int port, const std::string& user, uint8_t kind) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(fd, (sockaddr*)&address, sizeof address) != 0) {
        close(fd);
        return -1;
    }
    std::vector<uint8_t> login = {kind};
    login.insert(login.end(), user.begin(), user.end());
    login.insert(login.end(), {0, 'p', 0});
    FakeServer::send_bytes(fd, login);
    if (FakeServer::read_bytes(fd, 1) != std::vector<uint8_t>{0}) {
        close(fd);
        return -1;
    }
    return fd;
}

inline int server_output_session(int port, const std::string& user) { return server_login(port, user, 2); }
