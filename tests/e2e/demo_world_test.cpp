// The demo (demo/, docs/demo.md) played headless against the development
// server, as the build makes it: the client module reading settings.txt and
// logging in, every module of the world fetched and built where its label
// puts it, the commands the client answers itself and those the server's
// byte code answers, crates spawned and pushed in every player's world, and
// the avatar sliding along a wall. The client's `info ID` line is how the
// tests look into a client's world.
#include "demo_world.h"

namespace {

using namespace demo_world;

// Every entity of the start-up stream, where its label puts it.
TEST_F(DemoWorld, StartUpLogsInAndBuildsEveryEntityWhereItsLabelSays) {
    auto server = start_server();
    auto client = start_client(tester_dir());
    ASSERT_TRUE(client->wait_for("Welcome to the u3d demo. Type help for commands."));
    ASSERT_TRUE(client->wait_for("Logging in to 127.0.0.1 as tester."));
    ASSERT_TRUE(client->wait_for("Connected"));
    ASSERT_TRUE(client->wait_for("The server hears you now."));
    EXPECT_TRUE(server->wait_for("login of tester (input) accepted"));
    EXPECT_TRUE(server->wait_for("[tester] joined the demo world"));
    for (const char* file : {"sky.xc", "floor.xc", "wall.xc", "crate.xc", "spinner.xc", "avatar.xc", "floor.jpg",
                             "wall.jpg", "crate.jpg"})
        EXPECT_TRUE(server->wait_for(std::string("request ") + file + ": sent")) << file;

    struct Placed {
        int id;
        const char* module;
        Vec at;
    };
    const Placed placed[] = {
        {1, "floor.xc", {0, -0.25f, 0}},   {2, "wall.xc", {0, 2, -20.25f}},     {3, "wall.xc", {0, 2, 20.25f}},
        {4, "wall.xc", {-20.25f, 2, 0}},   {5, "wall.xc", {20.25f, 2, 0}},      {10, "crate.xc", {-6, 0.55f, 0}},
        {11, "crate.xc", {-3, 0.75f, -2}}, {12, "crate.xc", {0, 0.55f, 0}},     {13, "crate.xc", {3, 1.05f, -3}},
        {14, "crate.xc", {6, 0.75f, 0}},   {15, "crate.xc", {0, 0.55f, 6}},     {20, "spinner.xc", {10, 2.5f, -12}},
        {avatar_of(server.get(), "tester"), "avatar.xc", {0, 1.6f, 14}},    {40, "sky.xc", {0, 0, 0}},
    };
    // A module builds its entity when it has arrived: until then the entity
    // stands at the origin.
    auto near = [](const Vec& a, const Vec& b) {
        return std::abs(a.x - b.x) < 0.01 && std::abs(a.y - b.y) < 0.01 && std::abs(a.z - b.z) < 0.01;
    };
    for (const Placed& p : placed) {
        std::optional<Seen> seen = info_until(client.get(), p.id, [&](const Seen& s) { return near(s.at, p.at); });
        ASSERT_TRUE(seen) << "entity #" << p.id;
        EXPECT_EQ(seen->module, p.module) << p.id;
        EXPECT_NEAR(seen->at.x, p.at.x, 0.01) << p.id;
        EXPECT_NEAR(seen->at.y, p.at.y, 0.01) << p.id;
        EXPECT_NEAR(seen->at.z, p.at.z, 0.01) << p.id;
    }
    for (const std::string& line : client->lines()) {
        for (const char* trouble : {"exited with error code", "label is not", "Can't run", "not available"})
            EXPECT_EQ(line.find(trouble), std::string::npos) << line;
    }
    for (const std::string& line : server->lines()) EXPECT_EQ(line.find("a long secret"), std::string::npos) << line;
}

// Every file an author puts in demo/world/ is in the world the build makes
// (modules compiled, the start-up stream as assembler source and any other
// file as it is; the C headers are parts of modules), with no list to keep.
TEST(DemoWorldBuild, EveryFileOfTheSourceWorldIsServed) {
    const fs::path source = fs::path(U3D_SOURCE_DIR) / "demo" / "world";
    int files = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
        const fs::path& path = entry.path();
        if (!entry.is_regular_file() || path.extension() == ".h") continue;
        ++files;
        bool module = path.extension() == ".c";
        std::string name = !module                         ? path.filename().string()
                           : path.filename() == "startup.c" ? std::string("startup.xcs")
                                                            : path.stem().string() + ".xc";
        fs::path built = fs::path(kBuiltWorld) / name;
        EXPECT_TRUE(fs::exists(built)) << path.filename() << " is not in " << kBuiltWorld;
        if (!module && fs::exists(built)) {
            EXPECT_EQ(fs::file_size(built), fs::file_size(path)) << path.filename();
        }
    }
    EXPECT_GT(files, 0);
}

