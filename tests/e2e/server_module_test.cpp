// The world's server module (server.xc): a client module's call
// u3d_server_call(type, a, b, c), in the instructions the C back end makes
// of it, runs on_message in a fresh instance on the player's session; its
// natives act for that player; a failing message ends only itself; and the
// call answers the run's error code (1 without a server.xc). Real headless
// clients and raw output sessions against u3d-server on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_files.h"
#include "process.h"
#include "server_port.h"
#include "session/fake_server.h"

namespace {

namespace fs = std::filesystem;

// server.xc by hand, in the shape of the C compiler's start code for a
// server module: heapinit, the data copied in, the globals cleared, the
// stack pointer set, on_message called (it pops session, type, a, b, c),
// the run ended. What on_message does depends on the type:
//   1  logs its arguments, session_id() and a global it counts up
//   2  has the player's console print a line made of a, b, c
//   3  divides by zero       4  loops for ever
//   5  sends a message from inside a message and logs the answer
const char* const kServerModule = R"(
.const server_log = 126
.const send_to_client = 128
.const encode_call = 130
.const encode_store = 131
.const session_id = 132
.const server_message = 133
.const CONSOLE_PRINT = 196      ; the client's native
.const DATA = 16                ; the data section's copy
.const COUNT = 0x100            ; a global, 0 at the start of every run
.const LINE = 0x200
.const OUT = 0x400
.const OUT_ROOM = 0x200
.const ARGS = 0x800
.const CLIENT_TEXT = 0x2100     ; in the memory of the player's stream

.section data
f_logged:
    .asciz "message %d from session %d (session_id %d): %d %d %d, count %d"
f_answer:
    .asciz "server.xc answers %d %d %d"
f_nested:
    .asciz "a message inside a message answers %d"
.code
    heapinit 0x1FFF             ; data, globals and stack below 0x2000
    movi.4 r1, DATA
    movi.4 r2, data
    section r1, r2
    movi.4 r1, COUNT
    movi.4 r2, 4
    zero r1, r2
    movi.4 r15, 0x2000
    call on_message
    ret

on_message:
    pop.4 r1                    ; session
    pop.4 r2                    ; type
    pop.4 r3                    ; a
    pop.4 r4                    ; b
    pop.4 r5                    ; c
    load.4 r6, [COUNT]
    inc.4 r6
    store.4 [COUNT], r6
    movi.4 r7, 1
    cmpu.4 r2, r7
    jeq log_it
    movi.4 r7, 2
    cmpu.4 r2, r7
    jeq answer
    movi.4 r7, 3
    cmpu.4 r2, r7
    jeq divide
    movi.4 r7, 4
    cmpu.4 r2, r7
    jeq spin
    movi.4 r7, 5
    cmpu.4 r2, r7
    jeq nested
    ret

log_it:
    native session_id
    pop.8 r8
    arg.4 LINE
    arg.4 DATA + f_logged
    argr.4 r2
    argr.4 r1
    argr.4 r8
    argr.4 r3
    argr.4 r4
    argr.4 r5
    argr.4 r6
    native sprintf
    pop.8 r0
    arg.4 LINE
    native server_log
    pop.8 r0
    ret

answer:
    arg.4 LINE
    arg.4 DATA + f_answer
    argr.4 r3
    argr.4 r4
    argr.4 r5
    native sprintf
    pop.8 r9
    inc.4 r9                    ; with its 0
    arg.4 OUT                   ; the line into the player's stream memory ...
    arg.4 OUT_ROOM
    arg.4 CLIENT_TEXT
    arg.4 LINE
    argr.4 r9
    native encode_store
    pop.8 r10
    movi.8 r11, CLIENT_TEXT     ; ... and console_print(CLIENT_TEXT) after it
    store.8 [ARGS], r11
    movi.4 r12, OUT
    add.4 r12, r10
    argr.4 r12
    arg.4 OUT_ROOM
    arg.4 CONSOLE_PRINT
    arg.4 1
    arg.4 ARGS
    native encode_call
    pop.8 r11
    add.4 r10, r11
    arg.4 OUT
    argr.4 r10
    native send_to_client
    pop.8 r0
    ret

divide:
    movi.4 r7, 0
    divu.4 r3, r7
    ret

spin:
    jmp spin

nested:
    arg.4 1
    arg.4 0
    arg.4 0
    arg.4 0
    native server_message
    pop.8 r8
    arg.4 LINE
    arg.4 DATA + f_nested
    argr.4 r8
    native sprintf
    pop.8 r0
    arg.4 LINE
    native server_log
    pop.8 r0
    ret
)";

