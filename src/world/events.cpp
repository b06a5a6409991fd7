// The two event FIFOs and their worker threads, pending events and timers.
#include "world/events.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "world/session_state.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/threads.h"
#include "vm/instance.h"
#include "vm/module.h"
#include "world/clib/clib.h"
#include "world/console.h"
#include "world/entity.h"
#include "world/locks.h"
#include "world/run_context.h"
#include "world/world.h"

struct QueuedEvent {
    Entity* entity;  // the addressee (not used by the worker)
    Module* moduleImage;
    int32_t type;
    int32_t entityId;
    int32_t a, b;
};

struct ClientEvent {
    int32_t type;
    int32_t a, b, c;
    bool hasText1, hasText2;
    std::string text1, text2;
};

struct Timer {
    Entity* entity;
    int32_t ticks;  // world ticks left
    int32_t type;
    int32_t a;
    bool fire;      // post an event on expiry
};

struct ClientTimer {
    uint32_t due_ms;  // on the monotonic clock
    int32_t type;
    int32_t a;
};

// The longest client timer, about 11 days, keeps its due time within half
// the range of the 32-bit clock (farther would look past).
enum { CLIENT_TICK_MS = 100, CLIENT_TIMER_MAX_TICKS = 10000000 };

static std::deque<QueuedEvent> g_queued_events GUARDED_BY(g_locks->event_queue);
static std::deque<ClientEvent> g_client_events GUARDED_BY(g_locks->client_event_queue);
static std::vector<Timer> g_timers GUARDED_BY(g_locks->timer);  // the newest last
// In order of adding.
static std::vector<ClientTimer> g_client_timers GUARDED_BY(g_locks->client_event_queue);
static std::atomic<Module*> g_client_module{nullptr};
static std::atomic<int32_t> g_event_memory_size{EVENT_MEMORY_SIZE};

void set_event_memory_size(int32_t bytes) { g_event_memory_size.store(bytes); }

void set_client_module(Module* module) { g_client_module.store(module); }
Module* client_module() { return g_client_module.load(); }

// --- posting ----------------------------------------------------------------

static int enqueue(Entity* entity, Module* module, int32_t type, int32_t a, int32_t b) {
    {
        LockGuard hold(g_locks->event_queue);
        if (g_queued_events.size() >= EVENT_QUEUE_LIMIT) return 1;
        try {
            g_queued_events.push_back(QueuedEvent{entity, module, type, entity->id, a, b});
        } catch (const std::bad_alloc&) {
            return 1;
        }
    }
    event_set(&g_locks->event_signal);
    return 0;
}

// The entity's own module, if it has arrived.
static Module* loaded_module(const Entity* entity) {
    return entity->module ? entity->module->module.load() : nullptr;
}

int queue_event(Entity* entity, int32_t type, int32_t a, int32_t b) {
    Module* module = loaded_module(entity);
    if (!module) return 1;
    return enqueue(entity, module, type, a, b);
}

int queue_event_with_module(Entity* entity, Module* module, int32_t type, int32_t a, int32_t b) {
    if (!loaded_module(entity) || !module) return 1;
    return enqueue(entity, module, type, a, b);
}

int queue_event_by_module(Entity* entity, const char* module_name, int32_t type, int32_t a, int32_t b) {
    ModuleEntry* entry = lookup_module(module_name, entity, true);
    Module* module = entry ? entry->module.load() : nullptr;
    if (!module) return 1;
    return enqueue(entity, module, type, a, b);
}

int post_client_event(int32_t type, int32_t a, int32_t b, int32_t c, const char* text1,
                      const char* text2) {
    {
        LockGuard hold(g_locks->client_event_queue);
        if (g_client_events.size() >= EVENT_QUEUE_LIMIT) return 1;
        try {
            g_client_events.push_back(ClientEvent{type, a, b, c, text1 != nullptr, text2 != nullptr,
                                                  text1 ? text1 : "", text2 ? text2 : ""});
        } catch (const std::bad_alloc&) {
            return 1;
        }
    }
    event_set(&g_locks->client_event_signal);
    return 0;
}

