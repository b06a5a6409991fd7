// u3d-server's players' output sessions against each other, spoken to in
// the protocol directly on a free loopback port: one player's exit ends
// only their session, a player who leaves ends their running code, and a
// loop of a costly native is held to the session's share of a core.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e_files.h"
#include "process.h"
#include "server_port.h"
#include "session/fake_server.h"

namespace {

namespace fs = std::filesystem;

// Processor seconds a process has used so far (all its threads).
double process_cpu_seconds(pid_t pid) {
    FILE* file = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!file) return -1;
    char text[1024] = {};
    size_t n = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[n] = 0;
    // Fields after the command's closing parenthesis: state is the 3rd
    // field, utime and stime the 14th and 15th.
    const char* rest = strrchr(text, ')');
    unsigned long long utime = 0, stime = 0;
    if (!rest || sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return -1;
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

// Forwarded code: the server's log gets "[user] " and the text (at most 7
// characters, stored as one 8-byte value).
std::string log_line(const std::string& text) {
    uint64_t value = 0;
    for (size_t i = 0; i < text.size() && i < 7; ++i) value |= (uint64_t)(uint8_t)text[i] << (8 * i);
    return "    movi.8 r1, " + std::to_string(value) +
           "\n"
           "    store.8 [0x100], r1\n"
           "    arg.4 0x100\n"
           "    native 126\n"
           "    pop.8 r0\n";
}

// Forwarded code that never ends and never receives again: strtod of a
// number 60,000 digits long, again and again.
const char* const kCostlyLoop = R"(
    arg.4 0x1000
    arg.4 0x31
    arg.4 60000
    native memset
    pop.8 r0
loop:
    arg.4 0x1000
    arg.4 0
    native strtod
    pop.8 r0
    jmp loop
)";

class ServerSessionStops : public ::testing::Test {
protected:
    std::string root_;
    int port_ = -1;
    std::vector<int> open_;

    void SetUp() override {
        char pattern[] = "/tmp/u3d_sessions_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ + "/world");
    }
    void TearDown() override {
        for (int fd : open_) close(fd);
        fs::remove_all(root_);
    }

    std::unique_ptr<Process> start_server(std::vector<std::string> options = {}) {
        options.insert(options.end(), {"--port", "0", root_ + "/world/"});
        auto server = std::make_unique<Process>("u3d-server", options);
        port_ = server_port(server.get());
        EXPECT_GT(port_, 0) << "the server did not start";
        return server;
    }

    // A logged-in output session of `user`, -1 if the login failed.
    int output_session(const std::string& user) {
        int fd = server_output_session(port_, user);
        if (fd >= 0) open_.push_back(fd);
        return fd;
    }
    static void forward(int fd, const std::string& source) { FakeServer::send_bytes(fd, assemble(source, true)); }
};

// Before the fix one exit stopped every session's code for good: neither
// the session already running nor one that logs in later ran anything.
TEST_F(ServerSessionStops, OnePlayersExitEndsOnlyTheirSession) {
    auto server = start_server();
    int bob = output_session("bob");
    int alice = output_session("alice");
    ASSERT_GE(bob, 0);
    ASSERT_GE(alice, 0);
    forward(alice, log_line("first") + "    native exit\n    pop.8 r0\n" + log_line("after"));
    EXPECT_TRUE(server->wait_for("[alice] first"));
    EXPECT_TRUE(server->wait_for("output session of alice ended by its own exit or abort"));
    EXPECT_TRUE(FakeServer::peer_closed(alice)) << "the session that called exit goes on";
    EXPECT_EQ(server->count("[alice] after"), 0);

    forward(bob, log_line("still"));
    EXPECT_TRUE(server->wait_for("[bob] still"));
    int carol = output_session("carol");
    ASSERT_GE(carol, 0);
    forward(carol, log_line("later"));
    EXPECT_TRUE(server->wait_for("[carol] later"));
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(5), 0);
}

// Code that loops in natives never receives again, so only the connection's
// state tells the session that its player left.
TEST_F(ServerSessionStops, APlayerWhoLeavesEndsTheirRunningCode) {
    auto server = start_server();
    int dave = output_session("dave");
    ASSERT_GE(dave, 0);
    forward(dave, log_line("looping") + kCostlyLoop);
    ASSERT_TRUE(server->wait_for("[dave] looping"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server->count("output session of dave"), 0) << "the loop ended by itself";
    auto left = std::chrono::steady_clock::now();
    close(dave);
    open_.clear();
    EXPECT_TRUE(server->wait_for("output session of dave closed", 5));
    EXPECT_LT(std::chrono::steady_clock::now() - left, std::chrono::seconds(5));
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(5), 0);
}

// The share the server's process used while one session looped in a costly
// native: held to --cpu-share, well under what the same loop takes with a
// whole core.
TEST_F(ServerSessionStops, ALoopOfACostlyNativeIsHeldToTheSessionsShare) {
    auto share_with = [&](const char* percent) {
        auto server = start_server({"--cpu-share", percent});
        int erin = output_session("erin");
        EXPECT_GE(erin, 0);
        forward(erin, log_line("busy") + kCostlyLoop);
        EXPECT_TRUE(server->wait_for("[erin] busy"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the start's burst
        double before = process_cpu_seconds(server->pid());
        auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        double used = process_cpu_seconds(server->pid()) - before;
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(server->count("output session of erin"), 0) << "the loop ended";
        server->signal(SIGTERM);
        EXPECT_EQ(server->wait_exit(5), 0);
        return used / wall;
    };
    double whole = share_with("100");
    double held = share_with("20");
    EXPECT_LT(held, 0.35) << "with a whole core it took " << whole;
    EXPECT_LT(held, whole * 0.75) << "with a whole core it took " << whole;
}

TEST_F(ServerSessionStops, CpuShareOutsideOneToAHundredIsBadUsage) {
    for (const char* value : {"0", "101", "25%", "x"}) {
        SCOPED_TRACE(value);
        Process server("u3d-server", {"--cpu-share", value, root_ + "/world/"});
        EXPECT_EQ(server.wait_exit(5), 2);
    }
}

}  // namespace
