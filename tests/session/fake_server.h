// A scripted world server for the session and file-transfer tests: it
// listens on a free port on loopback (the client is told which), and the
// test accepts each connection and says, byte by byte, what the server does.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

class FakeServer {
public:
    FakeServer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        listening_ = bind(listener_, (sockaddr*)&address, sizeof address) == 0 && listen(listener_, 8) == 0 &&
                     getsockname(listener_, (sockaddr*)&address, &length) == 0;
        port_ = ntohs(address.sin_port);
    }
    ~FakeServer() {
        for (int fd : accepted_) close(fd);
        close(listener_);
    }
    bool listening() const { return listening_; }
    int port() const { return port_; }

    // The next connection (waiting at most `ms`), or -1.
    int accept_one(int ms = 5000) {
        pollfd waiting{listener_, POLLIN, 0};
        if (poll(&waiting, 1, ms) <= 0) return -1;
        int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return -1;
        timeval timeout{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        accepted_.push_back(fd);
        return fd;
    }

    // Exactly n bytes (empty when the peer goes first).
    static std::vector<uint8_t> read_bytes(int fd, size_t n) {
        std::vector<uint8_t> bytes(n);
        size_t got = 0;
        while (got < n) {
            ssize_t r = recv(fd, bytes.data() + got, n - got, 0);
            if (r <= 0) return {};
            got += (size_t)r;
        }
        return bytes;
    }
    // Up to and without a 0 byte.
    static std::string read_text(int fd) {
        std::string text;
        for (;;) {
            std::vector<uint8_t> c = read_bytes(fd, 1);
            if (c.empty() || c[0] == 0) return text;
            text.push_back((char)c[0]);
        }
    }
    static bool send_bytes(int fd, const std::vector<uint8_t>& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += (size_t)n;
        }
        return true;
    }
    // True when the peer has closed (a read gives end of stream).
    static bool peer_closed(int fd, int ms = 5000) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, ms) <= 0) return false;
        uint8_t byte;
        return recv(fd, &byte, 1, MSG_PEEK) == 0;
    }

    struct Login {
        uint8_t kind = 0;
        std::string user, password;
    };
    // Reads a login and answers it with `reply`.
    static Login take_login(int fd, uint8_t reply) {
        Login login;
        std::vector<uint8_t> kind = read_bytes(fd, 1);
        if (kind.empty()) return login;
        login.kind = kind[0];
        login.user = read_text(fd);
        login.password = read_text(fd);
        send_bytes(fd, {reply});
        return login;
    }

private:
    int listener_ = -1;
    bool listening_ = false;
    int port_ = 0;
    std::vector<int> accepted_;
};