// The client module: logs in at start-up, says when its output session is
// up, and turns a typed line "TYPE A B C" into u3d_server_call(TYPE, A, B,
// C) as the C back end lowers it: per value, r14 set here and fwds, then
// recv r14 and argr.4 r14 forwarded, and leave; then native 133 and
// pop.8 r14 forwarded.
std::string client_source(const std::string& user) {
    return R"(
.section host
    .asciz "127.0.0.1"
.section user
    .asciz ")" + user + R"("
.section password
    .asciz "p"
.section online_text
    .asciz ")" + user + R"( online"
.section numbers
    .asciz "%d %d %d %d"
.code
    pop.4 r10
    movi.4 r11, 6
    cmpu.4 r10, r11
    jeq start
    movi.4 r11, 7
    cmpu.4 r10, r11
    jeq online
    movi.4 r11, 4
    cmpu.4 r10, r11
    jeq line
    ret
start:
    movi.4 r1, 0x200
    movi.4 r2, host
    section r1, r2
    movi.4 r1, 0x300
    movi.4 r2, user
    section r1, r2
    movi.4 r1, 0x380
    movi.4 r2, password
    section r1, r2
    arg.4 0x200
    arg.4 0x300
    arg.4 0x380
    native server_connect
    pop.8 r0
    ret
online:
    movi.4 r1, 0x100
    movi.4 r2, online_text
    section r1, r2
    arg.4 0x100
    native console_print
    pop.8 r0
    ret
line:
    arg.4 0x400
    native event_text1
    pop.8 r0
    movi.4 r1, 0x300
    movi.4 r2, numbers
    section r1, r2
    arg.4 0x400
    arg.4 0x300
    arg.4 0x500
    arg.4 0x504
    arg.4 0x508
    arg.4 0x50C
    native sscanf
    pop.8 r0
    load.4 r1, [0x500]
    load.4 r2, [0x504]
    load.4 r3, [0x508]
    load.4 r4, [0x50C]
    mov.8 r14, r1
    fwds
    recv r14
    argr.4 r14
    leave
    mov.8 r14, r2
    fwds
    recv r14
    argr.4 r14
    leave
    mov.8 r14, r3
    fwds
    recv r14
    argr.4 r14
    leave
    mov.8 r14, r4
    fwds
    recv r14
    argr.4 r14
    leave
    fwds
    native 133
    pop.8 r14
    leave
    ret
)";
}

// The start-up stream: the avatar, whose connection opens the output session.
const char* const kStartup = R"(
    arg.4 0
    arg.4 0
    native entity_create
    pop.4 r5
    argr.4 r5
    native avatar_connect
    pop.8 r0
)";

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// What the server receives of u3d_server_call(type, a, b, c): each value as
// the data of a forwarded recv r14, appended with argr.4 r14; native 133;
// its answer popped into r14.
std::vector<uint8_t> forwarded_call(int32_t type, int32_t a, int32_t b, int32_t c) {
    std::vector<uint8_t> bytes;
    for (int32_t value : {type, a, b, c}) {
        std::vector<uint8_t> receive = assemble("recv r14\n", true);
        uint64_t wide = (uint32_t)value;  // as the client's load.4 leaves it
        for (int i = 0; i < 8; ++i) receive.push_back((uint8_t)(wide >> (8 * i)));
        bytes = join({bytes, receive, assemble("argr.4 r14\n", true)});
    }
    return join({bytes, assemble("native 133\npop.8 r14\n", true)});
}

// Forwarded code that logs "result R14" through server_log: the format
// comes along in a block receive.
std::vector<uint8_t> log_result() {
    const std::string format = "result %d";
    std::vector<uint8_t> bytes = assemble(
        "movi.4 r1, 0x400\nmovi.4 r2, " + std::to_string(format.size() + 1) + "\nrecvblk r1, r2\n",
        true);
    bytes.insert(bytes.end(), format.begin(), format.end());
    bytes.push_back(0);
    return join({bytes, assemble(R"(
        arg.4 0x600
        arg.4 0x400
        argr.4 r14
        native sprintf
        pop.8 r0
        arg.4 0x600
        native 126
        pop.8 r0
    )",
                                 true)});
}

