// The threaded block loop: module code run many instructions at a time
// between the execution loop's checks, from a table decoded once per
// module. Internal to the virtual machine.
//
// Decoding gives every code position the handler of the instruction that
// starts there (jumps may land anywhere, so every byte has one), and a pair
// of instructions that often run together one handler for both. The block
// loop reads the handler of its position and jumps to it straight from the
// handler before, so each handler has its own indirect jump for the CPU to
// predict; the instruction's operands are still read from the code bytes.
//
// A block stops before the instructions that deal with connections (stream
// modes, listen, receive, ack): the loop runs those one at a time, as
// before, with every check. Native calls it makes itself, with the same
// checks around them as the loop's, and the rest of the instructions kept
// off the hot path (floats, block copies, conversions, bit fields, the heap
// and frames) through the single-step interpreter's own code for them.
#pragma once

#include <cstdint>
#include <vector>

#include "vm/instance.h"
#include "vm/interpret_ops.h"

// The fused pairs: PAIR(FIRST, n, SECOND) runs the n-byte member of the
// family FIRST (which has a VMI_BODY_FIRST) and then the handler SECOND,
// with a single dispatch. SECOND may itself be a pair: decoding runs from
// the end of the code, so the second instruction's own handler is known.
// Chosen from what compiled and hand-written loops run most: a compare and
// its conditional jump, a copy and the arithmetic that makes three-register
// arithmetic of the two-register kind, a load and arithmetic on what it
// loaded, and the counting and constants of loops.
#define VMI_FUSED_JUMPS(PAIR, first, n) \
    PAIR(first, n, JEQ) PAIR(first, n, JNE) PAIR(first, n, JLT) PAIR(first, n, JGE)
#define VMI_FUSED_ARITHMETIC(PAIR, first, n)                                     \
    PAIR(first, n, ADD_4) PAIR(first, n, ADD_8) PAIR(first, n, SUB_4)            \
    PAIR(first, n, SUB_8) PAIR(first, n, MULU_4) PAIR(first, n, MULU_8)          \
    PAIR(first, n, MULS_4) PAIR(first, n, MULS_8) PAIR(first, n, AND_4)          \
    PAIR(first, n, AND_8) PAIR(first, n, OR_4) PAIR(first, n, OR_8)              \
    PAIR(first, n, XOR_4) PAIR(first, n, XOR_8) PAIR(first, n, MODU_4)           \
    PAIR(first, n, REMS_4) PAIR(first, n, DIVU_4) PAIR(first, n, DIVS_4)
// A counter or value changed, compared, and a jump on the comparison.
#define VMI_FUSED_COUNTING(PAIR, first, n)                                         \
    PAIR(first, n, CMPU_4) PAIR(first, n, CMPS_4) PAIR(first, n, CMPU_4_THEN_JEQ)  \
    PAIR(first, n, CMPU_4_THEN_JNE) PAIR(first, n, CMPU_4_THEN_JLT)                \
    PAIR(first, n, CMPU_4_THEN_JGE) PAIR(first, n, CMPS_4_THEN_JEQ)                \
    PAIR(first, n, CMPS_4_THEN_JNE) PAIR(first, n, CMPS_4_THEN_JLT)                \
    PAIR(first, n, CMPS_4_THEN_JGE)
// A byte loaded and tested, and the jump on the test.
#define VMI_FUSED_BYTE_TESTS(PAIR, first, n)                                          \
    PAIR(first, n, TESTZ_1_THEN_JEQ) PAIR(first, n, TESTZ_1_THEN_JNE)                 \
    PAIR(first, n, TESTZ_1) PAIR(first, n, TESTS_1_THEN_JLT) PAIR(first, n, TESTS_1_THEN_JGE)
// An address computed, then used.
#define VMI_FUSED_ACCESS(PAIR, first, n)                                              \
    PAIR(first, n, LOAD_REG_1) PAIR(first, n, LOAD_REG_4) PAIR(first, n, LOAD_REG_8)  \
    PAIR(first, n, STORE_REG_1) PAIR(first, n, STORE_REG_4) PAIR(first, n, STORE_REG_8)
