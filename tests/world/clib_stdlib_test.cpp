// General utility natives: conversions, the random generator, the heap
// natives, process control, the environment and command refusals, and
// bsearch/qsort calling a hand-assembled module comparison.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "world/clib/clib.h"
#include "world/native_fixture.h"

namespace {

// Adds one helper to NativeFixture so that tests can tell from the instance's allocator whether an
// address is a live heap block.
class ClibStdlib : public NativeFixture {
protected:
    // Asks vm_block_size about the byte at the address. The tests read the allocated size (40,
    // 100) for a live block and -1 once it is freed. The address is cut to 32 bits before indexing
    // memory_, so pass only addresses the heap natives returned.
    int32_t block_size(uint64_t address) {
        return vm_block_size(&instance_, &memory_[(uint32_t)address]);
    }
};

// ---- conversions ----------------------------------------------------------

TEST_F(ClibStdlib, IntegerConversionsStoreTheEndPointer) {
    // Each row gives a conversion native, its text, the base passed as the third argument, the
    // 64-bit result the native must return, and how far into the text the end pointer must land.
    struct Case {
        const char* name;
        Native native;
        const char* text;
        int32_t base;
        uint64_t expected;
        uint32_t end_offset;  // of the first unconverted character
    } cases[] = {
        {"strtol", native_strtol, "0x1A!", 0, 26, 4},
        {"strtol", native_strtol, "  -17z", 10, integer(-17), 5},
        {"strtol", native_strtol, "0777", 0, 511, 4},
        {"strtol", native_strtol, "zz", 36, 1295, 2},
        {"strtol", native_strtol, "xyz", 10, 0, 0},
        {"strtol", native_strtol, "99999999999", 10, 0x7FFFFFFF, 11},  // 32-bit long saturates
        {"strtol", native_strtol, "-99999999999", 10, integer(INT32_MIN), 12},
        {"strtol", native_strtol, "12", 1, 0, 0},  // no such base
        {"strtol", native_strtol, "12", 37, 0, 0},
        {"strtoul", native_strtoul, "4294967295", 10, 0xFFFFFFFFu, 10},  // zero-extended
        {"strtoul", native_strtoul, "4294967296", 10, 0xFFFFFFFFu, 10},
        {"strtoul", native_strtoul, "-1", 10, 0xFFFFFFFFu, 2},
        {"strtoul", native_strtoul, " -2x", 10, 0xFFFFFFFEu, 3},
        {"strtoul", native_strtoul, "ff", 16, 255, 2},
    };
    // The end-pointer slot sits far below the text, so storing a 32-bit address there cannot touch
    // the characters being converted.
    const uint32_t text_at = 1000, end_at = 100;
    for (const Case& c : cases) {
        put_string(text_at, c.text);
        // This fills the slot with a value that no case expects. A native that stores no end
        // pointer then fails the next check instead of passing on what the previous case left.
        put_u32(end_at, 0xDEADBEEF);
        // The base goes through integer(), as a module would pass it. For example, "0x1A!" with
        // base 0 takes hexadecimal from the prefix, gives 26 and stops at the '!'.
        EXPECT_EQ(call(c.native, {text_at, end_at, integer(c.base)}), c.expected)
            << c.name << "(\"" << c.text << "\", " << c.base << ")";
        // The stored end pointer is an absolute memory address, text_at plus the offset: "  -17z"
        // ends at 1005, on the 'z'. For a refused base (1 or 37) or text with no digits, it points
        // back at text_at.
        EXPECT_EQ(u32_at(end_at), text_at + c.end_offset) << c.name << "(\"" << c.text << "\")";
        // Without an end pointer the same value.
        EXPECT_EQ(call(c.native, {text_at, 0, integer(c.base)}), c.expected) << c.text;
    }
}

// strtod takes only the text and the end pointer, and as_real turns the 64-bit result back into a
// double. "1.5e3xyz" stops at 'x', offset 5. "  -0.25" is consumed whole, 7 characters. "abc"
// converts nothing, so the end pointer equals the start.
TEST_F(ClibStdlib, StrtodStoresTheEndPointer) {
    struct Case {
        const char* text;
        double expected;
        uint32_t end_offset;
    } cases[] = {{"1.5e3xyz", 1500.0, 5}, {"  -0.25", -0.25, 7}, {"abc", 0.0, 0}};
    for (const Case& c : cases) {
        put_string(1000, c.text);
        EXPECT_EQ(as_real(call(native_strtod, {1000, 100})), c.expected) << c.text;
        EXPECT_EQ(u32_at(100), 1000 + c.end_offset) << c.text;
    }
}

// Each end pointer here leaves fewer than four bytes before kMemorySize, so a 32-bit address
// cannot be stored there. Each native then returns 0 and sets error 5 instead of converting.
TEST_F(ClibStdlib, ConversionsRefuseAnInvalidEndPointer) {
    put_string(1000, "42");
    EXPECT_EQ(call(native_strtol, {1000, kMemorySize - 2, 10}), 0u);
    EXPECT_EQ(get_last_error(), 5);
    EXPECT_EQ(call(native_strtoul, {1000, kMemorySize, 10}), 0u);
    EXPECT_EQ(get_last_error(), 5);
    EXPECT_EQ(call(native_strtod, {1000, kMemorySize - 1}), 0u);
    EXPECT_EQ(get_last_error(), 5);
    // With only two arguments, strtol has no base and returns 0. Its error code is not pinned
    // here.
    EXPECT_EQ(call(native_strtol, {1000, 0}), 0u);  // base missing
}

// The atoi family skips leading spaces and stops at the first character that is not part of the
// number, so " -42abc" gives -42.
TEST_F(ClibStdlib, AtoiAtolAtof) {
    put_string(1000, " -42abc");
    EXPECT_EQ(call(native_atoi, {1000}), integer(-42));
    EXPECT_EQ(call(native_atol, {1000}), integer(-42));
    put_string(1000, "99999999999");
    // An out-of-range atoi saturates at INT32_MAX, like strtol's 32-bit long.
    EXPECT_EQ(call(native_atoi, {1000}), integer(INT32_MAX));
    put_string(1000, "2.5e1");
    EXPECT_EQ(as_real(call(native_atof, {1000})), 25.0);
    // A null text pointer gives 0 and leaves the error at 0. An address at kMemorySize gives 0
    // too, but sets error 5.
    EXPECT_EQ(call(native_atoi, {0}), 0u);
    EXPECT_EQ(get_last_error(), 0);
    EXPECT_EQ(call(native_atoi, {kMemorySize}), 0u);
    EXPECT_EQ(get_last_error(), 5);
}

// ---- random numbers -------------------------------------------------------

TEST_F(ClibStdlib, RandFollowsTheSeededSequence) {
    // These are the first six draws after srand(1). Pinning them makes any change to the
    // generator's arithmetic visible.
    const uint64_t from_seed_1[] = {41, 18467, 6334, 26500, 19169, 15724};
    // Two rounds show that srand resets the sequence: the second round must repeat the first
    // exactly.
    for (int round = 0; round < 2; ++round) {  // srand restarts the sequence
        EXPECT_EQ(call(native_srand, {1}), 0u);
        for (uint64_t expected : from_seed_1) EXPECT_EQ(call(native_rand, {}), expected);
    }
    // Seed 0 starts a different sequence whose first value is 38. The thread test reuses this
    // value to show that the main thread's state survives.
    call(native_srand, {0});
    EXPECT_EQ(call(native_rand, {}), 38u);
    // srand called with no argument returns 1, unlike the successful calls above, which return 0.
    EXPECT_EQ(call(native_srand, {}), 1u);
}

// Generator state is per thread. A new thread draws 41, the first value for seed 1. Reseeding
// there with 12345 gives 7584. The main thread, seeded with 0 before the thread ran, still draws
// 38 afterwards.
TEST_F(ClibStdlib, EachThreadHasItsOwnGenerator) {
    call(native_srand, {0});
    uint64_t fresh = 0, seeded = 0;
    std::thread([&] {
        // The native is called directly, with no arguments and a null argument array, from the new
        // thread.
        fresh = native_rand(&instance_, 0, nullptr);  // a new thread starts at seed 1
        clib_seed_random(12345);
        seeded = native_rand(&instance_, 0, nullptr);
    }).join();
    EXPECT_EQ(fresh, 41u);
    EXPECT_EQ(seeded, 7584u);
    EXPECT_EQ(call(native_rand, {}), 38u);  // this thread's sequence untouched
}

// ---- the heap -------------------------------------------------------------

TEST_F(ClibStdlib, CallocGivesAZeroedBlock) {
    // This fills the whole heap area above kHeapReserved with 0xAA. Any zero found in the block
    // must then come from calloc clearing it.
    memset(&memory_[kHeapReserved + 1], 0xAA, kMemorySize - kHeapReserved - 1);
    // 10 elements of 4 bytes each make a 40-byte block.
    uint64_t block = call(native_calloc, {10, 4});
    ASSERT_GT(block, kHeapReserved);
    EXPECT_EQ(block_size(block), 40);
    for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(memory_[block + i], 0) << i;
}

// calloc must multiply count by size without wrapping and must check the product against the
// memory. For example, 65536 × 65536 is 2^32, which would be 0 in 32 bits, and 5000 × 3 = 15000
// fits in 32 bits but not in the memory.
TEST_F(ClibStdlib, CallocRefusesProductsThatDoNotFit) {
    struct Case {
        uint64_t count, size;
    } cases[] = {
        {65536, 65536},       // 2^32: would wrap to 0 in 32 bits
        {0x80000001u, 2},     // would wrap to 2
        {integer(-1), 1},
        {5000, 3},            // fits 32 bits, not the memory
    };
    // Every refusal returns 0 and sets some nonzero error; the exact code is not pinned.
    for (const Case& c : cases) {
        EXPECT_EQ(call(native_calloc, {c.count, c.size}), 0u) << c.count << " x " << c.size;
        EXPECT_NE(get_last_error(), 0);
    }
    // heap_blocks keeps the count it has before any allocation in these tests, so no refused call
    // left a block behind.
    EXPECT_EQ(instance_.heap_blocks.size(), 1u);
    // calloc with only one argument returns 0.
    EXPECT_EQ(call(native_calloc, {10}), 0u);
}

// free accepts any address inside a live block, here the middle at block + 50, and frees the whole
// block. block_size then reports -1.
TEST_F(ClibStdlib, MallocAndFree) {
    uint64_t block = call(native_malloc, {100});
    ASSERT_GT(block, kHeapReserved);
    EXPECT_EQ(block_size(block), 100);
    EXPECT_EQ(call(native_free, {block + 50}), 0u);  // any address inside the block
    EXPECT_EQ(block_size(block), -1);

    // A size of integer(-1), or one as large as the whole memory, gets 0 from malloc.
    EXPECT_EQ(call(native_malloc, {integer(-1)}), 0u);
    EXPECT_EQ(call(native_malloc, {kMemorySize}), 0u);
    // free(0) does nothing and leaves the error at 0. An address at kMemorySize sets error 5.
    EXPECT_EQ(call(native_free, {0}), 0u);
    EXPECT_EQ(get_last_error(), 0);
    EXPECT_EQ(call(native_free, {kMemorySize}), 0u);
    EXPECT_EQ(get_last_error(), 5);
}

// Growing from 8 to 20 bytes gives a block at a new address, copies the first 8 bytes and frees
// the old block. Shrinking to 3 bytes copies only "abc", the smaller of the two sizes.
TEST_F(ClibStdlib, ReallocCopiesTheSmallerSizeAndFreesTheOld) {
    uint64_t old_block = call(native_malloc, {8});
    memcpy(&memory_[old_block], "abcdefgh", 8);
    uint64_t grown = call(native_realloc, {old_block, 20});
    ASSERT_NE(grown, 0u);
    EXPECT_NE(grown, old_block);
    EXPECT_EQ(block_size(grown), 20);
    EXPECT_EQ(memcmp(&memory_[grown], "abcdefgh", 8), 0);
    EXPECT_EQ(block_size(old_block), -1);

    uint64_t shrunk = call(native_realloc, {grown, 3});
    ASSERT_NE(shrunk, 0u);
    EXPECT_EQ(block_size(shrunk), 3);
    EXPECT_EQ(memcmp(&memory_[shrunk], "abc", 3), 0);
    // After a malloc, a grow and a shrink, only two entries remain: the one present before any
    // allocation and the live 3-byte block. So each realloc freed its predecessor.
    EXPECT_EQ(instance_.heap_blocks.size(), 2u);
}

// Every failed realloc returns 0 and leaves the 8-byte block as it was, in size and content.
// Unlike free, realloc needs the block's start address, so block + 1 is refused.
TEST_F(ClibStdlib, ReallocFailuresKeepTheOldBlock) {
    uint64_t block = call(native_malloc, {8});
    memcpy(&memory_[block], "abcdefgh", 8);
    // realloc with a null pointer returns 0 here; it does not act as malloc.
    EXPECT_EQ(call(native_realloc, {0, 10}), 0u);
    EXPECT_EQ(call(native_realloc, {block + 1, 10}), 0u);  // not the block's start
    EXPECT_EQ(call(native_realloc, {block, kMemorySize}), 0u);  // no room
    EXPECT_EQ(call(native_realloc, {block, integer(-5)}), 0u);
    EXPECT_EQ(call(native_realloc, {block}), 0u);
    EXPECT_EQ(block_size(block), 8);
    EXPECT_EQ(memcmp(&memory_[block], "abcdefgh", 8), 0);
    EXPECT_EQ(instance_.heap_blocks.size(), 2u);
}

// ---- integers -------------------------------------------------------------

TEST_F(ClibStdlib, AbsAndLabs) {
    // abs returns its result sign-extended to 64 bits, while labs returns the same 4 bytes
    // zero-extended. The two differ only for INT32_MIN, which has no positive counterpart.
    struct Case {
        int32_t value;
        uint64_t abs, labs;
    } cases[] = {
        {-5, 5, 5},
        {7, 7, 7},
        {0, 0, 0},
        {INT32_MAX, INT32_MAX, INT32_MAX},
        {-INT32_MAX, INT32_MAX, INT32_MAX},
        // No positive counterpart: abs keeps it (sign-extended), labs gives
        // the same 4 bytes zero-extended.
        {INT32_MIN, 0xFFFFFFFF80000000u, 0x80000000u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(native_abs, {integer(c.value)}), c.abs) << c.value;
        EXPECT_EQ(call(native_labs, {integer(c.value)}), c.labs) << c.value;
    }
    // Either native called with no argument returns 0.
    EXPECT_EQ(call(native_abs, {}), 0u);
    EXPECT_EQ(call(native_labs, {}), 0u);
}

// ---- process and environment ----------------------------------------------

TEST_F(ClibStdlib, AtexitRegistersOnlyValidNonZeroOffsets) {
    // The code image is four bytes long. Offset 2 lies inside it and is recorded. Offset 0 is
    // refused without an error. Offset 1000 lies beyond the code and sets error 5. A negative
    // offset and a missing argument are also refused, so exit_offsets holds only 2.
    set_code({0, 0, 0, 0xA0});
    EXPECT_EQ(call(native_atexit, {2}), 0u);
    EXPECT_EQ(call(native_atexit, {0}), 0u);
    EXPECT_EQ(call(native_atexit, {1000}), 0u);
    EXPECT_EQ(get_last_error(), 5);
    EXPECT_EQ(call(native_atexit, {integer(-1)}), 0u);
    EXPECT_EQ(call(native_atexit, {}), 0u);
    EXPECT_EQ(instance_.exit_offsets, std::vector<uint32_t>{2});
}

// The stop is process-wide and never cleared: only in a child process.
TEST_F(ClibStdlib, AbortAndExitStopEveryInstanceDeathTest) {
    // The threadsafe style runs the child by re-executing the test binary instead of forking the
    // current process. The thread test in this file starts a thread, which makes a plain fork
    // unreliable.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only if abort returned 0 and the process-wide stop flag is set. _exit
    // ends the child without running the test process's exit handlers.
    EXPECT_EXIT(
        {
            uint64_t result = call(native_abort, {});
            _exit(result == 0 && vm_stop_requested() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            uint64_t result = call(native_exit, {integer(3)});
            _exit(result == 0 && vm_stop_requested() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The parent's flag is still clear, so the stops set in the children stayed there.
    EXPECT_FALSE(vm_stop_requested());
}

// A run with a scope of its own (a server's session) stops that scope
// only: the process and every other scope go on.
TEST_F(ClibStdlib, AbortAndExitStopOnlyTheCallersScope) {
    // skips_exit_handlers records the difference between the two natives: abort sets the scope's
    // skip flag and exit does not, so handlers registered with atexit still run after exit.
    struct Case {
        const char* name;
        Native native;
        bool skips_exit_handlers;
    } cases[] = {{"abort", native_abort, true}, {"exit", native_exit, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh scopes each round keep abort's flags from showing up in the exit round.
        VmStopScope own, other;
        instance_.stop_scope = &own;
        EXPECT_EQ(call(c.native, {integer(3)}), 0u);
        EXPECT_TRUE(own.stop.load());
        EXPECT_EQ(own.skip_exit_handlers.load(), c.skips_exit_handlers);
        EXPECT_FALSE(other.stop.load());
        EXPECT_FALSE(vm_stop_requested());
        // own is destroyed at the end of each iteration. Clearing stop_scope keeps the instance
        // from pointing at it in later rounds or tests.
        instance_.stop_scope = nullptr;
    }
}

// Sets an environment variable for one test and puts back what was there.
class ScopedVariable {
public:
    // The old value is copied into old_ before setenv runs, because setenv may invalidate the
    // pointer that getenv returned.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv(name, value, 1);
    }
    // This puts back the earlier value, or removes the variable if it did not exist before.
    ~ScopedVariable() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    // name_ is a copy, so the destructor does not depend on the caller's string still existing.
    std::string name_, old_;
    bool had_ = false;
};

// Of these variables, getenv reveals only TZ. The secret, PATH, "TZX" and lowercase "tz" all give
// 0, so names are matched exactly and by case. Hidden lookups allocate nothing.
TEST_F(ClibStdlib, GetenvShowsOnlyHarmlessVariables) {
    ScopedVariable secret("U3D_TEST_SECRET_TOKEN", "hunter2");
    ScopedVariable path("PATH", "/usr/bin:/bin");
    ScopedVariable tz("TZ", "UTC0");
    for (const char* hidden : {"U3D_TEST_SECRET_TOKEN", "PATH", "TZX", "tz"}) {
        put_string(1000, hidden);
        EXPECT_EQ(call(native_getenv, {1000}), 0u) << hidden;
    }
    EXPECT_EQ(instance_.heap_blocks.size(), 1u);

    put_string(1000, "TZ");
    // A visible answer is copied into a heap block, and that block's address is kept in
    // user_slots[5].
    uint64_t first = call(native_getenv, {1000});
    ASSERT_NE(first, 0u);
    EXPECT_EQ(string_at(first), "UTC0");
    EXPECT_EQ(instance_.user_slots[5], first);

    // The next answer replaces the block in slot 5 instead of adding one.
    uint64_t second = call(native_getenv, {1000});
    EXPECT_EQ(string_at(second), "UTC0");
    EXPECT_EQ(instance_.user_slots[5], second);
    // Two entries remain, the one present before any allocation and the current answer, so the
    // first answer's block was freed when it was replaced.
    EXPECT_EQ(instance_.heap_blocks.size(), 2u);
    EXPECT_EQ(get_last_error(), 0);

    // A name address at kMemorySize returns 0 and sets error 5.
    EXPECT_EQ(call(native_getenv, {kMemorySize}), 0u);
    EXPECT_EQ(get_last_error(), 5);
}

TEST_F(ClibStdlib, GetenvOfAnUnsetVariableIsZero) {
    // The old value is copied into saved before unsetenv runs, because unsetenv may invalidate the
    // pointer getenv returned. The variable is put back only if it was set before.
    const char* old = getenv("LC_MONETARY");
    std::string saved = old ? old : "";
    unsetenv("LC_MONETARY");
    put_string(1000, "LC_MONETARY");
    EXPECT_EQ(call(native_getenv, {1000}), 0u);
    if (old) setenv("LC_MONETARY", saved.c_str(), 1);
}

// The system native refuses to run the command: it returns -1 and the marker file never appears. A
// null command returns 0, meaning there is no command processor. A missing argument, or an address
// at kMemorySize, returns 1, and the bad address also sets error 5.
TEST_F(ClibStdlib, SystemRunsNothing) {
    std::string marker = ::testing::TempDir() + "u3d_system_marker";
    // The marker is removed first, so the access check sees only what this call did.
    unlink(marker.c_str());
    put_string(1000, "touch " + marker);
    EXPECT_EQ(call(native_system, {1000}), integer(-1));
    EXPECT_NE(access(marker.c_str(), F_OK), 0);

    EXPECT_EQ(call(native_system, {0}), 0u);  // no command processor
    EXPECT_EQ(call(native_system, {}), 1u);
    EXPECT_EQ(call(native_system, {kMemorySize}), 1u);
    EXPECT_EQ(get_last_error(), 5);
}

// ---- bsearch and qsort ----------------------------------------------------

// A module with one comparison function at code offset 1: it counts its
// calls in memory[kCalls], fails with a division by zero on the call whose
// number is in memory[kFailAt] (0: never), and returns *a - *b.
class ClibSort : public ClibStdlib {
protected:
    // kCalls and kFailAt are memory addresses that the comparison reads and writes. kCompare is
    // the code offset of the comparison. kArray, where the arrays go, lies well above both
    // counters.
    static constexpr uint32_t kCalls = 100, kFailAt = 104;
    static constexpr uint64_t kCompare = 1;
    static constexpr uint32_t kArray = 1000;

    // This appends a 32-bit operand, low byte first.
    static void emit32(std::vector<uint8_t>& code, uint32_t value) {
        for (int i = 0; i < 4; ++i) code.push_back((uint8_t)(value >> (8 * i)));
    }

    // The nop at offset 0 makes offset 1 the function's start and keeps offset 0 free as the "no
    // function" value. The comparison divides 1 by kFailAt minus the call count. With kFailAt 5,
    // the fifth call gives 5 - 5 = 0 and fails. With kFailAt 0, the divisor is 0 minus a count of
    // at least 1, which is never zero.
    void SetUp() override {
        ClibStdlib::SetUp();
        std::vector<uint8_t> code = {0x00};  // nop: no function at offset 0
        code.insert(code.end(), {181, 0x00, 181, 0x01});  // pop.4 r0 (a), pop.4 r1 (b)
        code.insert(code.end(), {11, 0x03});               // load.4 r3, [kCalls]
        emit32(code, kCalls);
        code.insert(code.end(), {169, 0x03});              // inc.4 r3
        code.push_back(27);                                // store.4 [kCalls], r3
        emit32(code, kCalls);
        code.push_back(0x03);
        code.insert(code.end(), {11, 0x05});               // load.4 r5, [kFailAt]
        emit32(code, kFailAt);
        code.insert(code.end(), {51, 0x53});               // sub.4 r5, r3
        code.insert(code.end(), {7, 0x06, 1, 0, 0, 0});    // movi.4 r6, 1
        code.insert(code.end(), {79, 0x65});               // divs.4 r6, r5
        code.insert(code.end(), {15, 0x00, 15, 0x11});     // load.4 r0, [r0]; load.4 r1, [r1]
        code.insert(code.end(), {51, 0x01, 163, 0x00});    // sub.4 r0, r1; retv.4 r0
        set_code(code);
        // Both counters start at 0 for each test, so kFailAt means "never fail" unless a test sets
        // it.
        put_u32(kCalls, 0);
        put_u32(kFailAt, 0);
    }

    // The guard skips memcpy for an empty vector, whose data() may be null.
    void put_ints(uint32_t address, const std::vector<int32_t>& values) {
        if (!values.empty()) memcpy(&memory_[address], values.data(), values.size() * 4);
    }
    // This copies count 32-bit values out of module memory.
    std::vector<int32_t> ints_at(uint32_t address, size_t count) {
        std::vector<int32_t> values(count);
        if (count) memcpy(values.data(), &memory_[address], count * 4);
        return values;
    }
    // This is the number of times the comparison has run since kCalls was last zeroed.
    uint32_t calls() { return u32_at(kCalls); }
};

// This linear congruential step makes the values repeat for a given seed. Bits 16 and up, taken
// modulo 101 and shifted by -50, fall in -50..50. So 300 values, or even 50, must contain
// duplicates.
std::vector<int32_t> scrambled(size_t count, uint32_t seed) {
    std::vector<int32_t> values;
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        values.push_back((int32_t)((seed >> 16) % 101) - 50);  // with duplicates
    }
    return values;
}

// The inputs cover empty, one element, both orders of two, all equal, negatives with duplicates,
// 300 in descending order, and 300 scrambled values.
TEST_F(ClibSort, QsortSortsWithTheModuleComparison) {
    std::vector<int32_t> descending;
    for (int i = 300; i > 0; --i) descending.push_back(i);
    const std::vector<int32_t> inputs[] = {
        {}, {5}, {2, 1}, {1, 2}, {3, 3, 3}, {3, -1, 2, -1, 0}, descending, scrambled(300, 7),
    };
    for (const std::vector<int32_t>& input : inputs) {
        put_ints(kArray, input);
        // The call counter restarts for each input, so the bound below applies to one sort only.
        put_u32(kCalls, 0);
        // The arguments are the array address, the element count, an element size of 4 and the
        // comparison's code offset.
        EXPECT_EQ(call(native_qsort, {kArray, input.size(), 4, kCompare}), 0u);
        EXPECT_EQ(get_last_error(), 0);
        std::vector<int32_t> expected = input;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ints_at(kArray, input.size()), expected) << "count " << input.size();
        // n log n, not n^2: 300 elements need about 5000 comparisons, not 45000.
        double n = (double)input.size();
        if (n > 1) {
            // For n = 300, log2 n ≈ 8.23, so the bound is about 900 × 8.23 + 600 ≈ 8006. That is
            // far below the 44850 comparisons, n(n-1)/2, of a quadratic sort.
            EXPECT_LE(calls(), 3 * n * std::log2(n) + 2 * n) << "count " << n;
        }
    }
}

// Each 12-byte record has its key first, and the key is the only field the comparison reads. a
// holds the original index and b holds 7 × index. After sorting, each record must match the
// original it names, which shows that all 12 bytes moved together. Equal keys may come out in any
// order.
TEST_F(ClibSort, QsortMovesWholeElements) {
    struct Record {
        int32_t key, a, b;
    };
    std::vector<Record> records;
    std::vector<int32_t> keys = scrambled(40, 3);
    for (size_t i = 0; i < keys.size(); ++i)
        records.push_back({keys[i], (int32_t)i, (int32_t)i * 7});
    // Record has three int32_t fields, so 12 bytes per record are copied.
    memcpy(&memory_[kArray], records.data(), records.size() * sizeof(Record));
    EXPECT_EQ(call(native_qsort, {kArray, records.size(), sizeof(Record), kCompare}), 0u);
    std::vector<Record> sorted(records.size());
    memcpy(sorted.data(), &memory_[kArray], sorted.size() * sizeof(Record));
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0) {
            EXPECT_LE(sorted[i - 1].key, sorted[i].key) << i;
        }
        const Record& original = records[(size_t)sorted[i].a];
        EXPECT_EQ(sorted[i].key, original.key) << i;
        EXPECT_EQ(sorted[i].b, original.b) << i;
    }
}

// The comparison fails on its fifth call. qsort returns 0 with error 6 and makes no sixth call.
// The array must still hold the same multiset of values, and the value and call stacks must be
// empty again.
TEST_F(ClibSort, AFailingComparisonEndsTheSort) {
    std::vector<int32_t> input = scrambled(50, 11);
    put_ints(kArray, input);
    put_u32(kFailAt, 5);
    EXPECT_EQ(call(native_qsort, {kArray, input.size(), 4, kCompare}), 0u);
    EXPECT_EQ(get_last_error(), 6);  // the comparison's division by zero
    EXPECT_EQ(calls(), 5u);          // nothing called after the failure
    // Whatever was swapped so far, no element is lost or duplicated.
    std::vector<int32_t> after = ints_at(kArray, input.size());
    // Only the multiset is compared, because the array is left partly sorted.
    std::sort(after.begin(), after.end());
    std::sort(input.begin(), input.end());
    EXPECT_EQ(after, input);
    // The instance's stacks are its own again.
    EXPECT_TRUE(instance_.value_stack.empty());
    EXPECT_TRUE(instance_.call_stack.empty());
}

// Every case is refused before any comparison runs, and the array is left as it was. A zero
// offset, a null array, a missing argument, or a count of 0 or 1 gives error 0. The out-of-range
// cases give error 5. For example, 3 × 4 = 12 bytes at kMemorySize - 8 would run 4 bytes past the
// end.
TEST_F(ClibSort, QsortRefusesBadArgumentsWithoutCallingTheModule) {
    const std::vector<int32_t> input = {3, 1, 2};
    struct Case {
        const char* what;
        std::vector<uint64_t> arguments;
        int code;
    } cases[] = {
        {"comparison at offset 0", {kArray, 3, 4, 0}, 0},
        {"comparison beyond the code", {kArray, 3, 4, 10000}, 5},
        {"negative comparison offset", {kArray, 3, 4, integer(-1)}, 5},
        {"array beyond memory", {kMemorySize - 8, 3, 4, kCompare}, 5},
        {"count x size beyond 32 bits", {kArray, 65536, 65536, kCompare}, 5},
        {"negative count", {kArray, integer(-1), 4, kCompare}, 5},
        {"array at 0", {0, 3, 4, kCompare}, 0},
        {"too few arguments", {kArray, 3, 4}, 0},
        {"no elements", {kArray, 0, 4, kCompare}, 0},
        {"elements of no size", {kArray, 3, 0, kCompare}, 0},
        {"one element", {kArray, 1, 4, kCompare}, 0},
    };
    for (const Case& c : cases) {
        put_ints(kArray, input);
        EXPECT_EQ(call(native_qsort, c.arguments), 0u) << c.what;
        EXPECT_EQ(get_last_error(), c.code) << c.what;
        EXPECT_EQ(ints_at(kArray, 3), input) << c.what;
        EXPECT_EQ(calls(), 0u) << c.what;
    }
}

// The array holds 0, 2, …, 98. Each even key is found at kArray + 4i, and each odd key is missed.
// Because the comparison subtracts signed values, -1 sorts below every element and is missed. A
// count of 0 returns 0.
TEST_F(ClibSort, BsearchFindsAndMisses) {
    std::vector<int32_t> sorted;
    for (int32_t i = 0; i < 50; ++i) sorted.push_back(2 * i);
    put_ints(kArray, sorted);
    const uint32_t key = 200;
    for (int32_t i = 0; i < 50; ++i) {
        put_u32(key, (uint32_t)(2 * i));
        EXPECT_EQ(call(native_bsearch, {key, kArray, 50, 4, kCompare}), kArray + 4u * i) << 2 * i;
        put_u32(key, (uint32_t)(2 * i + 1));
        EXPECT_EQ(call(native_bsearch, {key, kArray, 50, 4, kCompare}), 0u) << 2 * i + 1;
    }
    put_u32(key, (uint32_t)-1);
    EXPECT_EQ(call(native_bsearch, {key, kArray, 50, 4, kCompare}), 0u);
    put_u32(key, 0);
    EXPECT_EQ(call(native_bsearch, {key, kArray, 0, 4, kCompare}), 0u);
    // Binary, not linear: 50 elements take at most 6 comparisons per search.
    put_u32(kCalls, 0);
    call(native_bsearch, {key, kArray, 50, 4, kCompare});
    EXPECT_LE(calls(), 6u);
}

// A key at kMemorySize - 2 cannot hold 4 bytes. An array at kMemorySize - 4 holds only one of
// three elements. Both cases, and a comparison beyond the code, give error 5. A null key, offset
// 0, or a missing argument is refused with error 0. None of these calls the comparison.
TEST_F(ClibSort, BsearchRefusals) {
    put_ints(kArray, {1, 2, 3});
    const uint32_t key = 200;
    put_u32(key, 2);
    struct Case {
        const char* what;
        std::vector<uint64_t> arguments;
        int code;
    } cases[] = {
        {"key beyond memory", {kMemorySize - 2, kArray, 3, 4, kCompare}, 5},
        {"key at 0", {0, kArray, 3, 4, kCompare}, 0},
        {"array beyond memory", {key, kMemorySize - 4, 3, 4, kCompare}, 5},
        {"comparison at offset 0", {key, kArray, 3, 4, 0}, 0},
        {"comparison beyond the code", {key, kArray, 3, 4, 5000}, 5},
        {"too few arguments", {key, kArray, 3, 4}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(native_bsearch, c.arguments), 0u) << c.what;
        EXPECT_EQ(get_last_error(), c.code) << c.what;
        EXPECT_EQ(calls(), 0u) << c.what;
    }
    // With kFailAt at 1, the very first comparison divides by zero. bsearch returns 0 and sets
    // error 6, so the failure can be told apart from a miss.
    put_u32(kFailAt, 1);
    EXPECT_EQ(call(native_bsearch, {key, kArray, 3, 4, kCompare}), 0u);
    EXPECT_EQ(get_last_error(), 6);
}

}  // namespace
