// What the C library natives keep between calls, for one world of module
// code: the file table, the disk quota, the random generator (when it is not
// kept per thread) and the tmpnam names.
//
// The client is one world: its runs share the process's state, as they share
// its entities. A server that runs several players' code gives each session
// a state of its own, so that no player sees or fills another's streams, and
// releases it (closing its streams) when the session ends.
//
// A run's natives, module functions called back from natives included, all
// run on the thread that runs the instance (run_module), so the state is
// bound to that thread for the run. strtok's position and the exit handlers
// need no place here: they belong to the instance (user slot 1 and its
// exit_offsets) and end with it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/sync.h"

struct FileTable;
struct WriteQuota;

// Where module writes to the standard output (handle 2) and error (3) go
// once escaped (clib_output.h): `text` is printable, line breaks and tabs
// kept. Called under the state's output lock, one call at a time.
typedef void (*ClibOutputSink)(void* context, int32_t handle, const char* text, size_t length);

struct ClibState {
    FileTable* files = nullptr;
    WriteQuota* quota = nullptr;        // the process's, or owned_quota
    WriteQuota* owned_quota = nullptr;
    // The client keeps rand's state per thread, as the host library did;
    // a session keeps its own here, starting from C's seed 1.
    bool own_random = false;
    std::atomic<uint32_t> random{1};
    // tmpnam names: "u3d", 4 hex digits of the tag, 6 of the counter.
    uint32_t temp_tag = 0;
    std::atomic<uint32_t> temp_counter{0};
    // The standard output and error: none writes to the host's streams (the
    // client, the tools); a server sets one per session to keep players'
    // text apart from its own log lines.
    ClibOutputSink output_sink = nullptr;
    void* output_context = nullptr;
    // A leaf but for the sink's own lock (u3d-server's log lock).
    Mutex output_lock;
    std::string output_carry[2] GUARDED_BY(output_lock);  // an unfinished UTF-8 character of each
};

struct ClibLimits {
    int64_t file_limit;    // bytes per file module code writes
    int64_t write_limit;   // bytes module code may add to files in all
    int32_t stream_slots;  // file table slots, the standard streams' four included
};

// A state of its own (a server's session): an empty file table whose
// standard input is empty, its own quota. None when out of memory.
ClibState* clib_state_create(const ClibLimits& limits);
// Writes out what its standard streams still hold back (to its sink), closes
// every stream the state's runs left open and frees it.
void clib_state_release(ClibState* state);

// The process's state (the client's and the tools').
ClibState* clib_state_process();
// The state of this thread's runs: the one entered last, else the process's.
ClibState* clib_state_current();
// Binds a state to this thread for the runs that follow (none: the
// process's again); the one bound before.
ClibState* clib_state_enter(ClibState* state);
