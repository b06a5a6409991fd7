// Module code runs in blocks of many instructions at once (the threaded
// block loop) unless an observer watches every step. Both ways must end in
// the same state: registers, flags, stacks, memory, the outcome, where the
// run stopped, and the instructions counted against pacing and the step
// limit. Random programs with jumps into the middle of instructions, fused
// pairs cut by the block's allowance, failing instructions and slow
// instructions between blocks, checked under many step limits.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "run_support.h"
#include "vm/block.h"
#include "vm/native.h"
#include "vm/opcodes.h"

namespace {

using namespace vmt;

constexpr int32_t kMemorySize = 256;

struct FinalState {
    int error = -1;
    CodePosition pc = 0;
    uint64_t registers[INSTANCE_REGISTERS] = {};
    uint8_t flag_equal = 0, flag_less = 0;
    std::vector<uint64_t> value_stack;
    std::vector<CodePosition> call_stack;
    std::vector<uint64_t> native_args;
    std::vector<uint8_t> memory;
    uint32_t pacing_steps = 0;
    uint64_t steps_left = 0;
    uint64_t steps = 0;  // counted by before_step, when watching

    std::string differences(const FinalState& other) const {
        std::string out;
        auto note = [&](bool same, const char* what) {
            if (!same) out += std::string(what) + " ";
        };
        note(error == other.error, "error");
        note(pc == other.pc, "pc");
        note(memcmp(registers, other.registers, sizeof registers) == 0, "registers");
        note(flag_equal == other.flag_equal && flag_less == other.flag_less, "flags");
        note(value_stack == other.value_stack, "value_stack");
        note(call_stack == other.call_stack, "call_stack");
        note(native_args == other.native_args, "native_args");
        note(memory == other.memory, "memory");
        note(pacing_steps == other.pacing_steps, "pacing_steps");
        note(steps_left == other.steps_left, "steps_left");
        return out;
    }
};

// The natives the programs call: a plain one, one that runs a module
// function (which counts against the run's pacing and limit), one that
// stops the run's scope and one that leaves an error code behind. Index 4
// is outside the table.
uint64_t native_sum(Instance*, int32_t count, const uint64_t* arguments) {
    uint64_t sum = (uint64_t)count;
    for (int32_t i = 0; i < count; ++i) sum += arguments[i];
    return sum;
}
uint64_t native_call_back(Instance* in, int32_t count, const uint64_t* arguments) {
    uint64_t result = 0;
    if (count > 0) vm_call_function(in, (uint32_t)arguments[0] % 64, 0, nullptr, &result);
    return result;
}
uint64_t native_stop(Instance* in, int32_t, const uint64_t*) {
    stop_scope_instances(in->stop_scope, 0);
    return 1;
}
uint64_t native_error(Instance*, int32_t, const uint64_t*) {
    set_last_error(ERROR_INVALID_HANDLE);
    return 2;
}

const NativeTable* test_natives() {
    static NativeTable table;
    if (native_table_size(&table) == 0)
        for (Native native : {native_sum, native_call_back, native_stop, native_error}) native_table_add(&table, native);
    return &table;
}

// Runs the module to its end; `watch` makes every instruction a single step.
FinalState run(Module* module, uint64_t step_limit, bool watch) {
    FinalState state;
    RunObserver observer;
    if (watch)
        observer.before_step = [](const Instance*, CodePosition, const uint8_t*, void* user) {
            ++static_cast<FinalState*>(user)->steps;
        };
    observer.after_run = [](const Instance* in, void* user) {
        auto* s = static_cast<FinalState*>(user);
        s->error = get_last_error();
        s->pc = in->code_pc;
        memcpy(s->registers, in->registers, sizeof s->registers);
        s->flag_equal = in->flag_equal;
        s->flag_less = in->flag_less;
        s->value_stack = in->value_stack;
        s->call_stack = in->call_stack;
        s->native_args = in->native_args;
        s->memory.assign(in->memory, in->memory + in->memory_size);
        s->pacing_steps = in->pacing_steps;
        s->steps_left = in->steps_left;
    };
    observer.user = &state;
    VmStopScope scope;  // the stopping native stops this run only
    RunOptions options;
    options.observer = &observer;
    options.step_limit = step_limit;
    options.stop_scope = &scope;
    EXPECT_EQ(run_module_with(module, test_natives(), kMemorySize, nullptr, nullptr, nullptr, nullptr, 0,
                              nullptr, &options),
              1);
    return state;
}

// A random instruction. Mostly the instructions the block loop runs (with
// the pairs it fuses close together), now and then any opcode at all with
// random operand bytes; registers hold small numbers often enough for loads,
// stores and register jumps to land inside memory and code.
Bytes random_instruction(std::mt19937& rng, uint32_t code_size) {
    auto pick = [&](int n) { return (int)(rng() % (uint32_t)n); };
    auto reg = [&] { return pick(8); };
    auto target = [&] { return (uint32_t)pick((int)code_size + 4); };
    auto sized = [&](Opcode family) {
        static const int sizes[] = {4, 8, 4, 8, 1, 2};
        return sized_opcode(family, sizes[pick(6)]);
    };
    switch (pick(17)) {
        case 0: return movi4(reg(), (uint32_t)pick(pick(2) ? 300 : (int)code_size + 4));
        case 1: return movi1(reg(), (uint8_t)pick(256));
        case 2: return rr(sized(OP_MOV), reg(), reg());
        case 3: {
            static const Opcode arithmetic[] = {OP_ADD, OP_SUB, OP_MULU, OP_MULS, OP_AND, OP_OR,
                                                OP_XOR, OP_MODU, OP_REMS, OP_DIVU, OP_DIVS};
            return rr(sized(arithmetic[pick(11)]), reg(), reg());
        }
        case 4: return rr(sized(pick(2) ? OP_CMPU : OP_CMPS), reg(), reg());
        case 5: return {sized(pick(2) ? OP_TESTZ : OP_TESTS), (uint8_t)reg()};
        case 6: return cat({{(uint8_t)(OP_JEQ + pick(4))}, le(target(), 4)});
        case 7: return rr(sized(OP_LOAD_REG), reg(), reg());
        case 8: return rr(sized(OP_STORE_REG), reg(), reg());
        case 9: return {sized(pick(2) ? OP_INC : OP_DEC), (uint8_t)reg()};
        case 10: return pick(3) ? jmp(target()) : call(target());
        case 11: return pick(2) ? Bytes{sized(OP_PUSH), (uint8_t)reg()} : Bytes{sized(OP_POP), (uint8_t)reg()};
        case 12: return pick(2) ? ret() : Bytes{(uint8_t)(OP_JMPR + pick(5)), (uint8_t)reg()};
        case 13: return cat({{sized(OP_LOAD_ADDR), (uint8_t)reg()}, le((uint32_t)pick(kMemorySize + 8), 4)});
        case 14:
            // A native call, mostly one of the table's, the stopping one rarely.
            if (pick(4) == 0) return Bytes{OP_NATIVER, (uint8_t)reg()};
            return cat({arg4((uint32_t)pick((int)code_size)), native((uint16_t)(pick(10) == 0 ? 2 : pick(5) == 0 ? 4 : pick(2) * 3 + pick(2)))});
        default: {
            // Anything, the slow instructions and undefined opcodes included.
            uint8_t opcode = (uint8_t)pick(256);
            int length = frame_length(opcode) ? frame_length(opcode) : 1;
            Bytes bytes{opcode};
            for (int i = 1; i < length; ++i) bytes.push_back((uint8_t)pick(256));
            return bytes;
        }
    }
}

Bytes random_program(std::mt19937& rng) {
    uint32_t size = 20 + rng() % 200;
    Bytes code;
    while (code.size() < size) {
        Bytes instruction = random_instruction(rng, size);
        code.insert(code.end(), instruction.begin(), instruction.end());
    }
    return code;
}

TEST(BlockLoop, EndsEveryProgramAsSingleStepsDo) {
    std::mt19937 rng(20261213);
    int compared = 0, blocks_used = 0;
    for (int program = 0; program < 400; ++program) {
        Bytes code = random_program(rng);
        ModulePtr module = file_module(code);
        ASSERT_TRUE(module);
        ASSERT_NE(module_handlers(module.get()), nullptr);
        // Limits below, at and above a block's allowance; the longer runs
        // cross the pacing pause and its allowance too.
        const uint64_t limits[] = {1 + rng() % 40, 200 + rng() % 600, program % 20 == 0 ? 2500u : 998u};
        for (uint64_t limit : limits) {
            SCOPED_TRACE("program " + std::to_string(program) + ", limit " + std::to_string(limit));
            FinalState stepped = run(module.get(), limit, true);
            FinalState blocked = run(module.get(), limit, false);
            EXPECT_EQ(stepped.differences(blocked), "");
            ++compared;
            if (stepped.steps > 3) ++blocks_used;
        }
    }
    // Most programs run more than a handful of instructions: the blocks
    // were exercised, not only the single steps around them.
    EXPECT_GT(blocks_used, compared / 2);
}

// The hand-made cases the random programs might miss, each under every step
// limit up to past its end: a fused pair whose second instruction is also a
// jump target, failing first instructions of pairs, a jump past the end, a
// slow instruction (a float add) between two blocks.
TEST(BlockLoop, PairsAndEdgesMatchSingleSteps) {
    struct Case {
        const char* name;
        Bytes code;
    } cases[] = {
        {"loop closing on a fused increment, compare and jump",
         cat({movi4(1, 0), movi4(2, 50), {169, 0x01}, rr(151, 1, 2), cat({{156}, le(12, 4)}), ret()})},
        {"jump into the second instruction of a pair",
         cat({movi4(1, 3), movi4(2, 3), jmp(19), rr(151, 1, 2), cat({{154}, le(30, 4)}), movi4(3, 7), ret(),
              movi4(4, 9), ret()})},
        {"load of a fused pair fails", cat({movi4(1, 5000), rr(15, 2, 1), rr(43, 2, 3), ret()})},
        {"division by zero after a copy", cat({movi4(1, 9), rr(3, 2, 1), rr(75, 2, 3), ret()})},
        {"jump past the end of the code", cat({movi4(1, 1), jmp(100000)})},
        {"registers saved around a call and taken back",
         cat({movi4(1, 5), movi4(2, 6), push8(1), push8(2), call(32), pop8(2), pop8(1), movi4(3, 1), ret(),
              pop8(4), pop8(5), push8(5), push8(4), ret()})},
        {"a pop of a fused pair finds the stack empty",
         cat({movi4(1, 5), movi4(2, 6), push8(1), push8(2), call(32), pop8(2), pop8(1), movi4(3, 1), ret(),
              pop8(4), pop8(5), pop8(6), ret()})},
        {"arithmetic into the register just copied or loaded, itself the operand too",
         cat({movi4(1, 0x80000007), rr(4, 2, 1), rr(43, 2, 2), rr(3, 3, 1), rr(59, 3, 3), movi4(4, 8),
              store8(8, 1), rr(16, 5, 4), rr(127, 5, 5), rr(16, 6, 4), rr(44, 6, 1), ret()})},
        {"a slow instruction between blocks", cat({movi4(1, 1), rr(47, 1, 1), movi4(2, 2), rr(43, 2, 1), ret()})},
    };
    for (const Case& c : cases) {
        ModulePtr module = file_module(c.code);
        ASSERT_TRUE(module);
        for (uint64_t limit = 1; limit < 140; ++limit) {
            SCOPED_TRACE(std::string(c.name) + ", limit " + std::to_string(limit));
            FinalState stepped = run(module.get(), limit, true);
            FinalState blocked = run(module.get(), limit, false);
            ASSERT_EQ(stepped.differences(blocked), "");
        }
    }
}

// Code too long to decode runs one instruction at a time, to the same end.
TEST(BlockLoop, CodeTooLongToDecodeStillRuns) {
    Bytes code = cat({movi4(1, 5), jmp(DECODE_MAX_CODE + 20)});
    code.resize(DECODE_MAX_CODE + 20, 0);
    code = cat({code, movi4(2, 7), rr(43, 1, 2), ret()});
    ModulePtr module = file_module(code);
    ASSERT_TRUE(module);
    EXPECT_EQ(module_handlers(module.get()), nullptr);
    FinalState state = run(module.get(), 100, false);
    EXPECT_EQ(state.error, 0);
    EXPECT_EQ(state.registers[1], 12u);
}

}  // namespace
