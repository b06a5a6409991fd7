/*
 * Reads every player's session on one epoll thread, frames each received chunk with the stream
 * watcher, and hands each native call it finds to on_call. That callback counts the crates each
 * player has been sent, records where the first player was told each moving body is, and closes a
 * push once every player has been sent the pushed crate's state. shared_push registers a push
 * under the shared lock before sending its instructions, and shared_choose_push reads the bodies
 * under the same lock to pick the next crate and direction. shared_players_start must come before
 * shared_player_join, which needs the poller, and shared_players_stop joins the reader before it
 * closes any descriptor. shared_wait_for_world runs the same feed path on a probe session that it
 * reads itself.
 */
#include "shared_players.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>

#include "../demo/world/server_messages.h"
#include "e2e/server_port.h"
#include "server/server_natives.h"
#include "server/world_updates.h"
#include "shared_world.h"
#include "vm/opcodes.h"
#include "world/native_list.h"
#include "xcasm_emit.h"

namespace {

// entity_open has a second index; the server's updates use the first.
constexpr int kEntityOpen = native_list_index("entity_open");
constexpr int kEntityCreate = native_list_index("entity_create");
constexpr int kServerMessage = native_list_index(kServerNativeListEntries, "server_message");
static_assert(kEntityOpen > 0 && kEntityCreate > 0 && kServerMessage > 0);

// on_call ignores ids from this one up, as well as the fixed ids up to SHARED_LAST_FIXED.
constexpr int kIdLimit = 1 << 20;  // the client's
// An update's data, received just before it opens the entity: position and
// velocity first (all a motion-only update has), then orientation and spin.
constexpr size_t kMotionBytes = 24;

// Passed through stream_watch_feed to on_call; now is taken once per received chunk, so every call
// decoded from one recv shares a single timestamp.
struct Reading {
    SharedPlayers* players;
    SharedPlayer* player;
    SharedClock::time_point now;
};

void on_call(void* context, const StreamCall& call) {
    Reading* reading = static_cast<Reading*>(context);
    SharedPlayer* player = reading->player;
    SharedPlayers* players = reading->players;
    const std::vector<uint64_t>& arguments = *call.arguments;
    if (call.native == kEntityCreate && arguments.size() >= 4) {
        // The fourth argument is the id, read as a signed 32-bit value; with SHARED_FIRST_CRATE
        // 100 and 4 crates, id 102 counts as crate 2 and id 104 is not counted.
        int crate = (int)(int32_t)arguments[3] - SHARED_FIRST_CRATE;
        player->crates_created += crate >= 0 && crate < players->crates;
        return;
    }
    if (call.native != kEntityOpen || arguments.empty()) return;
    int id = (int)(int32_t)arguments[0], crate = id - SHARED_FIRST_CRATE;
    if (id <= SHARED_LAST_FIXED || id >= kIdLimit) return;
    // An open counts as the entity's state only when its block lies at UPDATE_MEMORY and holds at
    // least the position and velocity.
    bool state = call.block && call.block_address == UPDATE_MEMORY && call.block->size() >= kMotionBytes;
    bool is_crate = crate >= 0 && crate < players->crates;
    // crate_placed keeps each crate counted once per player however often its state comes;
    // crates_placed is atomic because other threads read it through shared_players_placed.
    if (state && is_crate && !player->crate_placed[(size_t)crate]) {
        player->crate_placed[(size_t)crate] = 1;
        player->crates_placed.fetch_add(1);
    }
    // The lock guards bodies, open and pushes, which shared_choose_push and shared_push also use.
    std::lock_guard<std::mutex> hold(players->lock);
    // Only the first player's view is recorded, and only x and z: bytes 0 to 11 are three position
    // floats, bytes 12 to 23 three velocity floats.
    if (state && player->index == 0) {
        float position[3], velocity[3];
        memcpy(position, call.block->data(), sizeof position);
        memcpy(velocity, call.block->data() + 12, sizeof velocity);
        // Grows to the largest id seen; ids in the gaps stay known == false.
        if ((size_t)id >= players->bodies.size()) players->bodies.resize((size_t)id + 1);
        players->bodies[(size_t)id] = {true, position[0], position[2], velocity[0], velocity[2], reading->now};
    }
    // open is keyed by crate id, so other entities never look in it.
    auto open = is_crate ? players->open.find(id) : players->open.end();
    if (open == players->open.end()) return;
    SharedPush& push = players->pushes[open->second];
    // seen stops a player being counted twice for one push when several states of the crate
    // arrive.
    if (push.seen[(size_t)player->index]) return;
    push.seen[(size_t)player->index] = 1;
    // With 3 players the first two arrivals return here, and the third sets the delay from send to
    // the last arrival. Erasing the entry lets a later push of the same crate be tracked, and
    // shared_choose_push skips crates still open.
    if (++push.count < (int)players->players.size()) return;
    push.delay_ms = std::chrono::duration<double, std::milli>(reading->now - push.sent).count();
    players->open.erase(open);
}

void feed(SharedPlayers* players, SharedPlayer* player, const uint8_t* bytes, size_t length) {
    Reading reading{players, player, SharedClock::now()};
    stream_watch_feed(&player->watch, bytes, length, on_call, &reading);
    player->bytes.fetch_add(length);
}

void read_players(SharedPlayers* players) {
    std::vector<uint8_t> buffer(1 << 16);
    epoll_event events[64];
    while (players->running.load()) {
        // The 100 ms timeout lets the loop notice running turning false even while no data
        // arrives.
        int n = epoll_wait(players->poller, events, 64, 100);
        for (int i = 0; i < n; ++i) {
            SharedPlayer* player = static_cast<SharedPlayer*>(events[i].data.ptr);
            // The sockets are non-blocking, so each ready socket is drained until recv reports
            // EAGAIN.
            for (;;) {
                ssize_t got = recv(player->fd, buffer.data(), buffer.size(), 0);
                if (got > 0) {
                    feed(players, player, buffer.data(), (size_t)got);
                    continue;
                }
                // A closed connection or a real error marks the player gone and removes it from
                // the poller. EAGAIN and EINTR just end the drain, and level-triggered EPOLLIN
                // reports the socket again if data remains.
                if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    player->gone.store(true);
                    epoll_ctl(players->poller, EPOLL_CTL_DEL, player->fd, nullptr);
                }
                break;
            }
        }
    }
}

