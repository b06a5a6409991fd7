// The headless client against the development server, both as processes on
// loopback: login, the world's start-up stream, modules, textures and files
// fetched, lines typed on standard input reaching the server's byte code,
// the clean exits, and the server holding out against hostile clients.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_files.h"
#include "process.h"
#include "server_port.h"
#include "session/fake_server.h"
#include "xc_assemble.h"

namespace {

namespace fs = std::filesystem;

// The client module: greets and connects at start-up (host, user and
// password from the sections), and forwards every line typed in the console
// to the server's log: the text goes over with the register and block
// receives of stream mode 204.
std::string client_source(const std::string& password) {
    return R"(
.section greeting
    .asciz "client ready"
.section host
    .asciz "127.0.0.1"
.section user
    .asciz "alice"
.section password
    .asciz ")" + password + R"("
.code
    pop.4 r10                ; event type
    movi.4 r11, 6
    cmpu.4 r10, r11
    jeq start
    movi.4 r11, 4
    cmpu.4 r10, r11
    jeq line
    ret
start:
    movi.4 r1, 0x100
    movi.4 r2, greeting
    section r1, r2
    arg.4 0x100
    native console_print
    pop.8 r0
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
line:
    arg.4 0x400
    native event_text1
    pop.8 r0
    arg.4 0x400
    native strlen
    pop.8 r2
    inc.4 r2                 ; with its 0
    movi.4 r1, 0x400
    fwds
    movi.4 r1, 0x400
    recv r2
    recvblk r1, r2
    arg.4 0x400
    native 126               ; the server's log
    pop.8 r0
    leave
    ret
)";
}

// The world's start-up stream: an avatar (which starts the output session
// and the file transfer) and a crate whose module the client fetches.
const char* const kStartup = R"(
    arg.4 0
    arg.4 0
    native entity_create
    pop.4 r5
    argr.4 r5
    native avatar_connect
    pop.8 r0
    movi.8 r1, 0x63782e6574617263   ; "crate.xc"
    store.8 [0x100], r1
    movi.1 r1, 0
    store.1 [0x108], r1
    arg.4 0x100
    arg.4 0
    native entity_create
    pop.4 r6
)";

// The crate: on event 1 it opens itself, binds a texture and asks for a
// file; the file's event prints what it carried.
const char* const kCrate = R"(
.section ready
    .asciz "crate ready"
.section texture
    .asciz "wall.jpg"
.section data
    .asciz "data.txt"
.section arrived
    .asciz "data arrived"
.code
    pop.4 r1                 ; type
    pop.4 r2                 ; entity
    movi.4 r3, 9
    cmpu.4 r1, r3
    jeq file_event
    argr.4 r2
    arg.4 1
    native entity_open
    pop.8 r0
    argr.4 r2
    native entity_select
    pop.8 r0
    movi.4 r4, 0x100
    movi.4 r5, ready
    section r4, r5
    arg.4 0x100
    native console_print
    pop.8 r0
    movi.4 r4, 0x200
    movi.4 r5, texture
    section r4, r5
    arg.4 0x200
    native prim_texture
    pop.8 r0
    movi.4 r4, 0x300
    movi.4 r5, data
    section r4, r5
    arg.4 0x300
    arg.4 9
    arg.4 1
    arg.4 2
    native file_request
    pop.8 r0
    ret
file_event:
    movi.4 r4, 0x100
    movi.4 r5, arrived
    section r4, r5
    arg.4 0x100
    native console_print
    pop.8 r0
    ret
)";