// Typed lines: what the client answers itself and what goes to the server,
// whose byte code logs it and answers in the players' Consoles. The said
// text is never taken for a format, here or there.
TEST_F(DemoWorld, TypedLinesAnsweredHereOrByTheServer) {
    auto server = start_server();
    auto client = enter(tester_dir(), server.get(), "tester");
    struct Case {
        const char* typed;
        const char* server_line;  // "": the server hears nothing of it
        const char* client_line;
    };
    const Case cases[] = {
        {"help", "", "The demo understands:"},
        {"help", "", "Anything else goes to the server. Click a crate to push it; the arrow keys walk."},
        {"say hello there", "[tester] says: hello there", "tester says: hello there"},
        {"say 100% %s %d sure", "[tester] says: 100% %s %d sure", "tester says: 100% %s %d sure"},
        {"say", "", "say what? Type say and a text."},
        {"frobnicate 3", "[tester] typed: frobnicate 3",
         "The server does not know \"frobnicate 3\". Type help for the commands."},
        {"push", "", "push which crate? Type push and its id, for example push 15."},
        {"push 1", "", "Entity #1 is not a crate (floor.xc): only crates can be pushed."},
        {"push 99", "", "There is no entity #99."},
        {"turn", "", "turn how far? Type turn and the degrees, for example turn 90 (right) or turn -45 (left)."},
    };
    for (const Case& c : cases) {
        int before = client->count(c.client_line);
        client->write_line(c.typed);
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (client->count(c.client_line) == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_GT(client->count(c.client_line), before) << c.typed;
        if (*c.server_line) {
            EXPECT_TRUE(server->wait_for(c.server_line)) << c.typed;
        }
    }
    // The client module's events run in order, and so does what the server
    // runs for it: once this last line is logged, whatever the cases sent
    // was logged before it.
    client->write_line("say the end");
    ASSERT_TRUE(server->wait_for("[tester] says: the end"));
    for (const std::string& line : server->lines()) {
        if (line.find("[tester]") == std::string::npos) continue;
        bool expected = line.find("joined the demo world") != std::string::npos ||
                        line.find("joined: avatar #") != std::string::npos || line.find("the end") != std::string::npos;
        for (const Case& c : cases) expected = expected || (*c.server_line && line.find(c.server_line) != std::string::npos);
        EXPECT_TRUE(expected) << "the server heard: " << line;
    }
}

// A said text reaches the server module in one block with its message:
// short and long ones arrive whole and in order, a long one is cut to 255
// characters as the client cuts it, and the server keeps nothing of them in
// the world afterwards.
TEST_F(DemoWorld, SaidTextsArriveWholeWhateverTheirLength) {
    auto server = start_server();
    auto client = enter(tester_dir(), server.get(), "tester");
    auto has_line = [](Process* process, const std::string& line) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        do {
            for (const std::string& seen : process->lines())
                if (seen == line) return true;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    };
    for (size_t length : {1, 11, 12, 13, 24, 25, 254, 255, 300}) {
        std::string text;
        for (size_t i = 0; i < length; ++i) text += (char)('a' + (i * 7 + length) % 26);
        std::string said = text.substr(0, 255);
        client->write_line("say " + text);
        EXPECT_TRUE(has_line(client.get(), "tester says: " + said)) << length;
        EXPECT_TRUE(has_line(server.get(), "[tester] says: " + said)) << length;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(world_))
        EXPECT_NE(entry.path().extension(), ".text") << entry.path().filename() << " left in the world";
}

// One player spawns, every player gets the crate: the same id and the same
// place, 4 units in front of the spawner's avatar at the floor.
TEST_F(DemoWorld, SpawnMakesACrateForEveryPlayer) {
    add_user("guest", "guest's own");
    auto server = start_server();
    auto tester = enter(tester_dir(), server.get(), "tester");
    auto guest = enter(client_dir("guest", "# the guest, lines as an editor on Windows writes them\r\n"
                                           "host=127.0.0.1\r\nuser=guest\r\npassword=guest's own\r\n"),
                       server.get(), "guest");
    tester->write_line("spawn");
    ASSERT_TRUE(tester->wait_for("tester spawned crate #"));
    int id = -1;
    for (const std::string& line : tester->lines())
        if (sscanf(line.c_str(), "tester spawned crate #%d.", &id) == 1) break;
    for (int startup : {1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15, 20, 40})
        ASSERT_NE(id, startup) << "a spawned crate's id must not be one of the start-up stream's";
    ASSERT_NE(id, avatar_of(server.get(), "tester"));
    ASSERT_NE(id, avatar_of(server.get(), "guest"));
    std::string announced = "tester spawned crate #" + std::to_string(id) + ".";
    EXPECT_TRUE(guest->wait_for(announced));
    EXPECT_TRUE(server->wait_for("[tester] spawns crate #" + std::to_string(id) + " at "));

    // The crate is made at once, and built when its module's event has run.
    auto built = [](const Seen& s) { return s.at.y > 0; };
    std::optional<Seen> here = info_until(tester.get(), id, built), there = info_until(guest.get(), id, built);
    ASSERT_TRUE(here && there);
    for (const Seen& seen : {*here, *there}) {
        EXPECT_EQ(seen.module, "crate.xc");
        EXPECT_NEAR(seen.at.y, 0.55, 0.01);
        EXPECT_NEAR(seen.at.z, 10, 0.01);  // the avatar is at z = 14, looking down -z
        EXPECT_LE(std::abs(seen.at.x), 2.41);
    }
    EXPECT_NEAR(here->at.x, there->at.x, 0.01);

    // The other player's crate gets an id of its own.
    guest->write_line("spawn");
    ASSERT_TRUE(tester->wait_for("guest spawned crate #"));
    int other = -1;
    for (const std::string& line : tester->lines())
        if (sscanf(line.c_str(), "guest spawned crate #%d.", &other) == 1) break;
    EXPECT_NE(other, id);
    // The line comes at once, the crate with the server's next tick.
    auto any = [](const Seen&) { return true; };
    EXPECT_TRUE(info_until(tester.get(), other, any) && info(tester.get(), id));
}

// A push sends crate #15 away from the avatar (down -z); it runs into #12,
// which takes over its motion, and neither passes through the other.
TEST_F(DemoWorld, APushedCrateMovesAwayAndKnocksTheNextOneOn) {
    auto server = start_server();
    auto client = enter(tester_dir(), server.get(), "tester");
    client->write_line("push 15");
    EXPECT_TRUE(server->wait_for("[tester] pushes crate #15"));
    // While it slides, `info` shows its velocity: along -z, level.
    std::optional<Seen> sliding = info_until(client.get(), 15, [](const Seen& s) { return s.moving.z < -0.05; });
    ASSERT_TRUE(sliding);
    EXPECT_LT(sliding->moving.z, -0.05) << "info shows no motion";
    EXPECT_NEAR(sliding->moving.x, 0, 0.01);
    EXPECT_NEAR(sliding->moving.y, 0, 0.01);
    std::optional<Seen> pushed = info_until(client.get(), 15, [](const Seen& s) { return s.at.z < 5; });
    ASSERT_TRUE(pushed);
    EXPECT_LT(pushed->at.z, 5);
    EXPECT_NEAR(pushed->at.x, 0, 0.01);
    std::optional<Seen> hit = info_until(client.get(), 12, [](const Seen& s) { return s.at.z < -0.2; });
    ASSERT_TRUE(hit);
    EXPECT_LT(hit->at.z, -0.2) << "#12 was not knocked on";
    // Both slow down to a stop (the crates' own friction), one behind the other.
    std::optional<Seen> first = info_until(client.get(), 15, [](const Seen& s) {
        return s.moving.x == 0 && s.moving.y == 0 && s.moving.z == 0;
    });
    std::optional<Seen> second = info_until(client.get(), 12, [](const Seen& s) {
        return s.moving.x == 0 && s.moving.y == 0 && s.moving.z == 0;
    });
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->moving.z, 0) << "#15 never stopped";
    EXPECT_EQ(second->moving.z, 0) << "#12 never stopped";
    EXPECT_GE(first->at.z - second->at.z, 0.99) << "the crates (side 1) overlap";
    EXPECT_GT(second->at.z, -19.5) << "#12 went through the wall";
}

