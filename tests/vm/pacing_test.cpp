// What a host bounds for a group of runs: stop scopes (a scope's stop ends
// its runs only; the process's ends all), the CPU share counted in thread
// time (costly natives included), the end of a run whose peer has gone, and
// a run's limit of instructions.
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/clock.h"
#include "platform/last_error.h"
#include "run_support.h"
#include "vm/cpu_share.h"
#include "vm/native.h"

namespace {

using namespace vmt;

// ---- the bucket, on made-up clocks --------------------------------------------

TEST(CpuShare, WaitsOnlyForWhatWasUsedBeyondTheShare) {
    const int64_t ms = 1000000;
    struct Step {
        int64_t cpu_ms, wall_ms;  // clocks at the check, from the start
        int64_t wait_ms;          // what the run must wait then
    };
    struct Case {
        const char* name;
        double share;
        std::vector<Step> steps;
    } cases[] = {
        {"within the share", 0.25, {{20, 100, 0}, {40, 200, 0}, {60, 300, 0}}},
        {"a burst of 50 ms is free", 0.25, {{50, 0, 0}}},
        // 50 saved + 25 earned - 150 used = -75 ms of credit: 300 ms at 25 %.
        {"beyond it waits four times the debt", 0.25, {{150, 100, 300}}},
        // The wait pays the debt exactly: after it, only new use counts.
        {"the wait clears the debt", 0.25, {{150, 100, 300}, {150, 400, 0}, {160, 440, 0}}},
        // Ten idle seconds still save only the burst.
        {"idle time saves at most the burst", 0.5, {{0, 10000, 0}, {150, 10100, 100}}},
        {"no share, no bound", 0, {{1000, 10, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CpuShare bucket;
        cpu_share_start(&bucket, c.share, 7 * ms, 11 * ms);
        for (const Step& s : c.steps)
            EXPECT_EQ(cpu_share_wait_ns(&bucket, 7 * ms + s.cpu_ms * ms, 11 * ms + s.wall_ms * ms) / ms,
                      s.wait_ms);
    }
}

// ---- real runs ----------------------------------------------------------------

// The costly native: 50 microseconds of this thread's processor time.
uint64_t native_burn(Instance*, int32_t, const uint64_t*) {
    int64_t until = thread_cpu_ns() + 50000;
    while (thread_cpu_ns() < until) {
    }
    return 0;
}

// loop: native 0; pop.8 r0; jmp loop
ModulePtr burning_loop() { return file_module(cat({native(0), pop8(0), jmp(0)})); }

class Pacing : public ::testing::Test {
protected:
    NativeTable natives_;
    void SetUp() override { ASSERT_EQ(native_table_add(&natives_, native_burn), 0); }
};

// A run on its own thread; the test stops it through its scope.
struct BackgroundRun {
    VmStopScope scope;
    RunOptions options;
    std::atomic<int> code{-1};
    std::atomic<bool> done{false};
    std::thread thread;

    void start(const NativeTable* natives, Module* module, Connection* stream = nullptr) {
        options.stop_scope = &scope;
        thread = std::thread([this, natives, module, stream] {
            run_module_with(module, natives, DEFAULT_MEMORY_SIZE, nullptr, nullptr, nullptr, stream,
                            0, nullptr, &options);
            code = get_last_error();
            done = true;
        });
    }
    // True once the run has ended (at most `seconds`).
    bool wait_done(double seconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done;
    }
    double cpu_seconds() {
        clockid_t clock;
        timespec used{};
        if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || clock_gettime(clock, &used) != 0)
            return -1;
        return (double)used.tv_sec + used.tv_nsec * 1e-9;
    }
    // Stops it and waits; false if it would not end.
    bool stop() {
        stop_scope_instances(&scope, 0);
        bool ended = wait_done(10);
        if (ended) thread.join();
        else thread.detach();
        return ended;
    }
};

// The share of one core a run used over a window of wall time.
double share_used(BackgroundRun* run, double seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // past the start and its burst
    double cpu = run->cpu_seconds();
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double used = run->cpu_seconds() - cpu;
    return used / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A loop of a costly native is not bounded by the pause every thousand
// instructions; the share is. Loaded machines only lower both numbers, so
// the bound holds whatever else runs.
TEST_F(Pacing, CpuShareHoldsALoopOfACostlyNative) {
    ModulePtr module = burning_loop();
    BackgroundRun unbounded;
    unbounded.start(&natives_, module.get());
    double free_share = share_used(&unbounded, 1.0);
    ASSERT_TRUE(unbounded.stop());

    BackgroundRun bounded;
    bounded.options.cpu_share = 0.25;
    bounded.start(&natives_, module.get());
    double held_share = share_used(&bounded, 1.5);
    EXPECT_FALSE(bounded.done) << "the bound must slow the run, not end it";
    ASSERT_TRUE(bounded.stop());
    EXPECT_EQ(bounded.code, ERROR_SUCCESS);
    EXPECT_GT(held_share, 0.0);
    EXPECT_LT(held_share, 0.4) << "unbounded it took " << free_share;
    EXPECT_LT(held_share, free_share * 0.75) << "unbounded it took " << free_share;
}

// Stopping one scope ends its runs, and keeps its later runs from executing,
// while the runs of another scope go on.
TEST_F(Pacing, AScopeStopsOnlyItsOwnRuns) {
    ModulePtr module = burning_loop();
    BackgroundRun first, second;
    first.start(&natives_, module.get());
    second.start(&natives_, module.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop_scope_instances(&first.scope, 0);
    EXPECT_TRUE(first.wait_done(5));
    EXPECT_EQ(first.code, ERROR_SUCCESS);
    first.thread.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(second.done) << "the other scope's run ended too";
    EXPECT_FALSE(vm_stop_requested());

    ModulePtr counting = file_module(movi1(0, 1));
    RunRecord record;
    RunObserver observer = record.observer();
    RunOptions options;
    options.observer = &observer;
    options.stop_scope = &first.scope;
    EXPECT_EQ(run_module_with(counting.get(), &natives_, DEFAULT_MEMORY_SIZE, nullptr, nullptr,
                              nullptr, nullptr, 0, nullptr, &options),
              1);
    EXPECT_TRUE(record.finished);
    EXPECT_TRUE(record.step_positions.empty()) << "a run of a stopped scope executed";
    EXPECT_TRUE(second.stop());
}

// Streamed code that loops in what it had received never receives again;
// with the peer watched it ends soon after the peer goes, with code 0.
TEST_F(Pacing, ARunWhosePeerWentEndsWhenWatched) {
    struct Case {
        const char* name;
        bool watched;
        bool ends;
    } cases[] = {{"watched", true, true}, {"not watched", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loopback loopback;
        ASSERT_TRUE(loopback_open(&loopback));
        peer_send(loopback.peer, cat({native(0), pop8(0), jmp(0)}));
        ModulePtr module = stream_module(1024);
        BackgroundRun run;
        run.options.stop_when_peer_gone = c.watched;
        run.start(&natives_, module.get(), &loopback.connection);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(run.done);
        close(loopback.peer);
        EXPECT_EQ(run.wait_done(c.ends ? 5 : 0.5), c.ends);
        EXPECT_TRUE(run.stop());
        EXPECT_EQ(run.code, ERROR_SUCCESS);
        connection_close(&loopback.connection);
    }
}

// A module function that spins, called by native 1 from inside the run: the
// nested call's outcome is kept for the test.
uint32_t g_spin_offset = 0;
std::atomic<int> g_nested_code{-1};
uint64_t native_call_spin(Instance* instance, int32_t, const uint64_t*) {
    uint64_t result = 0;
    g_nested_code = vm_call_function(instance, g_spin_offset, 0, nullptr, &result) ? 0 : get_last_error();
    return result;
}

// A step limit ends a run that goes past it with code 8, the module
// functions that natives call counting too, and leaves a run within it
// alone; 0 is no limit.
TEST_F(Pacing, AStepLimitEndsOnlyARunThatGoesPastIt) {
    ASSERT_EQ(native_table_add(&natives_, native_call_spin), 1);
    // Ten moves and a return: eleven instructions.
    Bytes ten_moves;
    for (int i = 0; i < 10; ++i) ten_moves = cat({ten_moves, movi1(1, (uint8_t)i)});
    ten_moves = cat({ten_moves, ret()});
    // 0: native 1; pop.8 r0; ret     6: spin: jmp spin
    const Bytes calls_spin = cat({native(1), pop8(0), ret(), jmp(6)});
    g_spin_offset = 6;
    struct Case {
        const char* name;
        Bytes code;
        uint64_t limit;
        int code_expected;
        size_t steps_at_most;  // instructions executed at this level
    } cases[] = {
        {"within the limit", ten_moves, 11, ERROR_SUCCESS, 11},
        {"no limit", ten_moves, 0, ERROR_SUCCESS, 11},
        {"past the limit", ten_moves, 4, ERROR_NOT_ENOUGH_MEMORY, 5},
        {"a loop", jmp(0), 100000, ERROR_NOT_ENOUGH_MEMORY, 100001},
        {"a function a native calls", calls_spin, 1000, ERROR_NOT_ENOUGH_MEMORY, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_nested_code = -1;
        ModulePtr module = file_module(c.code);
        RunRecord record;
        RunObserver observer = record.observer();
        RunOptions options;
        options.observer = &observer;
        options.step_limit = c.limit;
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(run_module_with(module.get(), &natives_, DEFAULT_MEMORY_SIZE, nullptr, nullptr, nullptr,
                                  nullptr, 0, nullptr, &options),
                  1);
        EXPECT_EQ(get_last_error(), c.code_expected);
        EXPECT_TRUE(record.finished);
        EXPECT_LE(record.step_positions.size(), c.steps_at_most);
        if (c.code_expected == ERROR_SUCCESS) {
            EXPECT_EQ(record.registers[1], 9u);
        }
        // Without its limit the nested spin would run the ten million steps
        // of a native's budget, ten seconds of pauses.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    EXPECT_EQ(g_nested_code, ERROR_NOT_ENOUGH_MEMORY);
}

}  // namespace
