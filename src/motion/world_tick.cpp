// The world-tick thread: every 100 ms of wall-clock time it turns the view,
// counts down the timers and, unless motion is paused, runs the motion step
// and the collision step under the world's locks.
#include "motion/motion.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/clock.h"
#include "platform/threads.h"
#include "world/entity.h"
#include "world/events.h"
#include "world/locks.h"
#include "world/world_state.h"

enum { TICK_MS = 100, TICK_POLL_MS = 10 };

static ViewAngles g_view GUARDED_BY(g_locks->draw){};
// One tick thread at most: each login starts it, and a second one would
// run the world at twice the speed.
static std::atomic<bool> g_tick_running{false};
// Set before the thread starts, read by it only.
static TickObserver g_observer = nullptr;
static void* g_observer_user = nullptr;

void world_tick_set_observer(TickObserver observer, void* user) {
    g_observer = observer;
    g_observer_user = user;
}

ViewAngles* view_angles() { return &g_view; }

// One tick (the thread's body between its waits): the locks in the world
// tick's order.
static void run_tick() REQUIRES(g_locks->tick) {
    LockGuard draw(g_locks->draw);
    if (avatar())
        for (int i = 0; i < 3; ++i)
            if (g_view.rate[i] != 0.0) g_view.angle[i] += g_view.rate[i];
    tick_timers();
    if (g_world->paused.load()) return;
    LockGuard state(g_locks->state);
    LockGuard list(g_locks->entity_list);
    LockGuard pool(g_locks->part_pool);
    motion_step();
    collision_step();
}

static void world_tick_thread(void*) {
    uint32_t tick_start = clock_ms();
    bool first = true;
    while (!shutdown_requested()) {
        // From tick start to tick start on the monotonic clock; a late tick
        // is followed at once, and the ones after it keep their spacing.
        if (!first) {
            for (;;) {
                uint32_t elapsed = clock_ms() - tick_start;
                if (elapsed >= TICK_MS || shutdown_requested()) break;
                sleep_ms(std::min<int>(TICK_POLL_MS, (int)(TICK_MS - elapsed)));
            }
        }
        first = false;
        tick_start = clock_ms();
        LockGuard tick(g_locks->tick);
        if (shutdown_requested()) break;
        auto started = std::chrono::steady_clock::now();
        run_tick();
        if (g_observer)
            g_observer(g_observer_user,
                       std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    g_tick_running.store(false);
    worker_exit();
}

int start_world_tick() {
    if (g_tick_running.exchange(true)) return 1;
    if (worker_start(world_tick_thread, nullptr)) return 1;
    g_tick_running.store(false);
    return 0;
}