class NetEndToEnd : public ::testing::Test {
protected:
    std::string root_, world_, client_;
    int port_ = 0;  // the server's
    void SetUp() override {
        char pattern[] = "/tmp/u3d_e2e_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        world_ = root_ + "/world/";
        client_ = root_ + "/client/";
        write_file(world_ + "startup.xcs", kStartup);
        write_file(world_ + "crate.xc", assemble(kCrate));
        write_file(world_ + "wall.jpg", std::string(5000, 'j'));
        write_file(world_ + "data.txt", "some data");
        write_file(client_ + "client.xc", assemble(client_source("secret")));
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
    // Against the server started last (no server: the usual port).
    std::unique_ptr<Process> start_client() {
        std::vector<std::string> arguments{"--headless", "--dir", client_};
        if (port_) arguments.insert(arguments.end(), {"--port", std::to_string(port_)});
        return std::make_unique<Process>("u3d", arguments);
    }
    // Waits for the exit of a client told to end: code 0, or what it printed.
    static void expect_ends_cleanly(Process& client) {
        int code = client.wait_exit(5);
        std::string printed;
        if (code != 0)
            for (const std::string& line : client.lines()) printed += line + "\n";
        EXPECT_EQ(code, 0) << printed;
    }
};

TEST_F(NetEndToEnd, LoginFetchAndEvents) {
    auto server = start_server();
    auto client = start_client();
    ASSERT_TRUE(client->wait_for("client ready"));
    ASSERT_TRUE(client->wait_for("Connected"));
    // The crate's module is fetched and runs its start-up event, which
    // fetches a texture and a file; the file's event comes back to it.
    ASSERT_TRUE(client->wait_for("crate ready"));
    ASSERT_TRUE(client->wait_for("data arrived"));
    EXPECT_TRUE(server->wait_for("request crate.xc: sent"));
    EXPECT_TRUE(server->wait_for("request wall.jpg: sent 5000 bytes"));
    EXPECT_TRUE(server->wait_for("request data.txt: sent 9 bytes"));
    EXPECT_TRUE(fs::exists(client_ + "crate.xc"));
    EXPECT_EQ(fs::file_size(client_ + "wall.jpg"), 5000u);
    // A typed line goes to the client module, which forwards it to the
    // server's byte code.
    client->write_line("hello server");
    EXPECT_TRUE(server->wait_for("[alice] hello server"));
    // What a player sends is logged as text, not obeyed by the terminal.
    client->write_line("\x1b[2Jwiped\x07");
    EXPECT_TRUE(server->wait_for("[alice] \\x1B[2Jwiped\\x07"));
    client->close_input();  // the end of input does not end the client
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    client->signal(SIGTERM);
    expect_ends_cleanly(*client);
    EXPECT_TRUE(server->wait_for("session 1 of alice closed"));

    // A second run finds its files current: response 8, and the crate runs
    // again from its local module.
    auto again = start_client();
    ASSERT_TRUE(again->wait_for("crate ready"));
    EXPECT_TRUE(server->wait_for("request crate.xc: current"));
    again->signal(SIGINT);
    expect_ends_cleanly(*again);
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(5), 0);
}

