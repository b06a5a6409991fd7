/*
 * Module writes to the standard output and error are escaped and sent out under the state's output
 * lock, while other handles go straight to fwrite. clib_write appends each write to the stream's
 * carry, emits the escaped part before any unfinished trailing character and keeps that tail;
 * clib_output_finish emits what is left.
 */
#include "world/clib/clib_output.h"

#include <string>

#include "platform/printable.h"
#include "world/clib/clib_file_table.h"
#include "world/clib/clib_state.h"

static bool standard_stream(int32_t handle) {
    return handle == FILE_HANDLE_STDOUT || handle == FILE_HANDLE_STDERR;
}

// The standard slots always hold the host's own streams.
static bool emit(ClibState* state, int32_t handle, const std::string& text) {
    if (text.empty()) return true;
    if (state->output_sink) {
        state->output_sink(state->output_context, handle, text.data(), text.size());
        // A sink's write is always taken as complete.
        return true;
    }
    FILE* stream = handle == FILE_HANDLE_STDOUT ? stdout : stderr;
    return fwrite(text.data(), 1, text.size(), stream) == text.size();
}

size_t clib_write(int32_t handle, FILE* stream, const void* data, size_t size, size_t count) {
    if (!standard_stream(handle)) return fwrite(data, size, count, stream);
    // An empty write appends nothing and reports 0 items, as fwrite does.
    if (size == 0 || count == 0) return 0;
    ClibState* state = clib_state_current();
    LockGuard hold(state->output_lock);
    std::string& carry = state->output_carry[handle - FILE_HANDLE_STDOUT];
    carry.append(static_cast<const char*>(data), size * count);
    size_t kept = printable_unfinished(carry.data(), carry.size());
    std::string text = printable_lines(carry.data(), carry.size() - kept);
    carry.erase(0, carry.size() - kept);
    // Kept-back bytes count as written, so a successful emit reports all count items.
    return emit(state, handle, text) ? count : 0;
}

void clib_output_finish(ClibState* state, int32_t handle) {
    LockGuard hold(state->output_lock);
    for (int32_t h = FILE_HANDLE_STDOUT; h <= FILE_HANDLE_STDERR; ++h) {
        // Handle 0 finishes both standard streams.
        if (handle && handle != h) continue;
        std::string& carry = state->output_carry[h - FILE_HANDLE_STDOUT];
        if (carry.empty()) continue;
        emit(state, h, printable_lines(carry.data(), carry.size()));
        carry.clear();
    }
}
