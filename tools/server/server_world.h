// The server's own world: the same world model, natives, events and tick as
// a client's (no window, no GL). The start-up stream runs in it, the
// world's entity modules are loaded from the world directory and run there,
// and after every tick each player is sent what changed (world_updates.h).
#pragma once

#include <cstdint>
#include <vector>

#include "world_updates.h"

// Starts the world: runs the assembled start-up stream in it (none: an
// empty world), starts its threads and its tick. 0 on success; 1, logged,
// when it cannot.
int server_world_start(const std::vector<uint8_t>& startup);
// Stops every thread of the world and frees it; no module code runs after.
void server_world_stop();

// What the world held right after the start-up stream ran: a player who
// logs in gets that stream, and the ticks then tell them what differs.
const WorldImage& server_world_startup_image();

struct ServerWorldStatus {
    int entities = 0;        // at the last tick, the server entity left out
    double last_tick_ms = 0;  // the tick and its updates
    double max_tick_ms = 0;   // the longest since the last status taken
};
// The figures, and starts a new period for max_tick_ms.
ServerWorldStatus server_world_status();
