// u3d-server against connections that hold its places without an account:
// many that send nothing, logins sent a byte at a time, file connections
// left idle after one request, each kind from several loopback addresses
// (127.0.0.2 and up) until the server is full. Each is closed by the
// deadline of its stage, and a player (from 127.0.0.1) logs in meanwhile.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_files.h"
#include "process.h"
#include "server_port.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const int kLoginSeconds = 1;
const int kIdleSeconds = 2;
const int kPerAddress = 16;
const int kAddresses = 5;  // 80 connections: more than the server's 64

const std::vector<uint8_t> kDataRequest = {4, 0, 0, 0, 0, 'd', 'a', 't', 'a', '.', 't', 'x', 't', 0};

// A connection to the server from a loopback address of our choosing; -1
// when it can't be made.
int connect_from(const std::string& source, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &address.sin_addr);
    if (bind(fd, (sockaddr*)&address, sizeof address) != 0) {
        close(fd);
        return -1;
    }
    address.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (connect(fd, (sockaddr*)&address, sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::vector<uint8_t>& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t)bytes.size();
}

// Exactly n bytes within the time, or fewer.
std::vector<uint8_t> read_bytes(int fd, size_t n, int ms = 3000) {
    std::vector<uint8_t> bytes;
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (bytes.size() < n && Clock::now() < deadline) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, 50) <= 0) continue;
        uint8_t buffer[256];
        ssize_t got = recv(fd, buffer, std::min(sizeof buffer, n - bytes.size()), 0);
        if (got <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
}

// True when the server has closed the connection (end of stream or reset);
// waits at most `ms`.
bool closed_within(int fd, int ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    do {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, ms > 0 ? 20 : 0) > 0) {
            uint8_t byte;
            if (recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) return true;
        }
    } while (Clock::now() < deadline);
    return false;
}

// A player's input login; the connection (kept open) once accepted, -1
// otherwise.
int player_logs_in(int port, const std::string& source = "127.0.0.1") {
    int fd = connect_from(source, port);
    if (fd < 0) return -1;
    send_all(fd, {1, 'p', 'l', 'a', 'y', 'e', 'r', 0, 'p', 'w', 0});
    if (read_bytes(fd, 1) != std::vector<uint8_t>{0}) {
        close(fd);
        return -1;
    }
    return fd;
}

class ServerConnections : public ::testing::Test {
protected:
    std::string world_;
    int port_ = 0;
    void SetUp() override {
        char pattern[] = "/tmp/u3d_connections_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        world_ = std::string(pattern) + "/";
        write_file(world_ + "data.txt", "some data");
    }
    void TearDown() override { fs::remove_all(world_); }

    std::unique_ptr<Process> start_server() {
        auto server = std::make_unique<Process>(
            "u3d-server", std::vector<std::string>{"--port", "0", "--login-seconds", std::to_string(kLoginSeconds),
                                                   "--idle-seconds", std::to_string(kIdleSeconds), "--per-address",
                                                   std::to_string(kPerAddress), world_});
        port_ = server_port(server.get());
        EXPECT_NE(port_, 0) << "the server did not start";
        return server;
    }
};

// What an attacker's connection does: once when it is made (false: it
// could not), and again every 300 ms while it is open.
struct Attack {
    const char* name;
    std::function<bool(int fd)> start;
    std::function<void(int fd)> keep_up;
    int deadline_seconds;  // closed this long after it started (or sooner, to make room)
    const char* log_line;  // what the server says when the deadline passes
};