// Walking at a slant into the east wall: the avatar stops at the wall and
// slides along it, and it stops when told to.
TEST_F(DemoWorld, TheAvatarSlidesAlongAWall) {
    auto server = start_server();
    auto client = enter(tester_dir(), server.get(), "tester");
    const int avatar = avatar_of(server.get(), "tester");
    client->write_line("turn 80");  // to the right, 10 degrees short of +x
    client->write_line("walk");
    std::optional<Seen> at_wall = info_until(client.get(), avatar, [](const Seen& s) { return s.at.x > 19; });
    ASSERT_TRUE(at_wall);
    ASSERT_GT(at_wall->at.x, 19) << "the avatar did not reach the wall";
    std::this_thread::sleep_for(1s);
    std::optional<Seen> later = info(client.get(), avatar);
    ASSERT_TRUE(later);
    EXPECT_LE(later->at.x, 19.5 + 0.01) << "into the wall (it is 20 away, the body half 0.5 wide)";
    EXPECT_LT(later->at.z, at_wall->at.z - 0.5)
        << "no slide along the wall: at (" << at_wall->at.x << ", " << at_wall->at.z << ") moving (" << at_wall->moving.x
        << ", " << at_wall->moving.z << "), then at (" << later->at.x << ", " << later->at.z << ") moving ("
        << later->moving.x << ", " << later->moving.z << ")";
    EXPECT_NEAR(later->at.y, 1.6, 0.01);
    client->write_line("stop");
    std::this_thread::sleep_for(500ms);
    std::optional<Seen> stopped = info(client.get(), avatar);
    std::this_thread::sleep_for(500ms);
    std::optional<Seen> still = info(client.get(), avatar);
    ASSERT_TRUE(stopped && still);
    EXPECT_EQ(stopped->at.z, still->at.z);
    EXPECT_EQ(stopped->at.x, still->at.x);
}

