// vm_call_function: a module function called from inside a native must see
// its arguments in order, hand back what its return pushed, and leave the
// calling instance exactly as it was, whatever the function does.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/last_error.h"
#include "run_support.h"
#include "vm/native.h"

namespace {

using namespace vmt;

class CallFunction : public ::testing::Test {
protected:
    Bytes image_;
    ModulePtr module_;
    std::vector<uint8_t> memory_ = std::vector<uint8_t>(DEFAULT_MEMORY_SIZE);
    Instance instance_;

    uint32_t place(const Bytes& function) {
        uint32_t offset = (uint32_t)image_.size();
        image_.insert(image_.end(), function.begin(), function.end());
        return offset;
    }
    uint32_t subtract_ = place(cat({pop8(0), pop8(1), rr(52, 0, 1), retv8(0)}));  // sub.8
    uint32_t clobber_ = place(cat({movi8(0, 0xC0FFEE), movi8(15, 1), rr(152, 15, 0),  // cmpu.8
                                   push8(15), op(202), retv8(0)}));
    uint32_t plain_return_ = place(cat({push8(0), ret()}));
    uint32_t pops_too_much_ = place(cat({pop8(0), pop8(0), pop8(0), retv8(0)}));
    uint32_t divides_by_zero_ = place(cat({movi8(1, 0), rr(76, 0, 1), retv8(0)}));  // divu.8
    uint32_t jumps_off_code_ = place(jmp(0xFFFFFFFF));
    uint32_t recurses_ = place(call((uint32_t)image_.size()));
    uint32_t spins_ = place(jmp((uint32_t)image_.size()));

    void SetUp() override {
        module_ = file_module(image_);
        ASSERT_NE(module_, nullptr);
        instance_.module = module_.get();
        instance_.memory = memory_.data();
        instance_.memory_size = (int32_t)memory_.size();
        for (int i = 0; i < INSTANCE_REGISTERS; ++i) instance_.registers[i] = 0x1111111111ull * (i + 1);
        instance_.flag_equal = 1;
        instance_.flag_less = 1;
        instance_.value_stack = {111, 222};
        instance_.call_stack = {5};
        instance_.native_args = {9};
        instance_.stream_mode = STREAM_TO_STREAM;
        instance_.mode_stack = {STREAM_TO_STREAM};
    }