TEST_F(NetEndToEnd, AccountsRefuseAWrongPassword) {
    Process add("u3d-server", {"--add-user", "alice", world_});
    add.write_line("secret");
    add.close_input();
    ASSERT_EQ(add.wait_exit(10), 0);
    std::string accounts = [&] {
        std::ifstream in(world_ + ".accounts");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text;
    }();
    EXPECT_EQ(accounts.find("secret"), std::string::npos);  // only the hash
    EXPECT_EQ(accounts.rfind("alice:$y$", 0), 0u);

    auto server = start_server();
    write_file(client_ + "client.xc", assemble(client_source("wrong")));
    auto refused = start_client();
    ASSERT_TRUE(refused->wait_for("Login attempt failed"));
    EXPECT_TRUE(server->wait_for("login of alice (input) refused"));
    refused->signal(SIGTERM);
    expect_ends_cleanly(*refused);

    write_file(client_ + "client.xc", assemble(client_source("secret")));
    auto accepted = start_client();
    EXPECT_TRUE(accepted->wait_for("Connected"));
    for (const std::string& line : server->lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    accepted->signal(SIGTERM);
    expect_ends_cleanly(*accepted);
}

// A server that never answers a file request: SIGTERM still ends the client
// at once, with code 0.
TEST_F(NetEndToEnd, TheClientEndsWhileATransferWaits) {
    FakeServer server;
    ASSERT_TRUE(server.listening());
    port_ = server.port();
    auto client = start_client();
    int input = server.accept_one();
    ASSERT_GE(input, 0);
    FakeServer::take_login(input, 0);
    FakeServer::send_bytes(input, assemble(kStartup, true));
    // The output session and the file transfer connect at the same time:
    // each is known by its first byte (2 login, 4 file request).
    int output = -1, transfer = -1;
    for (int k = 0; k < 2; ++k) {
        int fd = server.accept_one();
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> kind = FakeServer::read_bytes(fd, 1);
        ASSERT_EQ(kind.size(), 1u);
        if (kind[0] == 2) {
            output = fd;
            FakeServer::read_text(output);
            FakeServer::read_text(output);
            FakeServer::send_bytes(output, {0});
        } else {
            EXPECT_EQ(kind[0], 4) << "the crate's request, unanswered";
            transfer = fd;
        }
    }
    EXPECT_GE(output, 0);
    EXPECT_GE(transfer, 0);
    auto started = std::chrono::steady_clock::now();
    client->signal(SIGTERM);
    expect_ends_cleanly(*client);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// What hostile clients send ends their own connection, never the server:
// an unknown kind, a name far too long, a forwarded loop, a file request
// for what is outside the world.
TEST_F(NetEndToEnd, TheServerHoldsOutAgainstHostileClients) {
    fs::create_directory_symlink("/etc", world_ + "etc");
    auto server = start_server({"--steps", "100000"});
    auto connect_raw = [this] {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons((uint16_t)port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, (sockaddr*)&address, sizeof address), 0);
        timeval timeout{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        return fd;
    };
    int garbage = connect_raw();
    FakeServer::send_bytes(garbage, {9, 1, 2, 3});
    EXPECT_TRUE(FakeServer::peer_closed(garbage));
    EXPECT_TRUE(server->wait_for("refused: unknown connection kind 9"));

    int long_name = connect_raw();
    FakeServer::send_bytes(long_name, {1});
    FakeServer::send_bytes(long_name, std::vector<uint8_t>(5000, 'a'));
    EXPECT_TRUE(FakeServer::peer_closed(long_name));
    EXPECT_TRUE(server->wait_for("login cut short or too long"));

    int looping = connect_raw();
    FakeServer::send_bytes(looping, {2, 'm', 0, 'p', 0});
    EXPECT_EQ(FakeServer::read_bytes(looping, 1), std::vector<uint8_t>{0});
    FakeServer::send_bytes(looping, {153, 0, 0, 0, 0});  // jmp 0, forever
    EXPECT_TRUE(server->wait_for("output session of m ended: its code failed with error 8"));

    int files = connect_raw();
    for (const char* name : {"../startup.xcs", "etc/passwd", ".accounts", "/etc/passwd"}) {
        std::vector<uint8_t> request(name, name + strlen(name) + 1);
        request.insert(request.begin(), {4, 0, 0, 0, 0});
        FakeServer::send_bytes(files, request);
        EXPECT_EQ(FakeServer::read_bytes(files, 1), std::vector<uint8_t>{5}) << name;
    }
    std::vector<uint8_t> good = {4, 0, 0, 0, 0, 'd', 'a', 't', 'a', '.', 't', 'x', 't', 0};
    FakeServer::send_bytes(files, good);
    EXPECT_EQ(FakeServer::read_bytes(files, 5), (std::vector<uint8_t>{4, 9, 0, 0, 0}));
    EXPECT_EQ(FakeServer::read_bytes(files, 9).size(), 9u);
    for (int fd : {garbage, long_name, looping, files}) close(fd);

    // And a real client still gets its world.
    auto client = start_client();
    EXPECT_TRUE(client->wait_for("crate ready"));
    client->signal(SIGTERM);
    expect_ends_cleanly(*client);
    server->signal(SIGINT);
    EXPECT_EQ(server->wait_exit(5), 0);
}

TEST_F(NetEndToEnd, StartUpFailsWithoutTheClientModule) {
    fs::remove(client_ + "client.xc");
    auto client = start_client();
    EXPECT_EQ(client->wait_exit(5), 1);
    EXPECT_TRUE(client->wait_for("Error in client initialization"));
}

}  // namespace

namespace {

// docs/server.md carries the server's native table as the server prints it.
TEST(ServerDocs, CarryTheCurrentNativeTable) {
    Process lister("u3d-server", {"--list-natives"});
    ASSERT_EQ(lister.wait_exit(10), 0);
    std::string table;
    for (const std::string& line : lister.lines()) table += line + "\n";
    std::ifstream in(std::string(U3D_SOURCE_DIR) + "/docs/server.md");
    std::string docs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_GT(table.size(), 200u);
    EXPECT_NE(docs.find(table), std::string::npos) << "paste `u3d-server --list-natives` into docs/server.md";
}

}  // namespace
