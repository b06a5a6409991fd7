// What the harnesses that run module code share: quiet standard streams, a
// private client directory, the client's native table with the fuzzer's
// bounds, and a run observer that ends a run after a number of steps.
//
// Module code may loop forever, so the harnesses cannot run modules exactly
// as the client does: each input gets a budget of steps, shared with the
// module functions that natives call back (qsort, bsearch).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/client_dir.h"
#include "platform/write_quota.h"
#include "vm/instance.h"
#include "vm/native.h"
#include "world/clib/clib.h"
#include "world/clib/clib_file_table.h"
#include "world/native_list.h"
#include "world/natives.h"

namespace fuzz {

// Instructions one input may run, nested calls included.
enum : uint64_t { kRunSteps = 20000 };
// Small disk limits: a module cannot fill the disk between two cleanings.
enum : int64_t { kFileLimit = 64 * 1024, kTotalLimit = 256 * 1024 };

inline uint64_t g_steps_left = 0;
inline std::string g_directory;
// The harness's natives, built once before the first input runs.
inline NativeTable g_natives;

// Module reads get nothing and module prints go nowhere; libFuzzer writes
// to standard error, which stays.
inline void quiet_standard_streams() {
    fflush(stdout);
    int null = open("/dev/null", O_RDWR);
    if (null < 0) abort();
    dup2(null, 0);
    dup2(null, 1);
    close(null);
}

// Modules cannot make directories, so removing the files empties it.
inline void clear_directory() {
    DIR* dir = opendir(g_directory.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            unlinkat(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
}

inline void remove_directory() {
    file_table_close_all();
    clear_directory();
    rmdir(g_directory.c_str());
}

// A fresh directory under $TMPDIR (or /tmp) becomes the client directory,
// so that files named by modules land there; removed at exit.
inline void use_private_client_directory() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/u3d-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        perror("mkdtemp");
        abort();
    }
    g_directory = pattern;
    client_directory_set((g_directory + "/").c_str());
    atexit(remove_directory);
}

// Every native runs as in the client, but the module code it calls back
// gets only what is left of the input's steps.
template <Native F>
uint64_t bounded(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    // A native called from a nested function shares that function's budget.
    if (instance->nesting_depth > 0) return F(instance, argument_count, arguments);
    instance->nested_steps_left = g_steps_left;
    uint64_t result = F(instance, argument_count, arguments);
    g_steps_left = instance->nested_steps_left;
    return result;
}

// The client's table, index for index (natives.cpp expands the same list).
inline void build_bounded_natives(NativeTable* table) {
    file_table_init();
#define FUZZ_ADD(index, name, function, prototype, arguments, result) \
    native_table_add(table, bounded<function>);
    U3D_NATIVE_LIST(FUZZ_ADD)
#undef FUZZ_ADD
}

// Ends the run, past the budget, the way a stack that cannot grow ends it
// (run_module catches std::bad_alloc and destroys the instance). Before
// that, the pause every 1000 steps is skipped: it shares the processor with
// the client's other threads, and here it would only slow the fuzzer.
inline void count_step(const Instance* instance, CodePosition, const uint8_t*, void*) {
    if (g_steps_left == 0) throw std::bad_alloc();
    --g_steps_left;
    const_cast<Instance*>(instance)->pacing_steps = 0;
}

inline RunObserver step_limit() {
    RunObserver observer;
    observer.before_step = count_step;
    return observer;
}

// For runs of module code in blocks, as the client runs it: the run's own
// step limit bounds it (code 8 past it, module functions that natives call
// back included), and the pause is skipped by clearing the pacing count
// wherever the loop reports its position, which it does at least every
// 1000 instructions.
inline void skip_pause(const Instance* instance, CodePosition, void*) {
    const_cast<Instance*>(instance)->pacing_steps = 0;
}

inline RunOptions block_run_options(RunObserver* observer) {
    observer->at_position = skip_pause;
    RunOptions options;
    options.observer = observer;
    options.step_limit = kRunSteps;
    return options;
}

// Every input starts from the same state.
inline void begin_run() {
    g_steps_left = kRunSteps;
    write_quota_reset();
    clib_seed_random(1);
}

// exit and abort stop every instance of the process for good; the next
// input runs all the same.
inline void end_run() {
    vm_stop_clear();
    file_table_close_all();
    clear_directory();
}

// One-time setup of the harnesses that run module code.
inline void set_up_module_runs() {
    quiet_standard_streams();
    use_private_client_directory();
    write_quota_set_limits(kFileLimit, kTotalLimit);
    build_bounded_natives(&g_natives);
}

}  // namespace fuzz
