// The native table and the helpers natives use on an instance's memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/last_error.h"
#include "vm/instance.h"
#include "vm/native.h"

namespace {

// A code that no helper sets, to see that a helper left it alone.
constexpr int kUntouched = 99;

// Each native returns a distinct constant, so a call's result shows which table entry ran.
uint64_t native_a(Instance*, int32_t, const uint64_t*) { return 0xA; }
uint64_t native_b(Instance*, int32_t, const uint64_t*) { return 0xB; }
// Returns the last-error code it sees on entry, showing what call_native leaves there before the
// native runs.
uint64_t code_on_entry(Instance*, int32_t, const uint64_t*) { return (uint64_t)get_last_error(); }

TEST(NativeTables, AddingStopsAtTheTableSize) {
    NativeTable table;
    // native_table_add returns the index the function received, counting from 0.
    EXPECT_EQ(native_table_add(&table, native_a), 0);
    EXPECT_EQ(native_table_add(&table, native_b), 1);
    for (int i = 2; i < NATIVE_TABLE_SIZE; ++i) ASSERT_EQ(native_table_add(&table, native_b), i);
    set_last_error(0);
    // Once all NATIVE_TABLE_SIZE entries are taken, adding returns 0 and sets
    // ERROR_BAD_ENVIRONMENT. The size stays at NATIVE_TABLE_SIZE and entry 0 still calls native_a.
    EXPECT_EQ(native_table_add(&table, native_a), 0);
    EXPECT_EQ(get_last_error(), ERROR_BAD_ENVIRONMENT);
    EXPECT_EQ(native_table_size(&table), NATIVE_TABLE_SIZE);
    EXPECT_EQ(call_native(&table, 0, nullptr, 0, nullptr), 0xAu);
    EXPECT_EQ(call_native(&table, NATIVE_TABLE_SIZE - 1, nullptr, 0, nullptr), 0xBu);
}

TEST(NativeTables, CallClearsTheCodeFirst) {
    NativeTable table;
    int index = native_table_add(&table, code_on_entry);
    set_last_error(ERROR_ACCESS_DENIED);
    // ERROR_ACCESS_DENIED is set before the call, yet the native reads 0, so call_native resets
    // the code before it invokes the entry.
    EXPECT_EQ(call_native(&table, index, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(get_last_error(), 0);
}

// Tables are separate: filling one leaves another as it was, and a call
// outside a table, or with none, is refused with code 11.
TEST(NativeTables, EachTableIsItsOwn) {
    NativeTable first, second;
    ASSERT_EQ(native_table_add(&first, native_a), 0);
    ASSERT_EQ(native_table_add(&second, native_b), 0);
    ASSERT_EQ(native_table_add(&second, native_a), 1);
    EXPECT_EQ(native_table_size(&first), 1);
    EXPECT_EQ(native_table_size(&second), 2);
    // A null table counts as size 0.
    EXPECT_EQ(native_table_size(nullptr), 0);
    EXPECT_EQ(call_native(&first, 0, nullptr, 0, nullptr), 0xAu);
    EXPECT_EQ(call_native(&second, 0, nullptr, 0, nullptr), 0xBu);
    const struct {
        const char* what;
        const NativeTable* table;
        int index;
    } refused[] = {
        {"past the end", &first, 1}, {"negative", &second, -1}, {"no table", nullptr, 0}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        set_last_error(0);
        EXPECT_EQ(call_native(c.table, c.index, nullptr, 0, nullptr), 0u);
        EXPECT_EQ(get_last_error(), ERROR_BAD_FORMAT);
    }
}

// Gives an Instance a 1024-byte memory filled with 0xEE and a module whose code ends at 50, with
// zeroed padding behind it.
class Helpers : public ::testing::Test {
protected:
    static constexpr int32_t kMemory = 1024;
    std::vector<uint8_t> memory_ = std::vector<uint8_t>(kMemory, 0xEE);
    Module module_;
    Instance in_;

    void SetUp() override {
        // in_ points into memory_, so host pointers that helpers return can be compared against
        // mem(offset).
        in_.memory = memory_.data();
        in_.memory_size = kMemory;
        in_.module = &module_;
        module_.code.assign(50 + CODE_PADDING, 0);
        module_.code_end = 50;
        // Starting at kUntouched lets each test see whether a helper wrote any code.
        set_last_error(kUntouched);
    }
    // Host pointer to VM address a, with no bounds check; mem(kMemory) is one past the end.
    uint8_t* mem(uint32_t a) { return memory_.data() + a; }
};

TEST_F(Helpers, ArgPointer) {
    struct Case {
        const char* name;
        uint64_t address, length;
        int64_t offset;  // -1: none
        int code;
    };
    // Only the low 32 bits of the address count, so 0xFFFFFFFF00000010 becomes 16 and 1<<32
    // becomes 0. An access passes only if address plus length stays within 1024: 1020 + 4 passes
    // and 1020 + 5 fails. The length is not cut to 32 bits, so (1<<32)+4 is refused. Address 0
    // gives null without a code.
    const std::vector<Case> cases = {
        {"last four bytes", kMemory - 4, 4, kMemory - 4, kUntouched},
        {"one byte too long", kMemory - 4, 5, -1, ERROR_ACCESS_DENIED},
        {"empty range at the end", kMemory, 0, kMemory, kUntouched},
        {"upper bytes of the value are ignored", 0xFFFFFFFF00000010, 4, 16, kUntouched},
        {"a zero low half is still address 0", 1ull << 32, 4, 0, kUntouched},
        {"negative address", 0x80000000, 1, -1, ERROR_ACCESS_DENIED},
        {"huge length does not wrap", 8, UINT64_MAX, -1, ERROR_ACCESS_DENIED},
        {"length beyond 32 bits", 4, (1ull << 32) + 4, -1, ERROR_ACCESS_DENIED},
        {"null", 0, 4, -1, kUntouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_last_error(kUntouched);
        uint8_t* p = arg_pointer(&in_, c.address, c.length);
        // An offset of -1 means the helper must return null.
        EXPECT_EQ(p, c.offset < 0 ? nullptr : mem((uint32_t)c.offset));
        EXPECT_EQ(get_last_error(), c.code);
    }
}

TEST_F(Helpers, ArgString) {
    // Copies "abc" with its terminating zero, so this string ends inside memory.
    memcpy(mem(10), "abc", 4);
    EXPECT_EQ(arg_string(&in_, 10), reinterpret_cast<char*>(mem(10)));
    EXPECT_EQ(arg_string(&in_, 0), nullptr);
    EXPECT_EQ(get_last_error(), kUntouched);

    // No terminator before the end of memory (the bytes are 0xEE).
    for (uint64_t address : {(uint64_t)kMemory - 2, (uint64_t)kMemory, (uint64_t)0x80000000}) {
        SCOPED_TRACE(address);
        set_last_error(kUntouched);
        EXPECT_EQ(arg_string(&in_, address), nullptr);
        EXPECT_EQ(get_last_error(), ERROR_ACCESS_DENIED);
    }
    // With a zero in the last byte, address 1022 now yields a one-character string ending there.
    memory_[kMemory - 1] = 0;
    EXPECT_EQ(arg_string(&in_, kMemory - 2), reinterpret_cast<char*>(mem(kMemory - 2)));
}

// Offsets 0 through code_end (50) are accepted. Larger values give 0 with ERROR_ACCESS_DENIED, so
// a result of 0 alone does not distinguish offset 0 from a refusal.
TEST_F(Helpers, ArgCodeOffsetAllowsTheCodeEnd) {
    EXPECT_EQ(arg_code_offset(&in_, 0), 0);
    EXPECT_EQ(arg_code_offset(&in_, 50), 50);
    EXPECT_EQ(get_last_error(), kUntouched);
    for (uint64_t value : {(uint64_t)51, (uint64_t)0xFFFFFFFF}) {
        set_last_error(kUntouched);
        EXPECT_EQ(arg_code_offset(&in_, value), 0);
        EXPECT_EQ(get_last_error(), ERROR_ACCESS_DENIED);
    }
}

TEST_F(Helpers, AddressesAndContainment) {
    uint8_t elsewhere[4];
    // Null maps to 0 without a code. A pointer at the end of memory or outside it also gives 0,
    // but sets ERROR_ACCESS_DENIED.
    EXPECT_EQ(vm_address(&in_, mem(10)), 10u);
    EXPECT_EQ(vm_address(&in_, nullptr), 0u);
    EXPECT_EQ(get_last_error(), kUntouched);
    EXPECT_EQ(vm_address(&in_, mem(kMemory)), 0u);
    EXPECT_EQ(get_last_error(), ERROR_ACCESS_DENIED);
    set_last_error(kUntouched);
    EXPECT_EQ(vm_address(&in_, elsewhere), 0u);
    EXPECT_EQ(get_last_error(), ERROR_ACCESS_DENIED);

    // Only pointers to offsets 0 through 1023 count as contained.
    EXPECT_EQ(vm_contains(&in_, mem(0)), 1);
    EXPECT_EQ(vm_contains(&in_, mem(kMemory - 1)), 1);
    EXPECT_EQ(vm_contains(&in_, mem(kMemory)), 0);
    EXPECT_EQ(vm_contains(&in_, elsewhere), 0);
}

TEST_F(Helpers, HeapThroughHostPointers) {
    uint8_t* p = vm_alloc(&in_, 10);
    EXPECT_EQ(p, nullptr);  // no heap yet
    EXPECT_EQ(get_last_error(), ERROR_CURRENT_DIRECTORY);

    // After heap_init(&in_, 99) the first allocation starts at offset 100, and the block at 0
    // reports size 100. vm_block_size gives -1 for a pointer that is not a block start, and for
    // null.
    heap_init(&in_, 99);
    set_last_error(0);
    p = vm_alloc(&in_, 10);
    ASSERT_EQ(p, mem(100));
    EXPECT_EQ(vm_address(&in_, p), 100u);
    EXPECT_EQ(vm_block_size(&in_, p), 10);
    EXPECT_EQ(vm_block_size(&in_, p + 1), -1);
    EXPECT_EQ(vm_block_size(&in_, mem(0)), 100);  // the reserved block
    EXPECT_EQ(vm_block_size(&in_, nullptr), -1);

    // Freeing p + 5 releases the block at p, so any pointer inside a block is enough. Freeing p
    // again returns 0 with ERROR_CURRENT_DIRECTORY.
    EXPECT_EQ(vm_free(&in_, p + 5), 1);
    EXPECT_EQ(vm_block_size(&in_, p), -1);
    EXPECT_EQ(vm_free(&in_, p), 0);
    EXPECT_EQ(get_last_error(), ERROR_CURRENT_DIRECTORY);
    EXPECT_EQ(vm_free(&in_, nullptr), 0);
    // A request for all 1024 bytes cannot fit beside the block at 0, so it returns null.
    EXPECT_EQ(vm_alloc(&in_, kMemory), nullptr);
}

TEST_F(Helpers, LoadAndStoreValues) {
    const uint8_t bytes[3] = {1, 2, 3};
    // Values load little-endian over the given byte count, so {1,2,3} gives 0x030201. The
    // null-instance call shows no instance is needed.
    EXPECT_EQ(vm_load_value(&in_, bytes, 3), 0x030201u);
    EXPECT_EQ(vm_load_value(nullptr, bytes, 1), 1u);
    // A two-byte store writes only the low two bytes of the value, 0x88 then 0x77, and leaves the
    // third byte at 0xEE.
    vm_store_value(&in_, mem(0), 0x1122334455667788, 2);
    EXPECT_EQ(memory_[0], 0x88);
    EXPECT_EQ(memory_[1], 0x77);
    EXPECT_EQ(memory_[2], 0xEE);
    vm_store_value(&in_, mem(0), 0x1122334455667788, 8);
    EXPECT_EQ(vm_load_value(&in_, mem(0), 8), 0x1122334455667788u);
}

TEST(NativeValues, ArgumentsAndResults) {
    // arg_int reads the low 32 bits as signed, so 0x...FFFE is -2 and 0x100000005 is 5. arg_byte
    // keeps the low byte, and arg_float32 reads the low 32 bits as a float whatever the upper half
    // holds.
    EXPECT_EQ(arg_int(0xFFFFFFFFFFFFFFFE), -2);
    EXPECT_EQ(arg_int(0x100000005), 5);
    EXPECT_EQ(arg_byte(0x1FF), 0xFF);
    EXPECT_EQ(arg_float32(0x3FC00000), 1.5);
    EXPECT_EQ(arg_float32(0xFFFFFFFF3FC00000), 1.5);
    EXPECT_EQ(arg_float64(0xC000000000000000), -2.0);

    // result_char sign-extends: 0x80 becomes the 64-bit form of -128, while 0x7F stays 127.
    // result_value puts its second argument in the upper 32 bits, so result_value(1, 2) is
    // 0x200000001.
    EXPECT_EQ(result_int(-1), 0xFFFFFFFFFFFFFFFFu);
    EXPECT_EQ(result_char(0x80), (uint64_t)(int64_t)-128);
    EXPECT_EQ(result_char(0x7F), 0x7Fu);
    EXPECT_EQ(result_value(1, 2), 0x200000001u);
}

TEST(NativeValues, FloatResultsKeepOneBitFewer) {
    struct Case {
        double x;
        uint64_t f32, f64;
    };
    // The last mantissa bit is not kept. 1 + 2^-23 fits a float exactly yet comes back as 1.0
    // (0x3F800000). In 64 bits, 1 + 2^-52 drops to 1.0 while 1 + 2^-51 keeps its bit. 1e300
    // exceeds the float range and becomes infinity, 0x7F800000.
    const std::vector<Case> cases = {
        {1.5, 0x3FC00000, 0x3FF8000000000000},
        {0.0, 0, 0},
        {-1.5, 0xBFC00000, 0xBFF8000000000000},
        {1.0 + std::ldexp(1.0, -23), 0x3F800000, 0x3FF0000020000000},
        {1.0 + std::ldexp(1.0, -52), 0x3F800000, 0x3FF0000000000000},
        {1.0 + std::ldexp(1.0, -51), 0x3F800000, 0x3FF0000000000002},
        {1e300, 0x7F800000, 0x7E37E43C8800759C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(result_float32(c.x), c.f32);
        EXPECT_EQ(result_float64(c.x), c.f64);
    }
}

// Slots 0 through 31 can be written and read back. Indices 32 and -1 are refused with
// ERROR_ACCESS_DENIED, both set and get returning 0.
TEST_F(Helpers, UserSlots) {
    EXPECT_EQ(set_user_slot(&in_, 0, 7), 1);
    EXPECT_EQ(set_user_slot(&in_, 31, 9), 1);
    EXPECT_EQ(get_user_slot(&in_, 0), 7u);
    EXPECT_EQ(get_user_slot(&in_, 31), 9u);
    EXPECT_EQ(get_last_error(), kUntouched);
    for (int index : {32, -1}) {
        SCOPED_TRACE(index);
        set_last_error(kUntouched);
        EXPECT_EQ(set_user_slot(&in_, index, 1), 0);
        EXPECT_EQ(get_last_error(), ERROR_ACCESS_DENIED);
        set_last_error(kUntouched);
        EXPECT_EQ(get_user_slot(&in_, index), 0u);
        EXPECT_EQ(get_last_error(), ERROR_ACCESS_DENIED);
    }
}

TEST_F(Helpers, RunContextAndExitOffsets) {
    // Any pointer will do here, because only the value stored in run_context is compared.
    RunContext* context = reinterpret_cast<RunContext*>(&memory_);
    in_.run_context = context;
    EXPECT_EQ(get_run_context(&in_), context);
    EXPECT_EQ(get_run_context(nullptr), nullptr);

    // register_exit_offset returns 0 both on success and on refusal. Offsets 0 through code_end
    // (50) are stored in call order, while 51 sets ERROR_ACCESS_DENIED and is not stored.
    EXPECT_EQ(register_exit_offset(&in_, 50), 0);
    EXPECT_EQ(register_exit_offset(&in_, 0), 0);
    EXPECT_EQ(get_last_error(), kUntouched);
    EXPECT_EQ(register_exit_offset(&in_, 51), 0);
    EXPECT_EQ(get_last_error(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(in_.exit_offsets, (std::vector<uint32_t>{50, 0}));
    EXPECT_EQ(run_exit_handler(&in_, 0, nullptr), 0u);
}

TEST(NativeHelpers, NoInstanceGivesCode17) {
    uint8_t byte = 0;
    // Each lambda reports whether the helper returned its failure value for a null instance. The
    // loop then checks that the helper also set ERROR_NOT_SAME_DEVICE.
    const std::vector<std::pair<const char*, std::function<bool()>>> helpers = {
        {"arg_pointer", [] { return arg_pointer(nullptr, 4, 1) == nullptr; }},
        {"arg_string", [] { return arg_string(nullptr, 4) == nullptr; }},
        {"arg_code_offset", [] { return arg_code_offset(nullptr, 4) == 0; }},
        {"vm_address", [&] { return vm_address(nullptr, &byte) == 0; }},
        {"vm_contains", [&] { return vm_contains(nullptr, &byte) == 0; }},
        {"vm_alloc", [] { return vm_alloc(nullptr, 4) == nullptr; }},
        {"vm_free", [&] { return vm_free(nullptr, &byte) == 0; }},
        {"vm_block_size", [&] { return vm_block_size(nullptr, &byte) == -1; }},
        {"set_user_slot", [] { return set_user_slot(nullptr, 0, 1) == 0; }},
        {"get_user_slot", [] { return get_user_slot(nullptr, 0) == 0; }},
        {"register_exit_offset", [] { return register_exit_offset(nullptr, 0) == 0; }},
    };
    for (const auto& [name, call] : helpers) {
        SCOPED_TRACE(name);
        // Cleared before each call, so the code found afterwards comes from that helper.
        set_last_error(0);
        EXPECT_TRUE(call());
        EXPECT_EQ(get_last_error(), ERROR_NOT_SAME_DEVICE);
    }
}

}  // namespace