// Saving registers around a call and getting them back, and the copies
// and constants that go with it.
#define VMI_FUSED_CALLS(PAIR)                                                                \
    PAIR(PUSH, 8, PUSH_8) PAIR(PUSH, 8, CALL) PAIR(PUSH, 8, PUSH_8_THEN_CALL)                \
    PAIR(POP, 8, POP_8) PAIR(POP, 8, MOVI_4) PAIR(POP, 8, MOV_8) PAIR(POP, 8, POP_8_THEN_MOVI_4) \
    PAIR(MOVI, 4, MOVI_4) PAIR(MOV, 8, MOV_8) PAIR(MOV, 8, DEC_4) PAIR(MOV, 8, INC_4)
#define VMI_FUSED_PAIRS(PAIR)                                                              \
    VMI_FUSED_JUMPS(PAIR, CMPU, 4) VMI_FUSED_JUMPS(PAIR, CMPU, 8)                          \
    VMI_FUSED_JUMPS(PAIR, CMPS, 4) VMI_FUSED_JUMPS(PAIR, CMPS, 8)                          \
    VMI_FUSED_JUMPS(PAIR, TESTZ, 4) VMI_FUSED_JUMPS(PAIR, TESTZ, 8)                        \
    VMI_FUSED_JUMPS(PAIR, TESTS, 4) VMI_FUSED_JUMPS(PAIR, TESTS, 8)                        \
    VMI_FUSED_JUMPS(PAIR, TESTZ, 1) VMI_FUSED_JUMPS(PAIR, TESTS, 1)                        \
    VMI_FUSED_JUMPS(PAIR, CMPU, 1) VMI_FUSED_JUMPS(PAIR, CMPS, 1)                          \
    VMI_FUSED_ARITHMETIC(PAIR, MOV, 4) VMI_FUSED_ARITHMETIC(PAIR, MOV, 8)                  \
    VMI_FUSED_COUNTING(PAIR, INC, 4) VMI_FUSED_COUNTING(PAIR, ADD, 4)                      \
    VMI_FUSED_COUNTING(PAIR, MOVI, 4)                                                      \
    PAIR(MOVI, 4, ADD_4) PAIR(MOVI, 4, AND_4) PAIR(MOVI, 4, OR_4) PAIR(MOVI, 4, MULU_4)    \
    PAIR(MOVI, 4, MULS_4)                                                                  \
    PAIR(LOAD_REG, 4, ADD_4) PAIR(LOAD_REG, 4, SUB_4) PAIR(LOAD_REG, 4, MULU_4)            \
    PAIR(LOAD_REG, 4, MULS_4) PAIR(LOAD_REG, 8, ADD_8) PAIR(LOAD_REG, 8, ADD_4)            \
    VMI_FUSED_COUNTING(PAIR, LOAD_REG, 4) VMI_FUSED_COUNTING(PAIR, LOAD_REG, 8)            \
    VMI_FUSED_BYTE_TESTS(PAIR, LOAD_REG, 1)                                                \
    VMI_FUSED_ACCESS(PAIR, ADD, 4)                                                         \
    VMI_FUSED_CALLS(PAIR)

