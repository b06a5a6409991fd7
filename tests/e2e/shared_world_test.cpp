// Several players in the demo world at once: the server holds the world,
// and every player's client shows the same one. `where` is how the tests
// see a world: each client prints its own (ENTITY id x y z lines), and the
// server logs its own for the player who asked.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <map>
#include <regex>

#include "demo_world.h"

namespace {

using namespace demo_world;

using Places = std::map<int, Vec>;  // entity id -> where it is

// The last complete `where` answer among the lines (those of a client, or
// the server's for `user`): the ENTITY lines before its "where: N entities".
std::optional<Places> last_where(const std::vector<std::string>& lines, const std::string& user = "") {
    const std::string prefix = user.empty() ? "" : "[" + user + "] ";
    std::optional<Places> answer;
    Places building;
    for (const std::string& line : lines) {
        size_t at = prefix.empty() ? 0 : line.find(prefix);
        if (at == std::string::npos) continue;
        const char* text = line.c_str() + at + prefix.size();
        int id = 0, count = 0;
        Vec v{};
        if (sscanf(text, "ENTITY %d %f %f %f", &id, &v.x, &v.y, &v.z) == 4) {
            building[id] = v;
        } else if (sscanf(text, "where: %d entities", &count) == 1) {
            if ((int)building.size() == count) answer = building;
            building.clear();
        }
    }
    return answer;
}

// Asks a client `where` and waits for its answer, and for the server's.
struct Both {
    Places client, server;
};
std::optional<Both> where(Process* client, Process* server, const std::string& user) {
    int client_before = client->count("where: "), server_before = server->count("[" + user + "] where: ");
    client->write_line("where");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (client->count("where: ") > client_before && server->count("[" + user + "] where: ") > server_before) {
            std::optional<Places> mine = last_where(client->lines()), theirs = last_where(server->lines(), user);
            if (mine && theirs) return Both{*mine, *theirs};
        }
        std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "no answer to where from " << user;
    return std::nullopt;
}

bool near(const Vec& a, const Vec& b, float within) {
    return std::abs(a.x - b.x) <= within && std::abs(a.y - b.y) <= within && std::abs(a.z - b.z) <= within;
}

// Every entity of one in the other, at the same place within 1 cm.
void expect_same_world(const Places& seen, const Places& truth, const std::string& who) {
    EXPECT_EQ(seen.size(), truth.size()) << who;
    for (const auto& [id, at] : truth) {
        auto found = seen.find(id);
        if (found == seen.end()) {
            ADD_FAILURE() << who << " has no entity #" << id;
            continue;
        }
        EXPECT_TRUE(near(found->second, at, 0.01f))
            << who << ": #" << id << " at " << found->second.x << " " << found->second.y << " " << found->second.z
            << ", the server has it at " << at.x << " " << at.y << " " << at.z;
    }
}

class SharedWorld : public DemoWorld {
protected:
    // Waits until the server's world is at rest: two answers a second apart
    // that agree to the millimetre. Its last answer.
    std::optional<Places> at_rest(Process* client, Process* server, const std::string& user) {
        std::optional<Both> before = where(client, server, user);
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1s);
            std::optional<Both> now = where(client, server, user);
            if (!now) return std::nullopt;
            bool still = now->server.size() == before->server.size();
            for (const auto& [id, at] : now->server)
                still = still && before->server.count(id) && near(before->server.at(id), at, 0.001f);
            if (still) return now->server;
            before = now;
        }
        ADD_FAILURE() << "the world did not come to rest";
        return std::nullopt;
    }
    // The client's world once it matches the server's (its updates may be
    // a tick behind the server's answer).
    void expect_client_agrees(Process* client, Process* server, const std::string& user) {
        std::optional<Both> both;
        auto deadline = std::chrono::steady_clock::now() + 5s;
        do {
            both = where(client, server, user);
            if (!both) return;
            bool same = both->client.size() == both->server.size();
            for (const auto& [id, at] : both->server)
                same = same && both->client.count(id) && near(both->client.at(id), at, 0.01f);
            if (same) return;
            std::this_thread::sleep_for(200ms);
        } while (std::chrono::steady_clock::now() < deadline);
        expect_same_world(both->client, both->server, user);
    }
};

// One player pushes crate #15 into #12; when everything has come to rest,
// both players' worlds are the server's, to the centimetre.
TEST_F(SharedWorld, TwoPlayersSeeTheSameCratesAfterAPush) {
    add_user("guest", "guest's own");
    auto server = start_server();
    auto tester = enter(tester_dir(), server.get(), "tester");
    auto guest = enter(client_dir("guest", "host=127.0.0.1\nuser=guest\npassword=guest's own\n"), server.get(), "guest");
    tester->write_line("push 15");
    ASSERT_TRUE(server->wait_for("[tester] pushes crate #15"));
    std::optional<Places> rest = at_rest(tester.get(), server.get(), "tester");
    ASSERT_TRUE(rest);
    ASSERT_TRUE(rest->count(15) && rest->count(12));
    EXPECT_LT(rest->at(15).z, 5) << "#15 did not move in the server's world";
    EXPECT_LT(rest->at(12).z, -0.2) << "#12 was not knocked on";
    // Both avatars are in both worlds.
    EXPECT_TRUE(rest->count(avatar_of(server.get(), "tester")) && rest->count(avatar_of(server.get(), "guest")));
    expect_client_agrees(tester.get(), server.get(), "tester");
    expect_client_agrees(guest.get(), server.get(), "guest");
}

