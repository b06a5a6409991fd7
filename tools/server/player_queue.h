// A player's outgoing bytes: whoever has something for the player (the
// world's updates after each tick, the server module's sends) appends it
// here without waiting, and the player's own writer thread sends it. A
// player who reads slowly or not at all therefore holds up no one: what
// waits for them is bounded, and past the bound they are disconnected.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <thread>
#include <vector>

#include "net/connection.h"
#include "platform/sync.h"

enum { PLAYER_QUEUE_LIMIT_DEFAULT = 4 * 1024 * 1024 };

struct PlayerQueue {
    Connection* connection = nullptr;  // the player's input session
    size_t limit = PLAYER_QUEUE_LIMIT_DEFAULT;
    Mutex lock;
    std::condition_variable changed;
    std::vector<uint8_t> waiting GUARDED_BY(lock);  // appended, not yet taken by the writer
    bool open GUARDED_BY(lock) = true;
    bool overflowed GUARDED_BY(lock) = false;
    std::atomic<uint64_t>* total = nullptr;  // counts the bytes the connection took, for all players
    std::thread writer;
};

// Starts the writer for `connection`, which must outlive player_queue_stop;
// what it sends is counted in `total` too (may be none).
void player_queue_start(PlayerQueue* queue, Connection* connection, size_t limit,
                        std::atomic<uint64_t>* total);
// Appends bytes: true when queued. False once the queue is closed, or when
// they would take it over its limit: then it closes, the connection is
// interrupted (the session sees its player go) and overflowed is set.
bool player_queue_append(PlayerQueue* queue, const uint8_t* bytes, size_t length);
// Closes the queue (what waits is dropped) and waits for the writer.
void player_queue_stop(PlayerQueue* queue);
bool player_queue_overflowed(PlayerQueue* queue);
