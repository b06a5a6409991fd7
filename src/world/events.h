// Event delivery. Module code runs only to answer an event, each in a fresh
// instance on one of two worker threads:
// - queued events, addressed to an entity and run in its module (or one the
//   sender names), on the queued-event thread;
// - client events, run in the client module ("client.xc"), on the
//   client-event thread.
// Each kind is a FIFO with its own lock and signal; events of one kind run
// one after the other, in posting order. Timers post queued events from the
// world tick.
#pragma once

#include <cstddef>
#include <cstdint>

struct Entity;
struct Module;

// Event runs get this much memory; benchmarks may give them more.
enum { EVENT_MEMORY_SIZE = 10240 };
void set_event_memory_size(int32_t bytes);
// Each FIFO holds at most this many waiting events, and the timer list this
// many timers; past it a post is dropped (result 1).
enum { EVENT_QUEUE_LIMIT = 65536, TIMER_LIMIT = 65536 };

// The client event types the client posts.
enum ClientEventType {
    CLIENT_EVENT_STEER = 1,    // a = 11 turning, 19 moving
    CLIENT_EVENT_LINE = 4,     // text1 = a line entered in the console
    CLIENT_EVENT_PICK = 5,     // a = entity id, b = part number
    CLIENT_EVENT_START = 6,    // start-up done
    CLIENT_EVENT_OUTPUT = 7,   // the session's output connection logged in
    CLIENT_EVENT_NO_LOGIN = 8, // the input session ended without logging in: a = why
};
// Why the input session did not log in (client event 8's a): so that a
// client module can try again when there was no server, and not when the
// server said no.
enum LoginFailure {
    LOGIN_FAILED_CONNECT = 1,  // no connection could be made (no server there)
    LOGIN_FAILED_REFUSED = 2,  // the server refused the user name or password
    LOGIN_FAILED_BROKEN = 3,   // the connection broke during the login
};

// 0 queued, 1 dropped (no module loaded for the entity, or the queue full).
// queue_event runs it in the entity's module; queue_event_with_module in the
// given one (dropped all the same when the entity's own is not loaded);
// queue_event_by_module in the module of that name, loaded from disk if
// need be.
int queue_event(Entity* entity, int32_t type, int32_t a, int32_t b);
int queue_event_with_module(Entity* entity, Module* module, int32_t type, int32_t a, int32_t b);
int queue_event_by_module(Entity* entity, const char* module_name, int32_t type, int32_t a, int32_t b);
// Texts may be none; they are copied. 0 posted, 1 dropped (queue full).
int post_client_event(int32_t type, int32_t a, int32_t b, int32_t c, const char* text1,
                      const char* text2);
// An event for an entity whose module is still being fetched waits in the
// entity until it is activated; otherwise it is queued. 0, or 1 if dropped.
int post_to_entity(Entity* entity, int32_t type, int32_t a);

// The client module the client-event thread runs events in.
void set_client_module(Module* module);
Module* client_module();

// The two worker threads (each raises the worker count first). 1 started.
int start_event_thread();
int start_client_event_thread();

// Timers count world ticks. add_timer: 0, or 1 when the list is full.
int add_timer(Entity* entity, int32_t ticks, int32_t type, int32_t a, bool fire);
void tick_timers();
size_t timer_count();
// A client timer: client event `type` (a, 0, 0) after `ticks` ticks of
// 100 ms (at least one), counted by the client-event thread's own clock, so
// that the client module can wait before anything is logged in (the world
// tick starts with the login). 0, or 1 when the list is full.
int add_client_timer(int32_t ticks, int32_t type, int32_t a);
size_t client_timer_count();
void remove_entity_timers(Entity* entity);

// Frees what is still queued and every timer (the cleanup at exit).
void free_events();
