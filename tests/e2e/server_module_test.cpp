// The world's server module (server.xc): a client module's call
// u3d_server_call(type, a, b, c), in the instructions the C back end makes
// of it, runs on_message in a fresh instance on the player's session; its
// natives act for that player; a failing message ends only itself; and the
// call answers the run's error code (1 without a server.xc). A message with
// a text (u3d_server_send) brings it whole in one block, message_text gives
// it to the message alone, and a block the session can't hold ends only the
// session that sent it. Real headless clients and raw output sessions
// against u3d-server on loopback; the modules are assembled by hand, in the
// shapes the C compiler gives them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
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
//   6  logs what message_text answers, the hash of the bytes it copied
//      (h * 31 + byte, 32 bits) and their first 40 characters
//   7  has message_text copy into 5 bytes marked 'x' and logs its answer
//      and the buffer, then a dot (a missing 0 shows)
const char* const kServerModule = R"(
.const server_log = 126
.const send_to_client = 128
.const encode_call = 130
.const encode_store = 131
.const session_id = 132
.const server_message = 133
.const message_text = 135
.const CONSOLE_PRINT = 196      ; the client's native
.const DATA = 16                ; the data section's copy
.const COUNT = 0x100            ; a global, 0 at the start of every run
.const LINE = 0x200
.const OUT = 0x400
.const OUT_ROOM = 0x200
.const ARGS = 0x800
.const TEXT = 0x900
.const TEXT_ROOM = 4097         ; the longest text a message takes, and its 0
.const CLIENT_TEXT = 0x2100     ; in the memory of the player's stream

.section data
f_logged:
    .asciz "message %d from session %d (session_id %d): %d %d %d, count %d"
f_answer:
    .asciz "server.xc answers %d %d %d"
f_nested:
    .asciz "a message inside a message answers %d"
f_text:
    .asciz "text %d (a %d), hash %u: %.40s"
f_cut:
    .asciz "cut %d: %s."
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
    movi.4 r7, 6
    cmpu.4 r2, r7
    jeq text_in
    movi.4 r7, 7
    cmpu.4 r2, r7
    jeq cut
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

text_in:
    arg.4 TEXT
    arg.4 TEXT_ROOM
    native message_text
    pop.8 r6                    ; the bytes copied, or -1
    movi.4 r7, 0
    movi.4 r8, 0
    movi.4 r11, 31
hash:
    cmps.4 r7, r6
    jge hashed
    movi.4 r9, TEXT
    add.4 r9, r7
    movi.8 r10, 0
    load.1 r10, [r9]
    mulu.4 r8, r11
    add.4 r8, r10
    inc.4 r7
    jmp hash
hashed:
    arg.4 LINE
    arg.4 DATA + f_text
    argr.4 r6
    argr.4 r3
    argr.4 r8
    arg.4 TEXT
    native sprintf
    pop.8 r0
    arg.4 LINE
    native server_log
    pop.8 r0
    ret

cut:
    arg.4 TEXT
    arg.4 120                   ; 'x'
    arg.4 16
    native memset
    pop.8 r0
    arg.4 TEXT
    arg.4 5
    native message_text
    pop.8 r6
    arg.4 LINE
    arg.4 DATA + f_cut
    argr.4 r6
    arg.4 TEXT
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
// pop.8 r14 forwarded. A line "s T TEXT" (T one digit) becomes
// u3d_server_send(T, TEXT, strlen(TEXT)), lowered as the back end does:
// the type and the length forwarded as values (the length stays in the
// server's r14), then the forwarded recvblk sends the bytes at r13 here into
// the server's 8192, and native 134 is called with them.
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
    movi.8 r1, 0
    load.1 r1, [0x400]
    movi.4 r2, 115              ; 's'
    cmpu.4 r1, r2
    jeq send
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
send:
    movi.8 r1, 0
    load.1 r1, [0x402]
    movi.4 r2, 48               ; '0'
    sub.4 r1, r2
    arg.4 0x404
    native strlen
    pop.8 r2
    movi.4 r3, 0x404
    mov.8 r14, r1
    fwds
    recv r14
    argr.4 r14
    leave
    mov.8 r14, r2
    fwds
    recv r14
    leave
    mov.8 r13, r3
    fwds
    movi.4 r13, 8192
    recvblk r13, r14
    argr.4 r13
    argr.4 r14
    native 134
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

// A forwarded recv r14 with the client's value as its data.
std::vector<uint8_t> forwarded_value(int32_t value) {
    std::vector<uint8_t> receive = assemble("recv r14\n", true);
    uint64_t wide = (uint32_t)value;  // as the client's load.4 leaves it
    for (int i = 0; i < 8; ++i) receive.push_back((uint8_t)(wide >> (8 * i)));
    return receive;
}