// True once `count` lines containing `text` have come (at most 15 s).
bool wait_count(Process* process, const std::string& text, int count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (process->count(text) < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return process->count(text) >= count;
}

class ServerModule : public ::testing::Test {
protected:
    std::string root_, world_;
    int port_ = 0;
    void SetUp() override {
        char pattern[] = "/tmp/u3d_server_module_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        world_ = root_ + "/world/";
        write_file(world_ + "startup.xcs", kStartup);
    }
    void TearDown() override { fs::remove_all(root_); }

    std::unique_ptr<Process> start_server(std::vector<std::string> options = {}) {
        options.insert(options.begin(), {"--port", "0"});
        options.push_back(world_);
        auto server = std::make_unique<Process>("u3d-server", options);
        port_ = server_port(server.get());
        EXPECT_NE(port_, 0) << "the server did not start";
        return server;
    }
    // A headless client of its own directory, logging in as `user`.
    std::unique_ptr<Process> start_client(const std::string& user) {
        std::string directory = root_ + "/" + user + "/";
        write_file(directory + "client.xc", assemble(client_source(user)));
        return std::make_unique<Process>(
            "u3d", std::vector<std::string>{"--headless", "--dir", directory, "--port",
                                            std::to_string(port_)});
    }
    static void end_client(Process& client) {
        client.signal(SIGTERM);
        EXPECT_EQ(client.wait_exit(5), 0);
    }
};

// The session number a line "message 1 from session S (session_id I): ..."
// gives, when S and I agree; -1 otherwise or when there is no such line.
int logged_session(Process* server, const std::string& tail) {
    for (const std::string& line : server->lines()) {
        size_t at = line.find("message 1 from session ");
        if (at == std::string::npos || line.find(tail) == std::string::npos) continue;
        int session = 0, id = 0;
        const char* format = "message 1 from session %d (session_id %d)";
        if (sscanf(line.c_str() + at, format, &session, &id) == 2 && session == id) return session;
    }
    return -1;
}

TEST_F(ServerModule, ClientModulesReachItThroughTheForwardedCall) {
    write_file(world_ + "server.xc", assemble(kServerModule));
    auto server = start_server({"--steps", "200000"});
    ASSERT_TRUE(server->wait_for("server module server.xc loaded"));
    auto alice = start_client("alice");
    auto bert = start_client("bert");
    ASSERT_TRUE(alice->wait_for("alice online"));
    ASSERT_TRUE(bert->wait_for("bert online"));

    // Its arguments arrive in order, negative ones too; the session is the
    // player's; and each message starts from fresh globals.
    alice->write_line("1 10 -20 30");
    ASSERT_TRUE(server->wait_for("[alice] message 1 from session"));
    alice->write_line("1 4 5 6");
    ASSERT_TRUE(server->wait_for("): 4 5 6, count 1"));
    int session = logged_session(server.get(), "): 10 -20 30, count 1");
    EXPECT_GT(session, 0);
    EXPECT_EQ(logged_session(server.get(), "): 4 5 6, count 1"), session);

    // send_to_client reaches the player whose message it is, and only him.
    bert->write_line("2 7 8 9");
    ASSERT_TRUE(bert->wait_for("server.xc answers 7 8 9"));
    alice->write_line("2 1 2 3");
    ASSERT_TRUE(alice->wait_for("server.xc answers 1 2 3"));
    EXPECT_EQ(alice->count("server.xc answers 7 8 9"), 0);
    EXPECT_EQ(bert->count("server.xc answers 1 2 3"), 0);

    // A failing message is logged and ends itself only: the session, and
    // the next message, go on.
    const std::string from =
        " from session " + std::to_string(session) + " of alice stopped with error ";
    alice->write_line("3 1 0 0");
    EXPECT_TRUE(server->wait_for("server.xc: message 3" + from + "6"));
    alice->write_line("4 0 0 0");
    EXPECT_TRUE(server->wait_for("server.xc: message 4" + from + "8"));
    alice->write_line("5 0 0 0");
    EXPECT_TRUE(server->wait_for("[alice] a message inside a message answers -1"));
    alice->write_line("1 7 7 7");
    EXPECT_TRUE(server->wait_for("[alice] message 1 from session " + std::to_string(session)));
    alice->write_line("2 4 4 4");
    EXPECT_TRUE(alice->wait_for("server.xc answers 4 4 4"));
    EXPECT_EQ(server->count("output session of alice ended"), 0);

    end_client(*alice);
    end_client(*bert);
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(5), 0);
}