// A player who joins after a spawn and a push gets the world as it is: the
// spawned crate, the pushed ones where they came to rest, both avatars.
TEST_F(SharedWorld, ALateJoinerSeesTheWorldAsItIs) {
    add_user("late", "late's own");
    auto server = start_server();
    auto tester = enter(tester_dir(), server.get(), "tester");
    tester->write_line("spawn");
    ASSERT_TRUE(server->wait_for("[tester] spawns crate #"));
    tester->write_line("push 15");
    ASSERT_TRUE(server->wait_for("[tester] pushes crate #15"));
    ASSERT_TRUE(at_rest(tester.get(), server.get(), "tester"));
    auto late = enter(client_dir("late", "host=127.0.0.1\nuser=late\npassword=late's own\n"), server.get(), "late");
    std::optional<Both> seen = where(late.get(), server.get(), "late");
    ASSERT_TRUE(seen);
    int spawned = 0;
    for (const std::string& line : server->lines())
        if (sscanf(line.c_str(), "[tester] spawns crate #%d", &spawned) == 1) break;
    ASSERT_GT(spawned, 0);
    EXPECT_TRUE(seen->server.count(spawned)) << "the server's world has no crate #" << spawned;
    expect_client_agrees(late.get(), server.get(), "late");
    expect_client_agrees(tester.get(), server.get(), "tester");
}

// A client that logs in and then reads nothing: what waits for it is
// bounded, and when it is full the server drops that player with a log
// line; the others get everything meanwhile and the tick keeps its pace.
TEST_F(SharedWorld, APlayerWhoStopsReadingHoldsUpNoOne) {
    add_user("guest", "guest's own");
    add_user("stalled", "any");
    auto server = start_server(0, {"--queue-limit", "65536", "--status-seconds", "1"});
    auto tester = enter(tester_dir(), server.get(), "tester");
    auto guest = enter(client_dir("guest", "host=127.0.0.1\nuser=guest\npassword=guest's own\n"), server.get(), "guest");

    int stalled = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(stalled, 0);
    int small = 2048;
    setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(stalled, (sockaddr*)&address, sizeof address), 0);
    const char login[] = "\x01stalled\0any";
    ASSERT_EQ(send(stalled, login, sizeof login, 0), (ssize_t)sizeof login);
    ASSERT_TRUE(server->wait_for("login of stalled (input) accepted"));

    // Everyone's Console gets every said line: far more than the stalled
    // player's queue and socket buffers hold.
    std::string text(240, 'x');
    int said = 0;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!any_line_has(server.get(), "read too slowly") && std::chrono::steady_clock::now() < deadline) {
        for (int i = 0; i < 50; ++i) tester->write_line("say " + std::to_string(said++) + " " + text);
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(server->wait_for("of stalled: disconnected: its client read too slowly"));
    tester->write_line("say the last");
    EXPECT_TRUE(guest->wait_for("tester says: the last", 30));
    for (int i = 0; i < said; i += said / 10 + 1)
        EXPECT_TRUE(any_line_has(guest.get(), "tester says: " + std::to_string(i) + " ")) << i;

    // The tick kept its pace throughout: none took longer than one.
    ASSERT_TRUE(server->wait_for("status: ", 5));
    std::regex status("longest ([0-9.]+) ms");
    int statuses = 0;
    for (const std::string& line : server->lines()) {
        std::smatch match;
        if (!std::regex_search(line, match, status)) continue;
        ++statuses;
        EXPECT_LT(std::stod(match[1]), 100.0) << line;
    }
    EXPECT_GT(statuses, 0);
    // And the world still moves for the others at once.
    tester->write_line("push 15");
    ASSERT_TRUE(server->wait_for("[tester] pushes crate #15"));
    auto moved = info_until(guest.get(), 15, [](const Seen& s) { return s.at.z < 5.9; }, 2);
    EXPECT_TRUE(moved && moved->at.z < 5.9) << (moved ? moved->at.z : -1);
    close(stalled);
}

// A player who leaves takes their avatar out of everyone's world; coming
// back, they get a new one and the world as it is now.
TEST_F(SharedWorld, APlayerLeavesAndComesBack) {
    add_user("guest", "guest's own");
    auto server = start_server();
    auto tester = enter(tester_dir(), server.get(), "tester");
    const std::string guest_dir = client_dir("guest", "host=127.0.0.1\nuser=guest\npassword=guest's own\n");
    auto guest = enter(guest_dir, server.get(), "guest");
    int first_avatar = avatar_of(server.get(), "guest");
    ASSERT_TRUE(info_until(tester.get(), first_avatar, [](const Seen& s) { return s.at.z > 13; }));

    guest->signal(SIGTERM);
    EXPECT_EQ(guest->wait_exit(10), 0);
    ASSERT_TRUE(server->wait_for("[guest] left"));
    EXPECT_TRUE(tester->wait_for("guest left the world."));
    auto gone = std::chrono::steady_clock::now() + 5s;
    while (info(tester.get(), first_avatar) && std::chrono::steady_clock::now() < gone)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(info(tester.get(), first_avatar)) << "the avatar of the player who left is still there";

    tester->write_line("push 15");
    ASSERT_TRUE(server->wait_for("[tester] pushes crate #15"));
    ASSERT_TRUE(at_rest(tester.get(), server.get(), "tester"));
    int joins = server->count("[guest] joined: avatar #");
    guest = start_client(guest_dir);
    ASSERT_TRUE(guest->wait_for("The server hears you now."));
    auto joined = std::chrono::steady_clock::now() + 10s;
    while (server->count("[guest] joined: avatar #") == joins && std::chrono::steady_clock::now() < joined)
        std::this_thread::sleep_for(50ms);
    int second_avatar = avatar_of(server.get(), "guest");
    ASSERT_GT(second_avatar, 0);
    EXPECT_TRUE(info_until(guest.get(), second_avatar, [](const Seen& s) { return s.at.z > 13; }));
    expect_client_agrees(guest.get(), server.get(), "guest");
}

}  // namespace
