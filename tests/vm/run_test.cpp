// run_module without connections: creation, arguments, the ways a run ends,
// exit offsets and the process-wide stop.
#include <unistd.h>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/last_error.h"
#include "run_support.h"
#include "vm/link.h"
#include "vm/native.h"

namespace {

using namespace vmt;

// Runs a file module with no connections; the record holds the final state.
int run_plain(Module* module, RunRecord* record, std::vector<uint64_t> arguments = {},
              int32_t memory_size = DEFAULT_MEMORY_SIZE, const NativeTable* natives = nullptr) {
    RunObserver observer = record->observer();
    int result =
        run_module_observed(module, natives, memory_size, nullptr, nullptr, nullptr, nullptr,
                            (int32_t)arguments.size(), arguments.data(), &observer);
    EXPECT_EQ(result, 1);
    return get_last_error();
}

TEST(RunModule, FirstArgumentEndsOnTop) {
    ModulePtr module = file_module(cat({pop8(0), pop8(1), ret()}));
    RunRecord record;
    EXPECT_EQ(run_plain(module.get(), &record, {7, 8, 9, 10}), ERROR_SUCCESS);
    EXPECT_EQ(record.registers[0], 7u);
    EXPECT_EQ(record.registers[1], 8u);
    EXPECT_EQ(record.value_stack, (std::vector<uint64_t>{10, 9}));  // back() is the top
    EXPECT_EQ(record.memory, std::vector<uint8_t>(DEFAULT_MEMORY_SIZE, 0));
}

TEST(RunModule, CreationFailuresRunNothing) {
    ModulePtr file = file_module(movi1(0, 1));
    ModulePtr stream = stream_module(1024);
    struct Case {
        const char* name;
        Module* module;
        int32_t memory_size;
        int code;
    } cases[] = {
        {"no module", nullptr, DEFAULT_MEMORY_SIZE, ERROR_INVALID_DATA},
        {"stream module without stream connection", stream.get(), DEFAULT_MEMORY_SIZE,
         ERROR_INVALID_DATA},
        {"memory that can't be allocated", file.get(), -1, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunRecord record;
        RunObserver observer = record.observer();
        set_last_error(0);
        EXPECT_EQ(run_module_observed(c.module, nullptr, c.memory_size, nullptr, nullptr, nullptr,
                                      nullptr, 0, nullptr, &observer),
                  0);
        EXPECT_EQ(get_last_error(), c.code);
        EXPECT_FALSE(record.finished);
        EXPECT_TRUE(record.step_positions.empty());
    }
}

// A run reaches its connections only through the link the socket layer
// sets; without one, a run that is given a connection does not start.
TEST(RunModule, ConnectionsWithoutALinkRunNothing) {
    ModulePtr file = file_module(movi1(0, 1));
    Connection connection{};
    const VmLink* link = vm_link();
    vm_set_link(nullptr);
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        RunRecord record;
        RunObserver observer = record.observer();
        set_last_error(0);
        EXPECT_EQ(run_module_observed(file.get(), nullptr, DEFAULT_MEMORY_SIZE, nullptr, which == 0 ? &connection : nullptr,
                                      which == 1 ? &connection : nullptr, which == 2 ? &connection : nullptr,
                                      0, nullptr, &observer),
                  0);
        EXPECT_EQ(get_last_error(), ERROR_INVALID_DATA);
        EXPECT_FALSE(record.finished);
    }
    vm_set_link(link);
}

// The image here is 12 bytes and the file 16, so code_end is 17.
TEST(RunModule, EndsOnReturnFailureOrLeavingTheCode) {
    struct Case {
        const char* name;
        Bytes image;
        int code;
        uint64_t r0;
        CodePosition last_step;
    } cases[] = {
        {"return at top level", cat({movi1(0, 1), ret(), movi1(0, 2), Bytes(5, 0)}), 0, 1, 3},
        {"return with value at top level", cat({movi1(0, 1), retv8(0), Bytes(7, 0)}), 0, 1, 3},
        {"failing pop keeps its code", cat({movi1(0, 1), pop8(1), Bytes(7, 0)}), ERROR_NOT_ENOUGH_MEMORY,
         1, 3},
        // The zero fill up to code_end runs as no-ops, then the run ends.
        {"running off the end", cat({movi1(0, 3), Bytes(9, 0)}), 0, 3, 17},
        {"jump to code_end", cat({movi1(0, 4), jmp(17), Bytes(4, 0)}), 0, 4, 17},
        {"jump just past code_end", cat({movi1(0, 5), jmp(18), movi1(0, 6), Bytes(1, 0)}), 0, 5, 3},
        {"jump to 2^31 - 1", cat({movi1(0, 5), jmp(0x7FFFFFFF), movi1(0, 6), Bytes(1, 0)}), 0, 5, 3},
        {"jump to 2^32 - 1", cat({movi1(0, 5), jmp(0xFFFFFFFF), movi1(0, 6), Bytes(1, 0)}), 0, 5, 3},
        {"register jump to 2^32 - 1", cat({movi4(1, 0xFFFFFFFF), {183, 1}, movi1(0, 6), Bytes(1, 0)}),
         0, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.image.size(), 12u);
        ModulePtr module = file_module(c.image);
        ASSERT_EQ(module->code_end, 17u);
        RunRecord record;
        EXPECT_EQ(run_plain(module.get(), &record), c.code);
        EXPECT_EQ(record.registers[0], c.r0);
        ASSERT_FALSE(record.step_positions.empty());
        EXPECT_EQ(record.step_positions.back(), c.last_step);
        EXPECT_TRUE(record.value_stack.empty());
    }
}

// A native that registers the exit offset given as its argument.
uint64_t native_register_exit(Instance* instance, int32_t count, const uint64_t* arguments) {
    if (count < 1) return 1;
    return (uint64_t)register_exit_offset(instance, arguments[0]);
}

TEST(RunModule, ExitOffsetsLeaveTheOutcomeAlone) {
    NativeTable natives;
    ASSERT_EQ(native_table_add(&natives, native_register_exit), 0);
    struct Case {
        const char* name;
        Bytes tail;
        int code;
    } cases[] = {
        {"normal end", ret(), ERROR_SUCCESS},
        {"failed instruction", cat({pop8(0), pop8(0), pop8(0)}), ERROR_NOT_ENOUGH_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModulePtr module = file_module(cat({arg4(1), native(0), arg4(2), native(0), c.tail}));
        RunRecord record;
        EXPECT_EQ(run_plain(module.get(), &record, {}, DEFAULT_MEMORY_SIZE, &natives), c.code);
    }
}

uint64_t native_seven(Instance*, int32_t, const uint64_t*) { return 7; }
uint64_t native_nine(Instance*, int32_t, const uint64_t*) { return 9; }

// Each run calls the table it was given, even while runs with another table
// go on in other threads; a run with none fails its native call with 11.
TEST(RunModule, EachRunCallsItsOwnTable) {
    NativeTable sevens, nines;
    ASSERT_EQ(native_table_add(&sevens, native_seven), 0);
    ASSERT_EQ(native_table_add(&nines, native_nine), 0);
    ModulePtr module = file_module(cat({native(0), pop8(0), ret()}));
    struct Case {
        const NativeTable* natives;
        int code;
        uint64_t result;
    } cases[] = {
        {&sevens, ERROR_SUCCESS, 7}, {&nines, ERROR_SUCCESS, 9}, {nullptr, ERROR_BAD_FORMAT, 0}};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (const Case& c : cases) {
        threads.emplace_back([&, c] {
            for (int i = 0; i < 200; ++i) {
                RunRecord record;
                int code = run_plain(module.get(), &record, {}, DEFAULT_MEMORY_SIZE, c.natives);
                if (code != c.code || record.registers[0] != c.result) wrong.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The stop flag is never cleared, so everything about it runs in a child.
TEST(RunModuleDeathTest, StopEndsRunsAndKeepsLaterRunsFromExecuting) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_FALSE(vm_stop_requested());
    EXPECT_EXIT(
        {
            alarm(20);  // a stop that doesn't work must not hang the test
            ModulePtr spin = file_module(jmp(0));
            std::atomic<int> spin_code{-1};
            std::thread runner([&] {
                run_module(spin.get(), nullptr, DEFAULT_MEMORY_SIZE, nullptr, nullptr, nullptr,
                           nullptr, 0, nullptr);
                spin_code = get_last_error();
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            stop_all_instances(1);
            runner.join();
            if (spin_code != ERROR_SUCCESS) {
                fprintf(stderr, "spinning run ended with %d\n", spin_code.load());
                _exit(1);
            }
            // Created and destroyed, but nothing executes.
            ModulePtr module = file_module(movi1(0, 1));
            RunRecord record;
            RunObserver observer = record.observer();
            set_last_error(ERROR_ACCESS_DENIED);
            int result = run_module_observed(module.get(), nullptr, DEFAULT_MEMORY_SIZE, nullptr,
                                             nullptr, nullptr, nullptr, 0, nullptr, &observer);
            if (result != 1 || get_last_error() != 0 || !record.finished ||
                !record.step_positions.empty() || record.registers[0] != 0 || !vm_stop_requested()) {
                fprintf(stderr, "run after the stop executed or failed\n");
                _exit(1);
            }
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// CPU seconds the process has used (all threads).
double process_cpu_seconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (double)usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 +
           (double)usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
}

// Streamed code that jumps back into the bytes already received loops
// without receiving; it must still give up the processor like any busy
// instance. Runs in a child: the stop that ends it is for good.
TEST(RunModuleDeathTest, LoopInsideReceivedStreamCodeIsPaced) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(20);
            Loopback loopback;
            if (!loopback_open(&loopback)) _exit(2);
            peer_send(loopback.peer, jmp(0));
            ModulePtr module = stream_module(1024);
            double cpu_before = process_cpu_seconds();
            auto started = std::chrono::steady_clock::now();
            std::thread runner([&] {
                run_module(module.get(), nullptr, DEFAULT_MEMORY_SIZE, nullptr, nullptr, nullptr,
                           &loopback.connection, 0, nullptr);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            double cpu = process_cpu_seconds() - cpu_before;
            double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            stop_all_instances(0);
            runner.join();
            if (cpu > 0.5 * wall) {
                fprintf(stderr, "a looping stream took %.2f s of CPU in %.2f s\n", cpu, wall);
                _exit(1);
            }
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Local frames of no bytes in a loop: each is an empty heap block, and they
// run out with the memory instead of growing a list forever.
TEST(RunModule, EmptyFramesInALoopRunOut) {
    ModulePtr module = file_module(cat({{210}, le(100, 4), {213}, le(0, 4), jmp(5)}));
    RunRecord record;
    RunObserver observer = record.observer();
    ASSERT_EQ(run_module_observed(module.get(), nullptr, DEFAULT_MEMORY_SIZE, nullptr, nullptr,
                                  nullptr, nullptr, 0, nullptr, &observer),
              1);
    EXPECT_EQ(get_last_error(), ERROR_CURRENT_DIRECTORY);
    // heapinit, then a frame and a jump per empty block until the budget ends.
    EXPECT_EQ(record.step_positions.size(), 1u + 2u * (DEFAULT_MEMORY_SIZE - 100) + 1u);
}

}  // namespace
