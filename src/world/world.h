// The world model's life: the standard initialisation that creates the
// world, the shutdown request that stops every thread and all module code,
// and the cleanup at exit. Together with entity.h, events.h, console.h and
// textures.h this is what the other subsystems use of the world.
#pragma once

#include <cstdint>

struct Entity;
struct Module;
struct NativeTable;
struct TextureEntry;

// Initialises the socket layer, builds the world's native table, creates
// the locks and signals, the server entity (id 0, "Server", mass 0,
// unbounded) and the queued-event thread, and registers world_cleanup to
// run at exit. 0 on success; 1 after "Can't add server entity!".
int init_world();
// Closes the session connections, waits until every worker thread has
// ended (the shutdown must have been requested), then frees the world, the
// module registry and the texture registry and closes the log. The wait
// blocks for at most WORKER_END_TIMEOUT_MS: a worker still running then
// keeps the world allocated, and the cleanup leaves without freeing it.
// Safe to call more than once.
void world_cleanup();
enum { WORKER_END_TIMEOUT_MS = 5000 };
bool world_exists();
// The client's native table, which every run the client starts uses; none
// while no world exists.
const NativeTable* world_native_table();
// The shutdown request, if none was made, then world_cleanup: when it
// returns no worker thread runs. What runs at exit; safe to call more than
// once.
void world_end();

// Sets the shutdown flag, wakes the four waiting workers and stops every
// running instance: no module code runs again in the process.
void request_shutdown();

// What the world asks of the server session and the window, which sit above
// it; each hook may be none (then natives 203 and 207 refuse with 1).
struct WorldServices {
    // Native 203 has stored host, user name and password.
    void (*start_input_session)();
    // Native 207 has set the avatar: the output session, then the transfer.
    void (*start_output_session)();
    void (*start_file_transfer)();
    // Native 225: fetch a plain file; when it is there, `event` is queued for
    // the entity (identified by id and serial) in `module`. 0 queued, 1 refused.
    int (*queue_file)(const char* name, int32_t entity_id, uint64_t entity_serial, Module* module,
                      int32_t event, int32_t a, int32_t b);
};
void world_set_services(const WorldServices* services);
const WorldServices* world_services();

// Native 209 asks for the display mode to change; the main thread, which
// owns the window, takes the request on its next pass.
void request_full_screen_toggle();
bool take_full_screen_toggle();
