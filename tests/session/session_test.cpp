// The server session against a scripted server on loopback: the login on
// both connections, the streamed instructions, the closing messages, and
// native 203's bounds.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_server.h"
#include "session/downloads.h"
#include "session/session.h"
#include "world/session_state.h"
#include "platform/threads.h"
#include "vm/instance.h"
#include "vm/native.h"
#include "world/events.h"
#include "world/natives.h"
#include "world/world.h"
#include "world/world_support.h"

namespace {

class Session : public WorldTest {
protected:
    FakeServer server_;
    void SetUp() override {
        WorldTest::SetUp();
        ASSERT_TRUE(server_.listening());
        g_session.port.store(server_.port());
        session_install();
        g_session.logged_in.store(0);
        session_set_login("127.0.0.1", "alice", "pw");
    }
    void TearDown() override {
        WorldTest::TearDown();
        g_session.logged_in.store(0);
        connection_close(&g_session.input);
        connection_close(&g_session.output);
    }
    // console_print("hi") as the server streams it: the text stored with
    // two movi/store pairs, then the call.
    static std::vector<uint8_t> print_hi() {
        return {7, 1, 0x68, 0x69, 0, 0,  // movi.4 r1, "hi\0\0"
                27, 0, 1, 0, 0, 1,       // store.4 [0x100], r1
                190, 0, 1, 0, 0,         // arg.4 0x100
                165, 196, 0,             // native console_print
                182, 0};                 // pop.8 r0
    }
};

TEST_F(Session, InputLoginThenStreamedInstructions) {
    world_services()->start_input_session();
    int fd = server_.accept_one();
    ASSERT_GE(fd, 0);
    FakeServer::Login login = FakeServer::take_login(fd, 0);
    EXPECT_EQ(login.kind, LOGIN_INPUT);
    EXPECT_EQ(login.user, "alice");
    EXPECT_EQ(login.password, "pw");
    ASSERT_TRUE(console_.wait_for("Connected"));
    EXPECT_EQ(g_session.logged_in.load(), 1);
    // An instruction split across sends is completed and run.
    std::vector<uint8_t> stream = print_hi();
    FakeServer::send_bytes(fd, std::vector<uint8_t>(stream.begin(), stream.begin() + 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    FakeServer::send_bytes(fd, std::vector<uint8_t>(stream.begin() + 3, stream.end()));
    ASSERT_TRUE(console_.wait_for("hi"));
    // The server goes in the middle of an instruction.
    FakeServer::send_bytes(fd, {7, 1, 0x68});
    close(fd);
    ASSERT_TRUE(console_.wait_for("Server closed connection"));
}

// Only 5 refuses; any other reply byte is an acceptance.
TEST_F(Session, OnlyFiveRefuses) {
    for (uint8_t reply : {5, 0, 1, 255}) {
        SCOPED_TRACE((int)reply);
        size_t before = console_.lines().size();
        world_services()->start_input_session();
        int fd = server_.accept_one();
        ASSERT_GE(fd, 0);
        FakeServer::take_login(fd, reply);
        if (reply == 5) {
            EXPECT_TRUE(console_.wait_for("Login attempt failed", 10, before));
            EXPECT_TRUE(FakeServer::peer_closed(fd));
        } else {
            EXPECT_TRUE(console_.wait_for("Connected", 10, before));
            close(fd);
            EXPECT_TRUE(console_.wait_for("Server closed connection", 10, before));
        }
    }
}

// The output session logs in with 2, posts client event 7, and stays open
// until the input session ends, which closes it too.
TEST_F(Session, InputEndClosesTheOutputConnectionToo) {
    world_services()->start_input_session();
    int input = server_.accept_one();
    FakeServer::take_login(input, 0);
    ASSERT_TRUE(console_.wait_for("Connected"));
    world_services()->start_output_session();
    int output = server_.accept_one();
    ASSERT_GE(output, 0);
    FakeServer::Login login = FakeServer::take_login(output, 0);
    EXPECT_EQ(login.kind, LOGIN_OUTPUT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(FakeServer::peer_closed(output, 50));
    close(input);
    ASSERT_TRUE(console_.wait_for("Server closed connection"));
    EXPECT_TRUE(FakeServer::peer_closed(output));
}

TEST_F(Session, AFailingInstructionIsReported) {
    world_services()->start_input_session();
    int fd = server_.accept_one();
    FakeServer::take_login(fd, 0);
    ASSERT_TRUE(console_.wait_for("Connected"));
    FakeServer::send_bytes(fd, {182, 0});  // pop.8 r0 on an empty stack: code 8
    EXPECT_TRUE(console_.wait_for("The bloody server tossed me something that caused error 8!"));
}

TEST_F(Session, EmptyNamesAndRefusedConnects) {
    session_set_login("127.0.0.1", "", "");
    world_services()->start_input_session();
    int fd = server_.accept_one();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(FakeServer::read_bytes(fd, 3), (std::vector<uint8_t>{1, 0, 0}));
    close(fd);
    ASSERT_TRUE(console_.wait_for("Receive error"));
    session_set_login("no-such-host.invalid", "a", "b");
    world_services()->start_input_session();
    EXPECT_TRUE(console_.wait_for("Error connecting for input"));
}

// Each way a login fails reaches the client module as client event 8 with
// its reason, after the Console line: 1 (no server: worth trying again), 2
// (refused: not worth it), 3 (the connection broke during the login).
TEST_F(Session, AFailedLoginTellsTheClientModuleWhy) {
    ModuleEntry* client = install_module("client.xc", kClientEchoModule);
    ASSERT_TRUE(client);
    set_client_module(client->module.load());
    ASSERT_EQ(start_client_event_thread(), 1);
    struct Case {
        const char* host;
        int reply;  // the server's reply byte; -1 it closes instead, -2 no server
        const char* console_line;
        const char* client_event;
    };
    const Case cases[] = {
        {"127.0.0.1", 5, "Login attempt failed", "client=8,2,0:"},
        {"127.0.0.1", -1, "Receive error", "client=8,3,0:"},
        {"no-such-host.invalid", -2, "Error connecting for input", "client=8,1,0:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.console_line);
        size_t before = console_.lines().size();
        session_set_login(c.host, "alice", "pw");
        world_services()->start_input_session();
        if (c.reply != -2) {
            int fd = server_.accept_one();
            ASSERT_GE(fd, 0);
            if (c.reply >= 0) {
                FakeServer::take_login(fd, (uint8_t)c.reply);
            } else {
                FakeServer::read_bytes(fd, 10);  // 1, "alice", "pw"
            }
            close(fd);
        }
        ASSERT_TRUE(console_.wait_for(c.client_event, 10, before));
        std::vector<std::string> lines = console_.lines();
        std::vector<std::string> said(lines.begin() + (long)before, lines.end());
        EXPECT_EQ(said, (std::vector<std::string>{c.console_line, c.client_event}));
    }
    // An accepted login reports nothing of the kind.
    size_t before = console_.lines().size();
    session_set_login("127.0.0.1", "alice", "pw");
    world_services()->start_input_session();
    int fd = server_.accept_one();
    FakeServer::take_login(fd, 0);
    ASSERT_TRUE(console_.wait_for("Connected", 10, before));
    close(fd);
    ASSERT_TRUE(console_.wait_for("Server closed connection", 10, before));
    for (size_t i = before; i < console_.lines().size(); ++i)
        EXPECT_EQ(console_.lines()[i].rfind("client=8", 0), std::string::npos) << console_.lines()[i];
}

// Native 203 copies with bounds: a text that would not fit is refused.
TEST_F(Session, ServerConnectRefusesTextsTooLong) {
    std::vector<uint8_t> memory(8192);
    Instance instance;
    instance.memory = memory.data();
    instance.memory_size = (int32_t)memory.size();
    std::string longest(1023, 'h'), too_long(1024, 'h');
    auto put = [&](uint32_t address, const std::string& text) {
        memcpy(&memory[address], text.c_str(), text.size() + 1);
        return (uint64_t)address;
    };
    uint64_t user = put(5000, "u"), password = put(5100, "p");
    const NativeTable* natives = world_native_table();
    uint64_t args[3] = {put(10, too_long), user, password};
    EXPECT_EQ(call_native(natives, native_index("server_connect"), &instance, 3, args), 1u);
    args[0] = put(10, "127.0.0.1");
    args[1] = put(2000, too_long);
    EXPECT_EQ(call_native(natives, native_index("server_connect"), &instance, 3, args), 1u);
    EXPECT_EQ(call_native(natives, native_index("server_connect"), &instance, 2, args), 1u);
    args[1] = user;
    args[0] = put(10, longest);  // fits: accepted (and the connect fails later)
    EXPECT_EQ(call_native(natives, native_index("server_connect"), &instance, 3, args), 0u);
    EXPECT_EQ(std::string(g_session.host), longest);
    EXPECT_TRUE(console_.wait_for("Error connecting for input"));
}

// A module that logs in again: the second native 203 ends the running
// session (the server sees it close) and logs in anew with the new texts,
// and the new session runs what the server streams.
TEST_F(Session, SecondServerConnectReplacesTheSession) {
    world_services()->start_input_session();
    int first = server_.accept_one();
    ASSERT_GE(first, 0);
    EXPECT_EQ(FakeServer::take_login(first, 0).user, "alice");
    ASSERT_TRUE(console_.wait_for("Connected"));
    size_t before = console_.lines().size();
    session_set_login("127.0.0.1", "bob", "pw2");
    world_services()->start_input_session();
    EXPECT_TRUE(FakeServer::peer_closed(first));
    int second = server_.accept_one();
    ASSERT_GE(second, 0);
    FakeServer::Login login = FakeServer::take_login(second, 0);
    EXPECT_EQ(login.kind, LOGIN_INPUT);
    EXPECT_EQ(login.user, "bob");
    EXPECT_EQ(login.password, "pw2");
    ASSERT_TRUE(console_.wait_for("Connected", 10, before));
    FakeServer::send_bytes(second, print_hi());
    EXPECT_TRUE(console_.wait_for("hi", 10, before));
    // One session at a time: no third connection came.
    EXPECT_EQ(server_.accept_one(200), -1);
}

// The same for native 207: the output session logs in anew (kind 2) on one
// connection, the old one closed.
TEST_F(Session, SecondAvatarConnectReplacesTheOutputSession) {
    world_services()->start_output_session();
    int first = server_.accept_one();
    ASSERT_GE(first, 0);
    EXPECT_EQ(FakeServer::take_login(first, 0).kind, LOGIN_OUTPUT);
    world_services()->start_output_session();
    int second = server_.accept_one();
    ASSERT_GE(second, 0);
    EXPECT_EQ(FakeServer::take_login(second, 0).kind, LOGIN_OUTPUT);
    EXPECT_TRUE(FakeServer::peer_closed(first));
    EXPECT_FALSE(FakeServer::peer_closed(second, 100));
}

// Natives 203 and 207 called in a loop (a hostile stream, or a module that
// logs in again and again) while the server never answers a login: the
// client keeps one input, one output and one transfer thread, and the
// shutdown afterwards ends every one of them, so that the world is freed.
TEST_F(Session, RepeatedConnectsKeepTheThreadsBoundedAndShutdownEnds) {
    std::vector<uint8_t> memory(4096);
    Instance instance;
    instance.memory = memory.data();
    instance.memory_size = (int32_t)memory.size();
    memcpy(&memory[16], "127.0.0.1", 10);
    memcpy(&memory[32], "alice", 6);
    memcpy(&memory[48], "pw", 3);
    uint64_t login[3] = {16, 32, 48};
    Entity* avatar = create();
    ASSERT_NE(avatar, nullptr);
    uint64_t avatar_id = (uint64_t)avatar->id;
    const NativeTable* natives = world_native_table();
    int before = process_thread_count();
    ASSERT_GT(before, 0);
    int most = before;
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(call_native(natives, native_index("server_connect"), &instance, 3, login), 0u);
        ASSERT_EQ(call_native(natives, native_index("avatar_connect"), &instance, 1, &avatar_id),
                  0u);
        most = std::max(most, process_thread_count());
        // The server takes some of the connections and never answers.
        if (i % 30 == 0) server_.accept_one(0);
    }
    EXPECT_LE(most, before + 3);
    request_shutdown();
    world_cleanup();
    EXPECT_FALSE(world_exists());
    EXPECT_EQ(worker_count(), 0);
}

}  // namespace