// Where a body is now, as its last state and velocity tell: the server
// sends another state whenever that is more than a little wrong.
std::array<double, 2> predicted(const SharedBody& body, SharedClock::time_point now) {
    // Velocity is in units per 0.1 s tick: for a state 0.35 s old with vx 0.8, the body is at x +
    // 2.8.
    double ticks = std::chrono::duration<double>(now - body.when).count() / 0.1;
    return {body.x + body.vx * ticks, body.z + body.vz * ticks};
}

}  // namespace

// Every player is created before the reader starts, so the reader never sees the vector grow.
void shared_players_start(SharedPlayers* players, int count, int crates) {
    players->crates = crates;
    for (int i = 0; i < count; ++i) {
        players->players.push_back(std::make_unique<SharedPlayer>());
        players->players.back()->index = i;
        players->players.back()->crate_placed.assign((size_t)crates, 0);
    }
    players->poller = epoll_create1(EPOLL_CLOEXEC);
    players->running.store(true);
    players->reader = std::thread(read_players, players);
}

bool shared_player_join(SharedPlayers* players, SharedPlayer* player, int port) {
    player->fd = server_login(port, "player" + std::to_string(player->index + 1), 1);
    if (player->fd < 0) return false;
    // Made non-blocking because read_players drains each socket until recv would block.
    fcntl(player->fd, F_SETFL, fcntl(player->fd, F_GETFL) | O_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    // read_players casts data.ptr back to this player.
    event.data.ptr = player;
    return epoll_ctl(players->poller, EPOLL_CTL_ADD, player->fd, &event) == 0;
}

void shared_players_stop(SharedPlayers* players) {
    // running is cleared only when a reader exists; join waits at most about one epoll timeout.
    if (players->reader.joinable()) {
        players->running.store(false);
        players->reader.join();
    }
    // Closed only after the join, so the reader never waits on a closed poller; setting -1 makes a
    // second stop close nothing.
    if (players->poller >= 0) close(players->poller);
    players->poller = -1;
    for (auto& player : players->players)
        if (player->fd >= 0) {
            close(player->fd);
            player->fd = -1;
        }
}

bool shared_players_placed(SharedPlayers* players) {
    for (auto& player : players->players)
        if (player->crates_placed.load() < players->crates) return false;
    return true;
}

std::vector<uint64_t> shared_players_bytes(SharedPlayers* players) {
    std::vector<uint64_t> bytes;
    for (auto& player : players->players) bytes.push_back(player->bytes.load());
    return bytes;
}

// The probe has no poller and no reader thread: its session is read here with blocking recv, limit
// is checked only between chunks, and the stop call below just closes its socket. It returns -1
// when the login fails, the session ends, or limit passes first.
double shared_wait_for_world(int port, int crates, double limit) {
    auto start = SharedClock::now();
    auto seconds = [&] { return std::chrono::duration<double>(SharedClock::now() - start).count(); };
    SharedPlayers probe;
    probe.crates = crates;
    probe.players.push_back(std::make_unique<SharedPlayer>());
    SharedPlayer* player = probe.players.back().get();
    player->crate_placed.assign((size_t)crates, 0);
    player->fd = server_login(port, "probe", 1);
    std::vector<uint8_t> buffer(1 << 16);
    while (player->fd >= 0 && player->crates_placed.load() < crates && seconds() < limit) {
        ssize_t got = recv(player->fd, buffer.data(), buffer.size(), 0);
        if (got <= 0) break;
        feed(&probe, player, buffer.data(), (size_t)got);
    }
    shared_players_stop(&probe);
    return player->crates_placed.load() == crates ? seconds() : -1;
}

// A crate at rest, not pushed in the last 3 s, with no crate or avatar near
// it, pushed where its first units of way are clear of them and of the
// walls: only such a push is measured. A crate pushed against another
// stops at once and gives that one its velocity, one pushed into a wall
// stops, so that its players may be told nothing of it until something else
// moves it; and one that moves already has its states sent anyway. Failing
// that, to keep the crates moving, a crate at rest towards the middle of the
// room, or any whose last push has arrived.
SharedAim shared_choose_push(SharedPlayers* players, const std::vector<SharedClock::time_point>& last_push,
                             double half, std::mt19937* random) {
    // Crates whose centre is closer than kRoom to any other body are not measured; kWay is the
    // distance that must be clear ahead, and kWidth the half-width of that lane.
    constexpr double kRoom = 1.8;  // between centres: a tick's move (0.8) between bodies of 1
    constexpr double kWay = 2.5, kWidth = 1.2;
    // Held for the whole choice, so on_call waits rather than changing bodies midway.
    std::lock_guard<std::mutex> hold(players->lock);
    const auto now = SharedClock::now();
    struct Place {
        int id;
        double x, z;
    };
    // Includes avatars and the crate itself, which clear skips by id.
    std::vector<Place> bodies;  // where each is now
    for (size_t id = 0; id < players->bodies.size(); ++id)
        if (players->bodies[id].known) {
            std::array<double, 2> at = predicted(players->bodies[id], now);
            bodies.push_back({(int)id, at[0], at[1]});
        }
    auto body_of = [&](int crate) -> const SharedBody& {
        // A default SharedBody has known == false, so crates never seen are skipped.
        static const SharedBody unknown;
        size_t id = (size_t)(SHARED_FIRST_CRATE + crate);
        return id < players->bodies.size() ? players->bodies[id] : unknown;
    };
    std::vector<int> resting, others;
    for (int i = 0; i < players->crates; ++i) {
        if (players->open.count(SHARED_FIRST_CRATE + i) || !body_of(i).known) continue;
        // A default time_point means the crate was never pushed.
        bool recent = last_push[(size_t)i] != SharedClock::time_point{} &&
                      now - last_push[(size_t)i] < std::chrono::seconds(3);
        (body_of(i).moving() || recent ? others : resting).push_back(i);
    }
    // Shuffled so that the first crate found clear is a random one.
    std::shuffle(resting.begin(), resting.end(), *random);
    auto clear = [&](int i, double angle) {
        const std::array<double, 2> from = predicted(body_of(i), now);
        const double dx = cos(angle), dz = sin(angle);
        // The point kWay ahead must stay 0.6 inside the walls: with half 20, within ±19.4.
        if (std::fabs(from[0] + dx * kWay) > half - 0.6 || std::fabs(from[1] + dz * kWay) > half - 0.6) return false;
        for (const Place& other : bodies) {
            if (other.id == SHARED_FIRST_CRATE + i) continue;
            double ox = other.x - from[0], oz = other.z - from[1];
            if (ox * ox + oz * oz < kRoom * kRoom) return false;
            // along is the distance ahead on the push line, across the distance off it. Pushing
            // along +x, a body at (2, 1) is about 2.24 away, so kRoom passes, but along 2 < 3.5
            // and across 1 < 1.2 block the push.
            double along = ox * dx + oz * dz, across = std::fabs(ox * dz - oz * dx);
            if (along > 0 && along < kWay + 1 && across < kWidth) return false;
        }
        return true;
    };
    std::uniform_real_distribution<double> turn(0, 2 * M_PI);
    for (int i : resting) {
        const double offset = turn(*random);
        // Twelve directions 30 degrees apart, turned by a random offset.
        for (int k = 0; k < 12; ++k)
            if (clear(i, offset + k * M_PI / 6)) return {i, offset + k * M_PI / 6, true};
    }
    if (!resting.empty()) {
        const SharedBody& body = body_of(resting.front());
        // atan2(-z, -x) aims from the crate towards the room's centre at the origin.
        return {resting.front(), std::atan2(-body.z, -body.x), false};
    }
    if (others.empty()) return {};
    // Returns a crate index, which also indexes last_push.
    int i = others[std::uniform_int_distribution<size_t>(0, others.size() - 1)(*random)];
    return {i, turn(*random), false};
}

// server.xc's on_message(player, MESSAGE_PUSH, crate, vx, vz), as raw
// instructions for the output session to run.
bool shared_push(SharedPlayers* players, int session, int crate, float vx, float vz, bool measured) {
    std::vector<uint8_t> message;
    auto emit = [&message](uint8_t opcode, uint64_t operand) { xcasm_emit_instruction(&message, opcode, &operand); };
    // Four 4-byte arguments: the message type, the crate id, and the bit patterns of the two
    // velocity floats.
    for (uint32_t argument : {(uint32_t)MESSAGE_PUSH, (uint32_t)crate, (uint32_t)message_float(vx),
                              (uint32_t)message_float(vz)})
        emit(sized_opcode(OP_ARG, 4), argument);
    emit(OP_NATIVE, (uint64_t)kServerMessage);
    emit(sized_opcode(OP_POP, 8), 15);
    SharedPush push;
    push.crate = crate;
    push.measured = measured;
    push.seen.assign(players->players.size(), 0);
    {
        std::lock_guard<std::mutex> hold(players->lock);
        // The push is registered before the send, so a state that arrives right afterwards finds
        // it in open; a newer push of the same crate replaces the older one in open, and the older
        // one keeps delay_ms -1.
        push.sent = SharedClock::now();
        players->open[crate] = players->pushes.size();
        players->pushes.push_back(push);
    }
    // MSG_NOSIGNAL makes a closed session return an error instead of raising SIGPIPE; a short send
    // also counts as failure.
    return send(session, message.data(), message.size(), MSG_NOSIGNAL) == (ssize_t)message.size();
}
