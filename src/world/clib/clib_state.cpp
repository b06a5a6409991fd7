/*
 * Keeps the C library state that natives read through clib_state_current: a single process-wide
 * state, built on first use with the process's file table and quota, or session states, each with
 * its own quota and file table, bound per thread with clib_state_enter. Release flushes a
 * session's held-back output before closing its streams and freeing it.
 */
#include "world/clib/clib_state.h"

#include <unistd.h>

#include <cstdlib>
#include <new>

#include "platform/write_quota.h"
#include "world/clib/clib_file_table.h"
#include "world/clib/clib_output.h"

// Null means this thread uses the process's state.
static thread_local ClibState* t_state = nullptr;
static std::atomic<uint32_t> g_states_made{0};

// An unfinished character a module left on the standard streams is shown
// (escaped) rather than lost.
static void finish_process_output() { clib_output_finish(clib_state_process(), 0); }

static ClibState* make_process_state() {
    static ClibState state;
    // Runs once, because the function-local static in clib_state_process calls this only on first
    // use.
    atexit(finish_process_output);
    state.files = file_table_process();
    state.quota = write_quota_process();
    state.temp_tag = (uint32_t)getpid() & 0xFFFFu;
    return &state;
}

ClibState* clib_state_process() {
    static ClibState* state = make_process_state();
    return state;
}

ClibState* clib_state_current() { return t_state ? t_state : clib_state_process(); }

ClibState* clib_state_enter(ClibState* state) {
    ClibState* previous = t_state;
    t_state = state;
    return previous;
}

ClibState* clib_state_create(const ClibLimits& limits) {
    ClibState* state = new (std::nothrow) ClibState;
    if (!state) return nullptr;
    state->owned_quota = new (std::nothrow) WriteQuota;
    if (state->owned_quota) {
        write_quota_set(state->owned_quota, limits.file_limit, limits.write_limit);
        state->files = file_table_create(limits.stream_slots, state->owned_quota);
    }
    // Also catches a failed quota allocation, since files then stays null; deleting a null quota
    // does nothing.
    if (!state->files) {
        delete state->owned_quota;
        delete state;
        return nullptr;
    }
    state->quota = state->owned_quota;
    state->own_random = true;
    // Each state's names differ from the process's and from every other
    // state's made since (the first 65,535 of them).
    uint32_t serial = g_states_made.fetch_add(1) + 1;
    state->temp_tag = ((uint32_t)getpid() + serial) & 0xFFFFu;
    return state;
}

void clib_state_release(ClibState* state) {
    // The process's state, like null, is never freed.
    if (!state || state == clib_state_process()) return;
    // Only this thread's binding can be cleared here.
    if (t_state == state) t_state = nullptr;
    clib_output_finish(state, 0);
    file_table_free(state->files);
    delete state->owned_quota;
    delete state;
}
