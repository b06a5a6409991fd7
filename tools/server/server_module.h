// The world's server module, server.xc: loaded when the server starts, and
// run in a fresh instance for each message a player's client sends it
// (natives server_message and server_send), on that player's session
// thread, within the session's limits.
#pragma once

#include <cstdint>
#include <string>

struct NativeTable;
struct ServerRun;

// The messages the server itself sends to on_message (a client's are 0 and
// up): a player's input session has logged in, or has ended.
enum { SERVER_MESSAGE_JOINED = -1, SERVER_MESSAGE_LEFT = -2 };

// What bounds one message's run, as the session's own code is bounded.
struct ServerModuleLimits {
    double cpu_share;  // of one core, counted in the session thread's time
    uint64_t steps;    // instructions in all
};

// Loads WORLD/server.xc when there is one, for the messages that follow,
// which call `natives` (kept, not copied), in place of the one loaded
// before (while no message runs). One that does not load is logged and left
// out: the server runs without it. It stays loaded until the process ends
// (a session thread may still run it).
void server_module_load(const std::string& world, const NativeTable* natives,
                        const ServerModuleLimits& limits);

// Runs on_message(session id, type, a, b, c) for the session whose run is
// `session`, on this thread, with `text` as the message's text (none: the
// message has none): the run's error code (0 when it ended normally), 1 when
// the world has no server.xc. A failing run is logged and ends this message
// only.
int server_module_message(const ServerRun& session, int32_t type, int32_t a, int32_t b, int32_t c,
                          const std::string* text = nullptr);
