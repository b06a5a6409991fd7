// The world's life: init_world, request_shutdown, world_cleanup.
#include "world/world.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "net/connection.h"
#include "world/session_state.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "vm/instance.h"
#include "vm/module.h"
#include "vm/native.h"
#include "world/clib/clib.h"
#include "world/collision_queue.h"
#include "world/console.h"
#include "world/entity.h"
#include "world/events.h"
#include "world/locks.h"
#include "world/natives.h"
#include "world/textures.h"
#include "world/world_memory.h"
#include "world/world_state.h"

WorldLocks* g_locks = nullptr;
WorldState* g_world = nullptr;

static WorldServices g_services{};
static std::atomic<bool> g_full_screen_toggle{false};
// Set when world_cleanup gave up waiting for a worker: the world is not freed.
static bool g_workers_left_running = false;

void world_set_services(const WorldServices* services) { g_services = services ? *services : WorldServices{}; }
const WorldServices* world_services() { return &g_services; }

void request_full_screen_toggle() { g_full_screen_toggle.store(true); }
bool take_full_screen_toggle() { return g_full_screen_toggle.exchange(false); }

bool world_exists() { return g_world != nullptr; }

const NativeTable* world_native_table() { return g_world ? &g_world->natives : nullptr; }

// The workers must be told to end before they are waited for.
void world_end() {
    if (!g_world) return;
    if (!shutdown_requested()) request_shutdown();
    world_cleanup();
}

int init_world() {
    clib_seed_random((uint32_t)time(nullptr));
    world_memory_reset();
    connection_init();
    // The registry's reports ("Can't load module %s!") are the user's news.
    module_registry_set_message_sink(console_write);
    g_world = new WorldState;
    natives_build_client_table(&g_world->natives);
    g_locks = new WorldLocks;
    static bool cleanup_registered = false;
    if (!cleanup_registered) {
        cleanup_registered = true;
        atexit(world_end);
    }
    Entity* server;
    {
        LockGuard hold(g_locks->open);
        server = create_entity(nullptr, nullptr, nullptr, -1);
        if (server) {
            entity_replace_text(server, &server->name, "Server");
            LockGuard state(g_locks->state);
            server->mass = 0.0;
        }
    }
    if (!server) {
        console_write("Can't add server entity!");
        return 1;
    }
    server->flags.fetch_or(ENTITY_UNBOUNDED);
    start_event_thread();
    return 0;
}

void request_shutdown() {
    set_shutdown_flag();
    if (g_locks) {
        event_set(&g_locks->event_signal);
        event_set(&g_locks->collision_signal);
        event_set(&g_locks->client_event_signal);
        event_set(&g_locks->transfer_signal);
    }
    stop_all_instances(0);
}

void world_cleanup() {
    if (!g_world || g_workers_left_running) return;
    // A session or transfer thread waiting in a receive or a connect ends
    // when its connection is interrupted; the descriptors are closed once no
    // thread can use them.
    session_interrupt_all();
    if (!worker_wait_all(WORKER_END_TIMEOUT_MS)) {
        // One is stuck where nothing reaches (a name lookup, say). The world
        // stays allocated for it, and the process ends without it.
        g_workers_left_running = true;
        fprintf(stderr, "u3d: %d worker threads did not end; leaving without them\n", worker_count());
        return;
    }
    if (g_session.input.type) connection_close(&g_session.input);
    if (g_session.output.type) connection_close(&g_session.output);

    {
        // No other thread is left; the locks are those a deletion holds.
        LockGuard draw(g_locks->draw);
        LockGuard list(g_locks->entity_list);
        LockGuard pool(g_locks->part_pool);
        for (Entity* entity = g_world->entities; entity;) {
            Entity* next = entity->next;
            release_entity_parts(entity, 0);
            free_entity(entity);
            entity = next;
        }
    }
    free_events();
    free_collision_side();
    for (EntityPart*& chunk : g_world->part_chunks) {
        delete[] chunk;
        chunk = nullptr;
    }
    delete g_world;
    g_world = nullptr;
    world_memory_reset();  // the part pool's chunks are gone too
    free_texture_registry();
    free_module_registry();
    delete g_locks;
    g_locks = nullptr;
    connection_shutdown();
    log_close();
}