// The forwarded call's answer is the run's error code, in the session's r14:
// 0, the failing instruction's code, 8 past the steps, and 1 when the world
// has no server.xc or one that does not load. Messages after a failing one
// run in the same session.
TEST_F(ServerModule, TheCallAnswersTheRunsErrorCode) {
    struct Message {
        int32_t type;
        int expected;
    };
    struct World {
        const char* name;
        std::vector<uint8_t> module;  // none: no server.xc
        const char* loading;          // what the log says at the start
        std::vector<Message> messages;
    } worlds[] = {
        {"server.xc",
         assemble(kServerModule),
         "server module server.xc loaded",
         {{1, 0}, {3, 6}, {4, 8}, {0, 0}, {3, 6}, {2, 0}}},
        {"no server.xc", {}, nullptr, {{1, 1}, {3, 1}}},
        {"a server.xc that does not load", {1, 2, 3}, "server.xc does not load", {{1, 1}}},
    };
    for (const World& world : worlds) {
        SCOPED_TRACE(world.name);
        fs::remove(world_ + "server.xc");
        if (!world.module.empty()) {
            write_file(world_ + "server.xc", world.module);
        }
        auto server = start_server({"--steps", "200000"});
        if (world.loading) {
            EXPECT_TRUE(server->wait_for(world.loading));
        }
        int player = server_output_session(port_, "bob");
        ASSERT_GE(player, 0);
        std::vector<uint8_t> all;
        for (const Message& message : world.messages)
            all = join({all, forwarded_call(message.type, 1, -2, 3), log_result()});
        // All at once: the framing must stop at each recv for its data.
        FakeServer::send_bytes(player, all);
        // One line each, in order.
        EXPECT_TRUE(wait_count(server.get(), "[bob] result ", (int)world.messages.size()));
        std::vector<std::string> results;
        for (const std::string& line : server->lines())
            if (line.find("[bob] result ") != std::string::npos)
                results.push_back(line.substr(line.find("result ")));
        ASSERT_EQ(results.size(), world.messages.size());
        for (size_t i = 0; i < results.size(); ++i)
            EXPECT_EQ(results[i], "result " + std::to_string(world.messages[i].expected)) << i;
        EXPECT_EQ(server->count("output session of bob ended"), 0);
        close(player);
        EXPECT_TRUE(server->wait_for("output session of bob closed"));
        if (!world.loading) {
            EXPECT_EQ(server->count("server.xc"), 0);
        }
        server->signal(SIGTERM);
        EXPECT_EQ(server->wait_exit(5), 0);
    }
}

// A message that would loop for ever (within a generous step limit) holds
// up neither another player's messages nor the server's end.
TEST_F(ServerModule, ALoopingMessageHoldsUpNoOneElse) {
    write_file(world_ + "server.xc", assemble(kServerModule));
    auto server = start_server({"--steps", "1000000000"});
    ASSERT_TRUE(server->wait_for("server module server.xc loaded"));
    int looping = server_output_session(port_, "lou");
    ASSERT_GE(looping, 0);
    FakeServer::send_bytes(looping, forwarded_call(4, 0, 0, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int other = server_output_session(port_, "ola");
    ASSERT_GE(other, 0);
    FakeServer::send_bytes(other, join({forwarded_call(1, 5, 5, 5), log_result()}));
    EXPECT_TRUE(server->wait_for("[ola] result 0"));
    EXPECT_EQ(server->count("message 4"), 0) << "the loop ended early";
    auto asked = std::chrono::steady_clock::now();
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(5), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    close(looping);
    close(other);
}

}  // namespace