// What the server receives of u3d_server_call(type, a, b, c): each value as
// the data of a forwarded recv r14, appended with argr.4 r14; native 133;
// its answer popped into r14.
std::vector<uint8_t> forwarded_call(int32_t type, int32_t a, int32_t b, int32_t c) {
    std::vector<uint8_t> bytes;
    for (int32_t value : {type, a, b, c})
        bytes = join({bytes, forwarded_value(value), assemble("argr.4 r14\n", true)});
    return join({bytes, assemble("native 133\npop.8 r14\n", true)});
}

// What the server receives of u3d_server_send(type, data, length): the type
// appended, the length kept in r14, then the block received at 8192 and
// passed on with its length to native 134. A client saying `length` sends
// `block` after the recvblk (an honest one sends exactly length bytes).
std::vector<uint8_t> forwarded_send(int32_t type, int32_t length, const std::string& block) {
    return join({forwarded_value(type), assemble("argr.4 r14\n", true), forwarded_value(length),
                 assemble("movi.4 r13, 8192\nrecvblk r13, r14\n", true),
                 std::vector<uint8_t>(block.begin(), block.end()),
                 assemble("argr.4 r13\nargr.4 r14\nnative 134\npop.8 r14\n", true)});
}

// The line server.xc's type 6 logs for a message whose text is `text` and
// whose a is `a` (message_text answers `copied`).
std::string text_line(const std::string& text, int a, int copied) {
    uint32_t hash = 0;
    for (unsigned char byte : text) hash = hash * 31 + byte;
    std::string shown = text.substr(0, std::min(text.find('\0'), (size_t)40));
    return "text " + std::to_string(copied) + " (a " + std::to_string(a) + "), hash " +
           std::to_string(hash) + ": " + shown;
}

// A text of `length` letters, different for each length.
std::string letters(size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += (char)('a' + (i * 7 + length) % 26);
    return text;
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

// A client module's text reaches server.xc whole, in one block, as the
// text of its own message: typed lines of 1000 and 999 characters from two
// players at once, and one cut into a small buffer; the world directory gets
// no file of them.
TEST_F(ServerModule, AClientModulesTextArrivesWhole) {
    write_file(world_ + "server.xc", assemble(kServerModule));
    auto server = start_server();
    ASSERT_TRUE(server->wait_for("server module server.xc loaded"));
    auto alice = start_client("alice");
    auto bert = start_client("bert");
    ASSERT_TRUE(alice->wait_for("alice online"));
    ASSERT_TRUE(bert->wait_for("bert online"));
    const std::string alices = letters(1000), berts = letters(999);
    alice->write_line("s 6 " + alices);
    bert->write_line("s 6 " + berts);
    EXPECT_TRUE(server->wait_for("[alice] " + text_line(alices, 1000, 1000)));
    EXPECT_TRUE(server->wait_for("[bert] " + text_line(berts, 999, 999)));
    alice->write_line("s 7 hello world");
    EXPECT_TRUE(server->wait_for("[alice] cut 4: hell."));
    // And the same client's four-value messages still reach it.
    alice->write_line("1 10 -20 30");
    EXPECT_TRUE(server->wait_for("): 10 -20 30, count 1"));
    EXPECT_EQ(server->count("output session of alice ended"), 0);
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(world_))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"server.xc", "startup.xcs"}));
    end_client(*alice);
    end_client(*bert);
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(5), 0);
}