int post_to_entity(Entity* entity, int32_t type, int32_t a) {
    ModuleEntry* entry = entity->module;
    if (entry && !entry->module.load() && !(entry->flags.load() & MODULE_ENTRY_FAILED)) {
        LockGuard hold(g_locks->entity_list);
        if (entity->pendingEvents.size() >= PENDING_EVENTS_PER_ENTITY_LIMIT) return 1;
        if (!entity_grow(entity, entity->pendingEvents, 1)) return 1;
        entity->pendingEvents.push_back(PendingEvent{type, a});
        return 0;
    }
    return queue_event(entity, type, a, 0);
}

// --- the worker threads -----------------------------------------------------

static bool take_queued(QueuedEvent* event) {
    LockGuard hold(g_locks->event_queue);
    if (g_queued_events.empty()) return false;
    *event = g_queued_events.front();
    g_queued_events.pop_front();
    return true;
}

static bool take_client(ClientEvent* event) {
    LockGuard hold(g_locks->client_event_queue);
    if (g_client_events.empty()) return false;
    *event = std::move(g_client_events.front());
    g_client_events.pop_front();
    return true;
}

// One event run: its four values widened as signed, a fresh instance with
// the context, then the context ended. The run's code, or -1 when no run
// could be started.
static int run_event(Module* module, RunContext* context, Connection* connection,
                     const int32_t values[4]) {
    uint64_t arguments[4];
    for (int i = 0; i < 4; ++i) arguments[i] = (uint64_t)(int64_t)values[i];
    bool ran = context && run_module(module, world_native_table(), g_event_memory_size.load(),
                                     context, connection, connection, connection, 4, arguments);
    int code = ran ? get_last_error() : -1;
    end_run(context);
    return code;
}

// A run that can't be started (no memory) is reported and the worker goes
// on with the next event: one failed allocation must not end all events.
static void run_queued(const QueuedEvent& event) {
    const int32_t values[4] = {event.type, event.entityId, event.a, event.b};
    int code = run_event(event.moduleImage, new_run_context(event.moduleImage), nullptr, values);
    if (code < 0)
        console_printf("Can't run queued event %d (%d, %d, %d)", event.type, event.entityId, event.a,
                       event.b);
    else if (code != 0)
        console_printf("Queued event %d for entity #%d exited with error code %d", event.type,
                       event.entityId, code);
}

static void queued_event_thread(void*) {
    clib_seed_random(1);
    while (!shutdown_requested()) {
        event_wait(&g_locks->event_signal);
        if (shutdown_requested()) break;
        QueuedEvent event;
        while (take_queued(&event)) run_queued(event);
    }
    worker_exit();
}

static void run_client(const ClientEvent& event) {
    Module* module = g_client_module.load();
    RunContext* context = new_run_context(module);
    if (context) {
        context->eventText1 = event.hasText1 ? event.text1.c_str() : nullptr;
        context->eventText2 = event.hasText2 ? event.text2.c_str() : nullptr;
    }
    // Once logged in, what a client event forwards goes to the server.
    Connection* output = g_session.logged_in.load() ? &g_session.output : nullptr;
    const int32_t values[4] = {event.type, event.a, event.b, event.c};
    int code = run_event(module, context, output, values);
    if (code < 0)
        console_printf("Can't run client event %d (%d, %d, %d)", event.type, event.a, event.b,
                       event.c);
    else if (code != 0)
        console_printf("Queued event %d for entity #%d exited with error code %d", event.type,
                       event.a, code);
}

