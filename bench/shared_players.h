// The players of the shared-world bench, at the protocol's level: each logs
// in an input session and frames all that the server streams as the
// client's stream reader does (tests/tools/stream_watch.h), without running
// it; one thread reads every player's session. One more user pushes crates
// through an output session, and each push is followed until every player
// has been sent its crate's state.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tools/stream_watch.h"

using SharedClock = std::chrono::steady_clock;

struct SharedPlayer {
    int index = 0;
    int fd = -1;
    StreamWatch watch;  // the reader thread's, as what follows but the atomics
    std::atomic<uint64_t> bytes{0};
    std::atomic<bool> gone{false};  // the server ended the session
    int crates_created = 0;
    std::vector<uint8_t> crate_placed;  // by crate: a state of it came
    std::atomic<int> crates_placed{0};
};

// What the first player was last told of an entity that moves (a crate, an
// avatar).
struct SharedBody {
    bool known = false;
    float x = 0, z = 0, vx = 0, vz = 0;  // units, units a tick
    SharedClock::time_point when;
    bool moving() const { return vx != 0 || vz != 0; }
};

// A push and who has been sent its crate's state since.
struct SharedPush {
    int crate = 0;  // its id
    bool measured = false;
    SharedClock::time_point sent;
    std::vector<uint8_t> seen;  // by player
    int count = 0;
    double delay_ms = -1;  // to the last player; -1 while someone has not seen it
};

struct SharedPlayers {
    int crates = 0;
    // Made before the reader starts, never changed while it runs.
    std::vector<std::unique_ptr<SharedPlayer>> players;
    std::mutex lock;  // guards what follows
    std::vector<SharedPush> pushes;
    std::unordered_map<int, size_t> open;  // crate id -> its push not yet seen by all
    std::vector<SharedBody> bodies;        // by id
    int poller = -1;
    std::atomic<bool> running{false};
    std::thread reader;
};

// Makes the players (not logged in yet) and starts the reader.
void shared_players_start(SharedPlayers* players, int count, int crates);
// Logs the player in as player<index + 1> and reads its session from now on.
bool shared_player_join(SharedPlayers* players, SharedPlayer* player, int port);
// Stops the reader and closes the sessions.
void shared_players_stop(SharedPlayers* players);
// Every player has been sent every crate's state.
bool shared_players_placed(SharedPlayers* players);
// The bytes each player has received.
std::vector<uint64_t> shared_players_bytes(SharedPlayers* players);

// The seconds until a player who logs in has been sent every crate's state,
// at most `limit`; -1 when that did not happen. The player then leaves.
double shared_wait_for_world(int port, int crates, double limit);

struct SharedAim {
    int crate = -1;  // by index, -1 for none
    double angle = 0;
    bool measured = false;  // its delay counts
};

// The next push. `last_push` is when each crate was last pushed; `half`
// the room's half width.
SharedAim shared_choose_push(SharedPlayers* players, const std::vector<SharedClock::time_point>& last_push,
                             double half, std::mt19937* random);

// Sends server.xc the push of a crate (its id) on the output session, after
// noting it: false when the session is gone.
bool shared_push(SharedPlayers* players, int session, int crate, float vx, float vz, bool measured);
