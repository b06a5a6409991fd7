// u3d-server keeps each player's C library apart: a session's file handles,
// its disk quota and the streams it leaves open are its own, and are closed
// when it ends. Two raw players forward code on loopback (a free port).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e_files.h"
#include "process.h"
#include "server_port.h"
#include "session/fake_server.h"

namespace {

namespace fs = std::filesystem;

// Forwarded code that puts a text (with its 0) at an address of the
// server's instance: the bytes follow the block receive.
std::vector<uint8_t> put_text(uint32_t address, const std::string& text) {
    std::vector<uint8_t> bytes = assemble("movi.4 r1, " + std::to_string(address) + "\nmovi.4 r2, " +
                                              std::to_string(text.size() + 1) + "\nrecvblk r1, r2\n",
                                          true);
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

constexpr uint32_t kName = 0x400, kMode = 0x440, kText = 0x480, kLog = 0x500;

// fputs of the text at kText to a handle (a register, or a number), then a
// line in the server's log.
std::vector<uint8_t> write_and_log(const std::string& handle, const std::string& text, const std::string& line) {
    const std::string argument = handle[0] == 'r' ? "argr.4 " + handle : "arg.4 " + handle;
    return join({put_text(kText, text), put_text(kLog, line),
                 assemble("arg.4 " + std::to_string(kText) + "\n" + argument +
                              "\nnative fputs\npop.8 r0\narg.4 " + std::to_string(kLog) +
                              "\nnative 126\npop.8 r0\n",
                          true)});
}

// fopen of a name for writing, the handle into r3.
std::vector<uint8_t> open_for_writing(const std::string& name) {
    return join({put_text(kName, name), put_text(kMode, "w"),
                 assemble("arg.4 " + std::to_string(kName) + "\narg.4 " + std::to_string(kMode) +
                              "\nnative fopen\npop.8 r3\n",
                          true)});
}

class ServerSessions : public ::testing::Test {
protected:
    std::string root_, world_;
    void SetUp() override {
        char pattern[] = "/tmp/u3d_sessions_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        world_ = root_ + "/world/";
        fs::create_directories(world_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // u3d-server on the world, on a port of its own choosing; *port is the
    // one it took, 0 when it did not start.
    std::unique_ptr<Process> start_server(std::vector<std::string> options, int* port) {
        options.insert(options.end(), {"--port", "0", world_});
        auto server = std::make_unique<Process>("u3d-server", options);
        *port = server_port(server.get());
        return server;
    }
};

TEST_F(ServerSessions, EachSessionHasItsOwnFilesAndQuota) {
    int port = 0;
    auto server = start_server({"--write-limit", "10"}, &port);
    ASSERT_NE(port, 0);

    // Anna opens a.txt as her handle 4 and keeps it open.
    int anna = server_output_session(port, "anna");
    ASSERT_GE(anna, 0);
    FakeServer::send_bytes(anna, join({open_for_writing("a.txt"), write_and_log("r3", "from a", "anna wrote")}));
    ASSERT_TRUE(server->wait_for("anna wrote"));

    // Bert's handle 4 is not hers: nothing he writes reaches her file, and
    // his own first stream is his handle 4, with a quota of his own.
    int bert = server_output_session(port, "bert");
    ASSERT_GE(bert, 0);
    FakeServer::send_bytes(bert, join({write_and_log("4", "intruder", "bert tried"), open_for_writing("b.txt"),
                                       write_and_log("4", "from b", "bert wrote")}));
    ASSERT_TRUE(server->wait_for("bert wrote"));
    close(bert);
    ASSERT_TRUE(server->wait_for("output session of bert"));
    EXPECT_EQ(read_file_text(world_ + "b.txt"), "from b");  // written out when the session ended

    // Anna's share of 10 bytes has 4 left: 5 more are refused.
    FakeServer::send_bytes(anna, write_and_log("r3", "12345", "anna wrote more"));
    ASSERT_TRUE(server->wait_for("anna wrote more"));
    close(anna);
    ASSERT_TRUE(server->wait_for("output session of anna"));
    EXPECT_EQ(read_file_text(world_ + "a.txt"), "from a");

    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(5), 0);
}

// Once aborted the server (every player dropped): a character pushed back
// on standard input, then its buffering changed, then two reads.
TEST_F(ServerSessions, PushBackThenSetvbufOnStandardInputEndsNothing) {
    int port = 0;
    auto server = start_server({}, &port);
    ASSERT_NE(port, 0);
    int player = server_output_session(port, "carl");
    ASSERT_GE(player, 0);
    FakeServer::send_bytes(player, join({put_text(kLog, "carl survived"), assemble(R"(
        arg.4 65
        arg.4 1
        native ungetc
        pop.8 r0
        arg.4 1
        arg.4 0
        arg.4 2
        arg.4 0
        native setvbuf
        pop.8 r0
        native getchar
        pop.8 r0
        native getchar
        pop.8 r0
        arg.4 0x500
        native 126
        pop.8 r0
    )", true)}));
    EXPECT_TRUE(server->wait_for("carl survived"));
    int other = server_output_session(port, "dora");
    EXPECT_GE(other, 0);
    close(player);
    if (other >= 0) close(other);
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(5), 0);
}

// The server's standard output is its log: what a session's code prints
// there is logged line by line as that session's, escaped, and a last line
// without its line break comes out when the session ends. A long line is
// logged in pieces, each marked.
TEST_F(ServerSessions, PrintedTextIsLoggedAsTheSessionsOnly) {
    int port = 0;
    auto server = start_server({}, &port);
    ASSERT_NE(port, 0);
    int player = server_output_session(port, "eve");
    ASSERT_GE(player, 0);
    FakeServer::send_bytes(player,
                           join({put_text(kText, "x\nu3d-server: forged\n\x1b]0;owned\x07 tail"),
                                 put_text(kName, "oops\n"), put_text(kLog, "eve printed"),
                                 put_text(0x1000, std::string(2500, 'y') + "\n"),
                                 assemble(R"(
        arg.4 0x1000
        native printf
        pop.8 r0
        arg.4 0x480
        native printf
        pop.8 r0
        arg.4 0x400
        arg.4 3
        native fputs
        pop.8 r0
        arg.4 0x500
        native 126
        pop.8 r0
    )",
                                          true)}));
    ASSERT_TRUE(server->wait_for("eve printed"));
    close(player);
    ASSERT_TRUE(server->wait_for("output session of eve closed"));

    std::vector<std::string> lines = server->lines();
    auto find = [&](const std::string& ending) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].size() >= ending.size() &&
                lines[i].compare(lines[i].size() - ending.size(), ending.size(), ending) == 0)
                return (int)i;
        return -1;
    };
    const std::string says = "output session ";
    for (const char* ending :
         {" of eve says: x", " of eve says: u3d-server: forged",
          " of eve says: \\x1B]0;owned\\x07 tail", " of eve says on stderr: oops"}) {
        SCOPED_TRACE(ending);
        int at = find(ending);
        ASSERT_GE(at, 0);
        EXPECT_EQ(lines[at].rfind(says, 0), 0u) << lines[at];
    }
    EXPECT_LT(find("tail"),
              find("output session of eve closed"));  // flushed when the session ended
    size_t long_line = 0;
    for (const std::string& line : lines) {
        EXPECT_NE(line.rfind("u3d-server: forged", 0), 0u) << line;
        if (line.find("yyy") == std::string::npos) continue;
        EXPECT_EQ(line.rfind(says, 0), 0u) << line;
        size_t ys = line.size() - line.find(": yyy") - 2;
        EXPECT_LE(ys, 1000u);
        long_line += ys;
    }
    EXPECT_EQ(long_line, 2500u);
    EXPECT_EQ(server->count(" of eve says: yyy"), 3);
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(5), 0);
}

TEST_F(ServerSessions, LimitOptionsTakeANumberOfBytes) {
    for (const char* option : {"--write-limit", "--file-limit"}) {
        for (const char* value : {"x", "-1", "", "10k"}) {
            Process server("u3d-server", {option, value, world_});
            EXPECT_EQ(server.wait_exit(5), 2) << option << " '" << value << "'";
        }
    }
}

}  // namespace