// Posts the client timers that are due, in the order they were added; the
// milliseconds until the next one, or -1 when none is left.
static int post_due_client_timers() {
    std::vector<ClientTimer> due;
    int wait = -1;
    {
        LockGuard hold(g_locks->client_event_queue);
        uint32_t now = clock_ms();
        std::vector<ClientTimer> kept;
        for (const ClientTimer& timer : g_client_timers) {
            // Due once the clock has passed the due millisecond: it counts
            // whole milliseconds, so the one it showed when the timer was
            // set had begun earlier, and the timer would come early.
            int32_t left = (int32_t)(timer.due_ms - now) + 1;
            if (left <= 0) {
                due.push_back(timer);
            } else {
                kept.push_back(timer);
                if (wait < 0 || left < wait) wait = left;
            }
        }
        g_client_timers.swap(kept);
    }
    for (const ClientTimer& timer : due) post_client_event(timer.type, timer.a, 0, 0, nullptr, nullptr);
    return wait;
}

static void client_event_thread(void*) {
    clib_seed_random(1);
    while (!shutdown_requested()) {
        // A posted timer sets the signal: the wait then ends at once.
        int wait = post_due_client_timers();
        if (wait < 0)
            event_wait(&g_locks->client_event_signal);
        else
            event_wait_ms(&g_locks->client_event_signal, wait);
        ClientEvent event;
        while (take_client(&event)) run_client(event);
    }
    log_printf("end cevent\n");
    worker_exit();
}

int start_event_thread() { return worker_start(queued_event_thread, nullptr); }
int start_client_event_thread() { return worker_start(client_event_thread, nullptr); }

// --- timers -------------------------------------------------------------------

int add_timer(Entity* entity, int32_t ticks, int32_t type, int32_t a, bool fire) {
    LockGuard hold(g_locks->timer);
    if (g_timers.size() >= TIMER_LIMIT) return 1;
    try {
        g_timers.push_back(Timer{entity, ticks, type, a, fire});
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return 0;
}

void tick_timers() {
    LockGuard hold(g_locks->timer);
    std::vector<Timer> kept;
    kept.reserve(g_timers.size());
    // Newest first, as the list has always been walked.
    for (size_t i = g_timers.size(); i-- > 0;) {
        Timer& timer = g_timers[i];
        if (--timer.ticks > 0)
            kept.push_back(timer);
        else if (timer.fire)
            queue_event(timer.entity, timer.type, timer.a, 0);
    }
    g_timers.assign(kept.rbegin(), kept.rend());
}

size_t timer_count() {
    LockGuard hold(g_locks->timer);
    return g_timers.size();
}

int add_client_timer(int32_t ticks, int32_t type, int32_t a) {
    {
        LockGuard hold(g_locks->client_event_queue);
        if (g_client_timers.size() >= TIMER_LIMIT) return 1;
        uint32_t delay = (uint32_t)std::clamp<int32_t>(ticks, 1, CLIENT_TIMER_MAX_TICKS) * CLIENT_TICK_MS;
        try {
            g_client_timers.push_back(ClientTimer{clock_ms() + delay, type, a});
        } catch (const std::bad_alloc&) {
            return 1;
        }
    }
    // The client-event thread works out its wait again.
    event_set(&g_locks->client_event_signal);
    return 0;
}

size_t client_timer_count() {
    LockGuard hold(g_locks->client_event_queue);
    return g_client_timers.size();
}

void remove_entity_timers(Entity* entity) {
    LockGuard hold(g_locks->timer);
    std::vector<Timer> kept;
    for (const Timer& timer : g_timers)
        if (timer.entity != entity) kept.push_back(timer);
    g_timers.swap(kept);
}

void free_events() {
    {
        LockGuard hold(g_locks->event_queue);
        std::deque<QueuedEvent>().swap(g_queued_events);
    }
    {
        LockGuard hold(g_locks->client_event_queue);
        std::deque<ClientEvent>().swap(g_client_events);
        std::vector<ClientTimer>().swap(g_client_timers);
    }
    LockGuard hold(g_locks->timer);
    std::vector<Timer>().swap(g_timers);
}