// Settings that cannot log in: a clear Console line, and no login made (or,
// with a wrong password, one the server refuses); the server's commands are
// then refused here.
TEST_F(DemoWorld, WithoutUsableSettingsThereIsNoLogin) {
    auto server = start_server();
    struct Case {
        const char* name;
        std::optional<std::string> settings;
        const char* client_line;
        const char* server_line;  // "": the client does not even connect
    };
    const Case cases[] = {
        {"missing", std::nullopt,
         "No settings.txt in the client directory: write one with the lines host=127.0.0.1, user=NAME and "
         "password=PASSWORD to log in.",
         ""},
        {"no_user", std::string("host=127.0.0.1\npassword=a long secret\n"),
         "settings.txt needs a host= and a user= line: not logging in.", ""},
        {"no_host", std::string("user=tester\npassword=a long secret\n"),
         "settings.txt needs a host= and a user= line: not logging in.", ""},
        {"wrong_password", std::string("host=127.0.0.1\nuser=tester\npassword=a short secret\n"),
         "Login attempt failed", "login of tester (input) refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = start_client(client_dir(c.name, c.settings));
        ASSERT_TRUE(client->wait_for(c.client_line));
        if (*c.server_line) {
            EXPECT_TRUE(server->wait_for(c.server_line));
        }
        client->write_line("say anyone there?");
        EXPECT_TRUE(client->wait_for("Not connected to the server"));
        EXPECT_FALSE(any_line_has(client.get(), "Connected"));
        client->signal(SIGTERM);
        EXPECT_EQ(client->wait_exit(5), 0);
    }
    // Only the wrong password ever reached the server.
    EXPECT_EQ(server->count(": connected"), 1);
    EXPECT_EQ(server->count("accepted"), 0);
}

// No server yet: the client module says how to start one, once, and tries
// again every few seconds; a server started later is logged into by the
// same client.
TEST_F(DemoWorld, WithoutAServerTheClientSaysSoAndLogsInWhenOneComes) {
    port_ = free_loopback_port();
    ASSERT_NE(port_, 0);
    auto client = start_client(tester_dir());
    const std::string hint =
        "No server at 127.0.0.1: start one with scripts/demo, or build/bin/u3d-server build/demo/world/";
    ASSERT_TRUE(client->wait_for(hint));
    // A second try, still without a server.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (client->count("Error connecting for input") < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_GE(client->count("Error connecting for input"), 2);
    auto server = start_server(port_);
    EXPECT_TRUE(client->wait_for("The server hears you now.", 15));
    EXPECT_TRUE(server->wait_for("[tester] joined the demo world"));
    EXPECT_TRUE(info_until(client.get(), avatar_of(server.get(), "tester"), [](const Seen& s) { return s.at.z > 13; }));
    EXPECT_EQ(client->count(hint), 1) << "said once, not at every try";
    EXPECT_EQ(client->count("Logging in to 127.0.0.1 as tester."), 1);
}

}  // namespace
