// The single-step interpreter, inlined into the execution loops that run
// one instruction at a time: one dense switch over the hot instructions
// (interpret_ops.h), each specialised per operand size at compile time.
// Everything else goes to interpret_rare (interpret.cpp).
//
// Internal to the virtual machine; interpret_one (instance.h) is the
// exported entry point with the same behaviour. Module code mostly runs in
// the threaded block loop instead (block.h), which expands the same list.
//
// The position stays a local offset (not escaping) so that the compiler
// keeps it in a register across the caller's loop; cold paths take it by
// value and hand it back in a Step.
#pragma once

#include <cstdint>

#include "vm/interpret_ops.h"

// How a body moves on in the switch: by writing the position and returning
// the step's status.
#define VMI_NEXT(len)                                                   \
    do {                                                                \
        static_assert(frame_length(OP) == (len), "length disagrees");  \
        *pc = p + (len);                                                \
        return 1;                                                       \
    } while (0)
#define VMI_GOTO(target)               \
    do {                               \
        *pc = (CodePosition)(target);  \
        return 1;                      \
    } while (0)
#define VMI_FAIL(code) return fail(code)
#define VMI_POSITION p
#define VMI_MEMORY in->memory
#define VMI_MEMORY_SIZE (uint64_t)(uint32_t)in->memory_size
#define VMI_END_RUN()                  \
    do {                               \
        set_last_error(ERROR_SUCCESS); \
        return 0;                      \
    } while (0)

#define VMI_SIZED_CASE(op, n, ...) \
    case (op): {                   \
        constexpr int N = (n);     \
        constexpr int OP = (op);   \
        (void)OP;                  \
        __VA_ARGS__                \
    }
#define VMI_FAMILY_CASES(name, ...)                \
    VMI_SIZED_CASE(OP_##name + 0, 1, __VA_ARGS__)  \
    VMI_SIZED_CASE(OP_##name + 1, 2, __VA_ARGS__)  \
    VMI_SIZED_CASE(OP_##name + 2, 4, __VA_ARGS__)  \
    VMI_SIZED_CASE(OP_##name + 3, 8, __VA_ARGS__)
#define VMI_ONE_CASE(name, ...)         \
    case OP_##name: {                   \
        constexpr int OP = OP_##name;   \
        (void)OP;                       \
        __VA_ARGS__                     \
    }
// The undefined opcodes of the list, as case ranges.
#define VMI_GAP_CASES(first, last, length) case (first) ... (last):
#define VMI_NO_CASE(...)

// Executes the instruction at code + *pc; see interpret_one.
static inline __attribute__((always_inline)) int vm_step(Instance* in, CodePosition* pc,
                                                         const uint8_t* code) {
    using namespace vmi;
    const CodePosition p = *pc;
    const uint8_t* ip = code + p;
    uint64_t* regs = in->registers;

    switch (ip[0]) {
        VMI_HOT_OPS(VMI_ONE_CASE, VMI_FAMILY_CASES)

        // Opcodes without an instruction execute as one-byte no-ops (the
        // stream reader still frames them with their table length).
        XC_OPCODE_LIST(VMI_NO_CASE, VMI_NO_CASE, VMI_GAP_CASES)
            *pc = p + 1;
            return 1;

        default: {
            Step s = interpret_rare(in, p, code);
            *pc = s.pc;
            return (int)s.status;
        }
    }
}

#undef VMI_NEXT
#undef VMI_GOTO
#undef VMI_FAIL
#undef VMI_END_RUN
#undef VMI_POSITION
#undef VMI_MEMORY
#undef VMI_MEMORY_SIZE