// The pairs that compute into the register their first instruction just
// set: INTO(FIRST, n, SECOND, operator, m) runs the n-byte copy or load
// FIRST into register A and then the m-byte arithmetic SECOND with that same
// A (decoding checks it), keeping A's new value at hand instead of reading
// it back. Three-register arithmetic, and arithmetic on a loaded value.
#define VMI_INTO_ENTRY(args, name, op) VMI_INTO_CALL(VMI_INTO_UNPACK args, name, op)
#define VMI_INTO_UNPACK(...) __VA_ARGS__
#define VMI_INTO_CALL(...) VMI_INTO_CALL_(__VA_ARGS__)
#define VMI_INTO_CALL_(INTO, first, n, m, name, op) INTO(first, n, name, op, m)
#define VMI_INTO_PAIRS(INTO)                                                                   \
    VMI_ARITHMETIC(VMI_INTO_ENTRY, (INTO, MOV, 4, 4)) VMI_ARITHMETIC(VMI_INTO_ENTRY, (INTO, MOV, 8, 8))   \
    VMI_ARITHMETIC(VMI_INTO_ENTRY, (INTO, MOV, 8, 4))                                          \
    VMI_ARITHMETIC(VMI_INTO_ENTRY, (INTO, LOAD_REG, 4, 4))                                     \
    VMI_ARITHMETIC(VMI_INTO_ENTRY, (INTO, LOAD_REG, 8, 8))                                     \
    VMI_ARITHMETIC(VMI_INTO_ENTRY, (INTO, LOAD_REG, 8, 4))

// Handler ids: LEAVE for what the block does not run (and the positions
// past the code), then one per hot opcode, in the order of VMI_HOT_OPS, then
// the fused pairs.
#define VMI_HANDLER_ONE(name, ...) BLOCK_##name,
#define VMI_HANDLER_FAMILY(name, ...) BLOCK_##name##_1, BLOCK_##name##_2, BLOCK_##name##_4, BLOCK_##name##_8,
#define VMI_HANDLER_PAIR(first, n, second) BLOCK_##first##_##n##_THEN_##second,
#define VMI_HANDLER_INTO(first, n, second, op, m) BLOCK_##first##_##n##_INTO_##second##_##m,
enum BlockHandler : uint16_t {
    BLOCK_LEAVE,
    BLOCK_NATIVE_CALL,  // native and nativer: the call, and the checks the loop makes after it
    BLOCK_RARE,         // the rest that touches nothing beyond the instance: through interpret_rare
    VMI_HOT_OPS(VMI_HANDLER_ONE, VMI_HANDLER_FAMILY)
    VMI_FUSED_PAIRS(VMI_HANDLER_PAIR)
    VMI_INTO_PAIRS(VMI_HANDLER_INTO)
    BLOCK_HANDLER_COUNT
};
#undef VMI_HANDLER_ONE
#undef VMI_HANDLER_FAMILY
#undef VMI_HANDLER_PAIR
#undef VMI_HANDLER_INTO

// Code longer than this is not decoded: its table would take twice its
// size again, and a module that large runs one instruction at a time.
enum { DECODE_MAX_CODE = 16 * 1024 * 1024 };

// Fills module->decoded from its code: code_end + 1 + CODE_PADDING handler
// ids, LEAVE past the code. Leaves it empty when memory runs out or the
// code is longer than DECODE_MAX_CODE; the module then runs one instruction
// at a time.
void module_decode(Module* module);
// The module's handler table, or none when it has not been decoded.
const uint16_t* module_handlers(const Module* module);

enum BlockOutcome {
    BLOCK_RAN_OUT,  // ran its allowance; *pc is the next instruction
    BLOCK_LEFT,     // *pc is an instruction to run alone, or lies past the code
    BLOCK_STOPPED,  // the run ends (the last-error value says why); *pc as vm_step leaves it
};

// Runs module code from *pc (at most code_end) for at most `allowance`
// (pace_allowance: below 2^31) instructions, none of which may need the
// execution loop's attention between them. *executed: the instructions that
// ran to completion and are not yet counted (pace_count), each counting as
// vm_step would count it. A native call counts everything before it and
// itself as the loop would (pace_instance), reports the position to the
// observer's at_position first, and ends the block (BLOCK_STOPPED) when the
// run must end after it; the block then goes on with a fresh allowance.
BlockOutcome vm_run_block(Instance* in, const uint16_t* handlers, const uint8_t* code,
                          CodePosition code_end, CodePosition* pc, uint32_t allowance,
                          uint32_t* executed, const RunObserver* observer);