TEST_F(ServerConnections, APlayerLogsInWhileStrangersHoldEveryPlace) {
    const Attack attacks[] = {
        {"connections that send nothing", [](int) { return true; }, [](int) {}, kLoginSeconds,
         "nothing sent within"},
        {"a login a byte at a time", [](int fd) { return send_all(fd, {1}); },
         [](int fd) { send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT); }, kLoginSeconds,
         "login not finished within"},
        {"file connections idle after one request",
         [](int fd) { return send_all(fd, kDataRequest) && read_bytes(fd, 14).size() == 14; }, [](int) {},
         kIdleSeconds, "no request within"},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        auto server = start_server();
        struct Held {
            int fd;
            Clock::time_point started;
        };
        std::vector<Held> held;
        for (int a = 0; a < kAddresses; ++a) {
            std::string source = "127.0.0." + std::to_string(2 + a);
            for (int k = 0; k < kPerAddress; ++k) {
                int fd = connect_from(source, port_);
                ASSERT_GE(fd, 0);
                held.push_back({fd, Clock::now()});
                // A full server may close an older one for this: it is
                // then counted below as closed early.
                attack.start(fd);
            }
            if (a == 0) {
                // One more from an address that has its share is refused
                // at once.
                int extra = connect_from(source, port_);
                EXPECT_TRUE(closed_within(extra, 2000));
                close(extra);
                EXPECT_TRUE(server->wait_for("connections from this address already"));
            }
        }

        // The server is full of strangers; a player still gets in.
        int player = player_logs_in(port_);
        EXPECT_GE(player, 0) << "the player was locked out";
        EXPECT_TRUE(server->wait_for("login of player (input) accepted"));
        EXPECT_GE(server->count("closed to make room"), 1);

        // Every stranger is closed by its stage's deadline, however it
        // keeps trickling.
        std::vector<bool> closed(held.size(), false);
        auto give_up = Clock::now() + std::chrono::seconds(attack.deadline_seconds) + 3s;
        size_t open = held.size();
        while (open > 0 && Clock::now() < give_up) {
            for (size_t i = 0; i < held.size(); ++i) {
                if (closed[i]) continue;
                if (closed_within(held[i].fd, 0)) {
                    closed[i] = true;
                    --open;
                    double after = std::chrono::duration<double>(Clock::now() - held[i].started).count();
                    EXPECT_LT(after, attack.deadline_seconds + 1.5) << "connection " << i;
                } else {
                    attack.keep_up(held[i].fd);
                }
            }
            std::this_thread::sleep_for(300ms);
        }
        EXPECT_EQ(open, 0u) << "strangers' connections still open";
        EXPECT_TRUE(server->wait_for(attack.log_line));
        // The player's session outlived them all.
        EXPECT_FALSE(closed_within(player, 100));
        for (const Held& h : held) close(h.fd);
        close(player);
        server->signal(SIGTERM);
        EXPECT_EQ(server->wait_exit(5), 0);
    }
}

// The file connection of an address where a player is logged in waits as
// long as it likes (the client keeps it open between downloads); once the
// player has gone it is a stranger's like any other.
TEST_F(ServerConnections, APlayersFileConnectionOutlivesTheIdleTime) {
    auto server = start_server();
    int player = player_logs_in(port_);
    ASSERT_GE(player, 0);
    int files = connect_from("127.0.0.1", port_);
    ASSERT_GE(files, 0);
    // Its first request may come late too.
    std::this_thread::sleep_for(std::chrono::seconds(kLoginSeconds) + 500ms);
    ASSERT_TRUE(send_all(files, kDataRequest));
    EXPECT_EQ(read_bytes(files, 14).size(), 14u);
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds) + 500ms);
    ASSERT_TRUE(send_all(files, kDataRequest));
    EXPECT_EQ(read_bytes(files, 14).size(), 14u) << "the player's file connection was closed while idle";

    close(player);
    EXPECT_TRUE(server->wait_for("session 1 of player closed"));
    auto left = Clock::now();
    EXPECT_TRUE(closed_within(files, (kIdleSeconds + 2) * 1000));
    EXPECT_LT(Clock::now() - left, std::chrono::seconds(kIdleSeconds) + 1500ms);
    close(files);
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(5), 0);
}

}  // namespace