// server_send answers as server_message does, and refuses a text longer
// than 4096 bytes without running anything (logged), even one the session's
// memory holds; message_text gives the bytes as they came (a 0 among them
// too), answers 0 in a message without text and -1 outside a message.
TEST_F(ServerModule, ServerSendAndMessageTextAnswer) {
    write_file(world_ + "server.xc", assemble(kServerModule));
    auto server = start_server({"--steps", "200000"});
    ASSERT_TRUE(server->wait_for("server module server.xc loaded"));
    int player = server_output_session(port_, "bob");
    ASSERT_GE(player, 0);
    const std::string with_zero("a\0b", 3), longest = letters(4096), over = letters(4097);
    const std::string most_memory = letters(65536 - 8192);  // all that follows 8192
    struct Case {
        const char* name;
        std::vector<uint8_t> forwarded;
        std::string logged;  // "": nothing but the result
        int result;
    } cases[] = {
        {"empty", forwarded_send(6, 0, ""), text_line("", 0, 0), 0},
        {"one byte", forwarded_send(6, 1, "q"), text_line("q", 1, 1), 0},
        {"a 0 inside", forwarded_send(6, 3, with_zero), text_line(with_zero, 3, 3), 0},
        {"4096 bytes", forwarded_send(6, 4096, longest), text_line(longest, 4096, 4096), 0},
        {"4097 bytes", forwarded_send(6, 4097, over),
         "of bob refused: a text of 4097 bytes (at most 4096)", 1},
        {"all the session's memory", forwarded_send(6, (int)most_memory.size(), most_memory),
         "of bob refused: a text of 57344 bytes (at most 4096)", 1},
        {"cut to the buffer", forwarded_send(7, 11, "hello world"), "cut 4: hell.", 0},
        {"a failing message", forwarded_send(3, 2, "no"), "of bob stopped with error 6", 6},
        {"a message without text", forwarded_call(6, 1, -2, 3), text_line("", 1, 0), 0},
        {"outside a message", assemble("arg.4 0x400\narg.4 100\nnative 135\npop.8 r14\n", true), "",
         -1},
    };
    std::vector<uint8_t> all;
    for (const Case& c : cases) all = join({all, c.forwarded, log_result()});
    ASSERT_TRUE(FakeServer::send_bytes(player, all));
    ASSERT_TRUE(wait_count(server.get(), "[bob] result ", (int)std::size(cases)));
    std::vector<std::string> results;
    for (const std::string& line : server->lines())
        if (line.find("[bob] result ") != std::string::npos)
            results.push_back(line.substr(line.find("result ")));
    ASSERT_EQ(results.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(results[i], "result " + std::to_string(cases[i].result));
        if (!cases[i].logged.empty()) {
            EXPECT_EQ(server->count(cases[i].logged), 1);
        }
    }
    // Refused texts ran nothing: server.xc logged one text line a case that ran it.
    EXPECT_EQ(server->count("[bob] text "), 5);
    EXPECT_EQ(server->count("output session of bob ended"), 0);
    close(player);
    EXPECT_TRUE(server->wait_for("output session of bob closed"));
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(5), 0);
}

// A client that says a block longer than the session's memory can hold
// after 8192, or a negative length, fails its session's recvblk: that
// output session ends, logged, and the other players' sessions go on.
TEST_F(ServerModule, ABlockTheSessionCannotHoldEndsOnlyThatSession) {
    write_file(world_ + "server.xc", assemble(kServerModule));
    auto server = start_server();
    ASSERT_TRUE(server->wait_for("server module server.xc loaded"));
    int other = server_output_session(port_, "ola");
    ASSERT_GE(other, 0);
    struct Case {
        const char* user;
        int32_t length;
    } cases[] = {{"eve", 65536 - 8192 + 1}, {"mal", -1}};
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        int hostile = server_output_session(port_, c.user);
        ASSERT_GE(hostile, 0);
        FakeServer::send_bytes(hostile, forwarded_send(6, c.length, "not all of it"));
        EXPECT_TRUE(server->wait_for(std::string("output session of ") + c.user +
                                     " ended: its code failed with error 5"));
        EXPECT_TRUE(FakeServer::peer_closed(hostile));
        close(hostile);
        const std::string text = "still here after " + std::string(c.user);
        ASSERT_TRUE(FakeServer::send_bytes(
            other, join({forwarded_send(6, (int)text.size(), text), log_result()})));
        EXPECT_TRUE(wait_count(server.get(), "[ola] result 0", ++sent));
        EXPECT_EQ(server->count("[ola] " + text_line(text, (int)text.size(), (int)text.size())), 1);
    }
    EXPECT_EQ(server->count("server.xc: message 6 from session"), 0)
        << "the hostile block reached server.xc";
    EXPECT_EQ(server->count("output session of ola ended"), 0);
    close(other);
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(5), 0);
}

// What reaches the server's world is server.xc's to decide: a player's own
// forwarded code calls world_call, player_set_avatar and player_avatar in
// vain, also while that player is logged in with an avatar slot of their own.
TEST_F(ServerModule, APlayersOwnCodeCannotReachTheWorldOrNameAnAvatar) {
    write_file(world_ + "server.xc", assemble(kServerModule));
    auto server = start_server();
    ASSERT_TRUE(server->wait_for("server module server.xc loaded"));
    int input = server_login(port_, "eve", 1);
    ASSERT_GE(input, 0);
    ASSERT_TRUE(server->wait_for("session 1 of eve: streaming the start-up stream"));
    int output = server_output_session(port_, "eve");
    ASSERT_GE(output, 0);
    struct Case {
        const char* code;  // forwarded, its answer left in r14
        const char* logged;
    } cases[] = {
        {"arg.4 142\narg.4 0\narg.4 0\nnative 136\npop.8 r14\n", "[eve] result -1"},  // world_call: entity_open
        {"arg.4 1\nnative 137\npop.8 r14\n", "[eve] result 1"},  // player_set_avatar: the start-up stream's entity
        {"native 138\npop.8 r14\n", "[eve] result -1"},                                  // player_avatar
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        int before = server->count(c.logged);
        ASSERT_TRUE(FakeServer::send_bytes(output, join({assemble(c.code, true), log_result()})));
        EXPECT_TRUE(wait_count(server.get(), c.logged, before + 1));
    }
    close(output);
    close(input);
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(5), 0);
}

}  // namespace