    void expect_caller_state_intact() {
        for (int i = 0; i < INSTANCE_REGISTERS; ++i)
            EXPECT_EQ(instance_.registers[i], 0x1111111111ull * (i + 1)) << "R" << i;
        EXPECT_EQ(instance_.flag_equal, 1);
        EXPECT_EQ(instance_.flag_less, 1);
        EXPECT_EQ(instance_.value_stack, (std::vector<uint64_t>{111, 222}));
        EXPECT_EQ(instance_.call_stack, (std::vector<CodePosition>{5}));
        EXPECT_EQ(instance_.native_args, (std::vector<uint64_t>{9}));
        EXPECT_EQ(instance_.stream_mode, STREAM_TO_STREAM);
        EXPECT_EQ(instance_.mode_stack, (std::vector<uint8_t>{STREAM_TO_STREAM}));
    }
};

TEST_F(CallFunction, FirstArgumentIsOnTop) {
    const uint64_t arguments[] = {10, 3};
    uint64_t result = 99;
    set_last_error(ERROR_ACCESS_DENIED);
    ASSERT_EQ(vm_call_function(&instance_, subtract_, 2, arguments, &result), 1);
    EXPECT_EQ(result, 7u);
    // The caller's code survives a successful call.
    EXPECT_EQ(get_last_error(), ERROR_ACCESS_DENIED);
    expect_caller_state_intact();
}

TEST_F(CallFunction, ResultIsWhatTheReturnPushed) {
    struct Case {
        const char* name;
        uint32_t offset;
        uint64_t result;
    } cases[] = {
        // Pushes R15 first: only the return's own push is the result.
        {"return with value over other pushes", clobber_, 0xC0FFEE},
        {"plain return", plain_return_, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t result = 99;
        ASSERT_EQ(vm_call_function(&instance_, c.offset, 0, nullptr, &result), 1);
        EXPECT_EQ(result, c.result);
        expect_caller_state_intact();
    }
}

TEST_F(CallFunction, HostileFunctionsFailAndLeaveTheCallerAlone) {
    struct Case {
        const char* name;
        uint32_t offset;
        int code;
    } cases[] = {
        // Two arguments, three pops: the caller's 111 and 222 are out of reach.
        {"pops more than it was given", pops_too_much_, ERROR_NOT_ENOUGH_MEMORY},
        {"failing instruction", divides_by_zero_, ERROR_INVALID_HANDLE},
        {"jumps off the code", jumps_off_code_, ERROR_INVALID_DATA},
        {"entry beyond code_end", module_->code_end + 1, ERROR_INVALID_DATA},
        {"recurses forever", recurses_, ERROR_NOT_ENOUGH_MEMORY},
    };
    const uint64_t arguments[] = {1, 2};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t result = 99;
        set_last_error(0);
        EXPECT_EQ(vm_call_function(&instance_, c.offset, 2, arguments, &result), 0);
        EXPECT_EQ(get_last_error(), c.code);
        EXPECT_EQ(result, 0u);
        expect_caller_state_intact();
    }
}

// A native calling the function at g_function_offset with its own arguments;
// on failure it answers 1000 + the code.
uint32_t g_function_offset = 0;
uint64_t native_call_function(Instance* instance, int32_t count, const uint64_t* arguments) {
    uint64_t result = 0;
    if (!vm_call_function(instance, g_function_offset, count, arguments, &result))
        return 1000 + (uint64_t)get_last_error();
    return result + 1;
}

// The function calls the native that calls the function...: each level
// takes host stack, so the nesting has to stop somewhere with a failure.
TEST_F(CallFunction, NestingThroughNativesIsBounded) {
    NativeTable natives;
    ASSERT_EQ(native_table_add(&natives, native_call_function), 0);
    Bytes image = cat({native(0), pop8(0), retv8(0)});
    ModulePtr module = file_module(image);
    instance_.module = module.get();
    instance_.natives = &natives;
    g_function_offset = 0;
    uint64_t result = 0;
    ASSERT_EQ(vm_call_function(&instance_, 0, 0, nullptr, &result), 1);
    // The innermost level failed with 8; each level above added one.
    EXPECT_GT(result, 1000u + ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_LT(result, 1000u + ERROR_NOT_ENOUGH_MEMORY + 10000);
}

TEST(CallFunctionInRun, RunContinuesWithItsOwnState) {
    NativeTable natives;
    ASSERT_EQ(native_table_add(&natives, native_call_function), 0);
    Bytes main = cat({movi1(5, 77), push8(5), arg4(30), arg4(12), native(0), pop8(6), pop8(7), ret()});
    g_function_offset = (uint32_t)main.size();
    Bytes add = cat({pop8(0), pop8(1), rr(44, 0, 1), retv8(0)});  // add.8
    ModulePtr module = file_module(cat({main, add}));
    RunRecord record;
    RunObserver observer = record.observer();
    ASSERT_EQ(run_module_observed(module.get(), &natives, DEFAULT_MEMORY_SIZE, nullptr, nullptr,
                                  nullptr, nullptr, 0, nullptr, &observer),
              1);
    EXPECT_EQ(get_last_error(), ERROR_SUCCESS);
    EXPECT_EQ(record.registers[6], 30u + 12u + 1u);  // the native adds one
    EXPECT_EQ(record.registers[7], 77u);
    EXPECT_EQ(record.registers[0], 0u);  // the function's registers were put back
    EXPECT_EQ(record.registers[1], 0u);
    EXPECT_TRUE(record.value_stack.empty());
}

TEST_F(CallFunction, WithoutInstanceOrCode) {
    uint64_t result = 99;
    EXPECT_EQ(vm_call_function(nullptr, 0, 0, nullptr, &result), 0);
    EXPECT_EQ(get_last_error(), ERROR_NOT_SAME_DEVICE);
    ModulePtr stream = stream_module(1024);
    instance_.module = stream.get();
    EXPECT_EQ(vm_call_function(&instance_, 0, 0, nullptr, &result), 0);
    EXPECT_EQ(get_last_error(), ERROR_INVALID_DATA);
    EXPECT_EQ(result, 0u);
}

// The stop flag is never cleared: in a child process.
TEST_F(CallFunction, DeathTestStopEndsAFunctionThatNeverReturns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(20);
            std::thread stopper([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                stop_all_instances(0);
            });
            uint64_t result = 99;
            int ok = vm_call_function(&instance_, spins_, 0, nullptr, &result);
            stopper.join();
            if (ok != 0 || result != 0) {
                fprintf(stderr, "stopped call gave %d, %llu\n", ok, (unsigned long long)result);
                _exit(1);
            }
            expect_caller_state_intact();
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Module code run for one native call has a budget of instructions; a
// function that never returns ends when it is spent, whatever the stop flag.
TEST_F(CallFunction, BudgetEndsAFunctionThatNeverReturns) {
    instance_.nested_steps_left = 5000;
    uint64_t result = 99;
    EXPECT_EQ(vm_call_function(&instance_, spins_, 0, nullptr, &result), 0);
    EXPECT_EQ(get_last_error(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(instance_.nested_steps_left, 0u);
    EXPECT_EQ(result, 0u);
    expect_caller_state_intact();
    // Spent is spent: a further call in the same native call runs nothing.
    EXPECT_EQ(vm_call_function(&instance_, subtract_, 0, nullptr, &result), 0);
    EXPECT_EQ(get_last_error(), ERROR_NOT_ENOUGH_MEMORY);
}

}  // namespace
