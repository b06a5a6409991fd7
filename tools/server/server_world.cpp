#include "server_world.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include "motion/motion.h"
#include "platform/last_error.h"
#include "server.h"
#include "session/session.h"
#include "vm/instance.h"
#include "vm/module.h"
#include "world/collision_queue.h"
#include "world/console.h"
#include "world/locks.h"
#include "world/run_context.h"
#include "world/world.h"

namespace {

WorldImage g_startup_image;  // written before the tick starts, read-only after
// The tick thread's own.
WorldImage g_image;
UpdateEncoder g_encoder;
std::vector<uint8_t> g_out;

Mutex g_status_lock;
ServerWorldStatus g_status GUARDED_BY(g_status_lock);

// What the world's modules print on the Console goes to the server's log.
void console_to_log(const char* line, void*) { server_log("world: %s", line); }

// A module an entity names is read from the world directory at once (the
// server has every file a player downloads).
int load_module_at_once(Entity*, ModuleEntry* entry, const char* name) {
    Module* module = module_read_confined(name);
    if (!module) {
        server_log("world: module %s does not load (error %d)", name, get_last_error());
        entry->flags.fetch_or(MODULE_ENTRY_FAILED);
        return 1;
    }
    Module* none = nullptr;
    if (!entry->module.compare_exchange_strong(none, module)) module_free(module);
    return 0;
}

// The world has no sessions of its own: a start-up stream's avatar_connect
// only names the world's avatar, which every client keeps for itself.
void no_session() {}
const WorldServices kServices = {nullptr, no_session, no_session, nullptr};

void capture() {
    LockGuard state(g_locks->state);
    LockGuard list(g_locks->entity_list);
    world_image_capture(&g_image);
}

// After every tick: what each player needs, appended to its queue.
void after_tick(void*, double tick_seconds) {
    auto started = std::chrono::steady_clock::now();
    capture();
    ++g_image.tick;
    update_encoder_reset(&g_encoder, &g_image);
    for (const std::shared_ptr<PlayerSession>& player : players_listed()) {
        player->view.own_avatar = player->avatar.load();
        g_out.clear();
        player_updates(&g_encoder, &player->view, &g_out);
        player_queue_append(&player->queue, g_out.data(), g_out.size());
    }
    double updates = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double ms = (tick_seconds + updates) * 1000.0;
    LockGuard hold(g_status_lock);
    g_status.entities = (int)g_image.entities.size();
    g_status.last_tick_ms = ms;
    if (ms > g_status.max_tick_ms) g_status.max_tick_ms = ms;
}

void run_startup(const std::vector<uint8_t>& startup) {
    if (startup.empty()) return;
    // The stream's instructions as the code of a module without data, run
    // with the memory a client's input session gives it.
    std::vector<uint8_t> file(4, 0);
    file.insert(file.end(), startup.begin(), startup.end());
    Module* module = module_from_bytes(file.data(), file.size());
    RunContext* context = module ? new_run_context(nullptr) : nullptr;
    int code = -1;
    if (context && run_module(module, world_native_table(), SESSION_MEMORY_SIZE, context, nullptr, nullptr,
                              nullptr, 0, nullptr))
        code = get_last_error();
    if (context) end_run(context);
    module_free(module);
    if (code != 0) server_log("world: the start-up stream stopped with error %d", code);
}

}  // namespace

int server_world_start(const std::vector<uint8_t>& startup) {
    console_set_sink(console_to_log, nullptr);
    module_registry_set_download_request(load_module_at_once);
    module_registry_set_message_sink([](const char* text) { server_log("world: %s", text); });
    if (init_world() != 0) {
        server_log("world: cannot start it");
        return 1;
    }
    world_set_services(&kServices);
    start_collision_thread();
    run_startup(startup);
    capture();
    g_startup_image = g_image;
    world_tick_set_observer(after_tick, nullptr);
    start_world_tick();
    server_log("world: %zu entities after the start-up stream", g_startup_image.entities.size());
    return 0;
}

void server_world_stop() {
    if (!world_exists()) return;
    world_end();
}

const WorldImage& server_world_startup_image() { return g_startup_image; }

ServerWorldStatus server_world_status() {
    LockGuard hold(g_status_lock);
    ServerWorldStatus status = g_status;
    g_status.max_tick_ms = 0;
    return status;
}
