// The threaded block loop (see block.h). Each handler ends by dispatching
// the next instruction itself: a computed goto through the label table, one
// indirect jump per handler rather than one shared by all.
#include "vm/block.h"

#include "platform/last_error.h"

// How a body moves on in the block loop. Every dispatch takes one
// instruction of the allowance first; an instruction that does not run to
// completion gives it back. The handler table is read at the code byte's
// own address, moved by a fixed offset, so the position needs no register
// of its own.
#define VMI_HANDLER_AT(ip) (*(const uint16_t*)(handler_base + 2 * (uintptr_t)(ip)))
#define VMI_DISPATCH()                                          \
    do {                                                        \
        if (__builtin_expect(--left < 0, 0)) goto ran_out;      \
        goto* kLabels[VMI_HANDLER_AT(ip)];                      \
    } while (0)
// Every handler has its own local label vmi_next: the dispatch, or in a
// fused pair the second instruction's handler.
#define VMI_NEXT(len)                                                   \
    do {                                                                \
        static_assert(frame_length(OP) == (len), "length disagrees");  \
        ip += (len);                                                    \
        goto vmi_next;                                                  \
    } while (0)
// Positions come from 32-bit immediates, registers or the call stack, so
// they are never negative; one past the code leaves the block.
#define VMI_GOTO(target)                                    \
    do {                                                    \
        CodePosition to = (CodePosition)(target);           \
        if ((uint64_t)to > (uint64_t)code_end) {            \
            outside = to;                                   \
            goto past_code;                                 \
        }                                                   \
        ip = code + to;                                     \
        VMI_DISPATCH();                                     \
    } while (0)
#define VMI_FAIL(code)  \
    do {                \
        fail(code);     \
        goto vmi_fail;  \
    } while (0)
#define VMI_END_RUN()                  \
    do {                               \
        set_last_error(ERROR_SUCCESS); \
        goto stopped;                  \
    } while (0)
#define VMI_POSITION ((CodePosition)(ip - code))
// Held in locals: a store into module memory could otherwise be taken for
// a change to the instance's fields, which would then be read again.
#define VMI_MEMORY memory
#define VMI_MEMORY_SIZE memory_size

#define VMI_LABEL_SIZED(label, op, n, ...) \
    label : {                              \
        __label__ vmi_next, vmi_fail;      \
        constexpr int N = (n);             \
        constexpr int OP = (op);           \
        (void)N;                           \
        (void)OP;                          \
        __VA_ARGS__                        \
        __builtin_unreachable();           \
    vmi_next:                              \
        __attribute__((unused));           \
        VMI_DISPATCH();                    \
    vmi_fail:                              \
        __attribute__((unused));           \
        goto stopped;                      \
    }
// A fused pair takes a second instruction of the allowance, or runs its
// first instruction alone when none is left.
#define VMI_LABEL_PAIR(first, n, second)                   \
    h_##first##_##n##_THEN_##second : {                    \
        __label__ vmi_next, vmi_fail;                      \
        if (left == 0) goto h_##first##_##n;               \
        --left;                                            \
        constexpr int N = (n);                             \
        constexpr int OP = sized_opcode(OP_##first, (n));  \
        VMI_BODY_##first                                   \
        __builtin_unreachable();                           \
    vmi_next:                                              \
        goto h_##second;                                   \
    vmi_fail:                                              \
        __attribute__((unused));                           \
        /* The second instruction's share goes back too. */ \
        ++left;                                            \
        goto stopped;                                      \
    }
#define VMI_LABEL_FAMILY(name, ...)                                    \
    VMI_LABEL_SIZED(h_##name##_1, OP_##name + 0, 1, __VA_ARGS__)       \
    VMI_LABEL_SIZED(h_##name##_2, OP_##name + 1, 2, __VA_ARGS__)       \
    VMI_LABEL_SIZED(h_##name##_4, OP_##name + 2, 4, __VA_ARGS__)       \
    VMI_LABEL_SIZED(h_##name##_8, OP_##name + 3, 8, __VA_ARGS__)
#define VMI_LABEL_ONE(name, ...) VMI_LABEL_SIZED(h_##name, OP_##name, 0, __VA_ARGS__)

// The second instruction's A is the register the first set: its new value
// is still at hand.
#define VMI_LABEL_INTO(first, n, second, op, m)                                \
    h_##first##_##n##_INTO_##second##_##m : {                                  \
        __label__ vmi_next, vmi_fail;                                          \
        if (left == 0) goto h_##first##_##n;                                   \
        --left;                                                                \
        uint8_t* const into = VMI_A;                                           \
        {                                                                      \
            constexpr int N = (n);                                             \
            constexpr int OP = sized_opcode(OP_##first, (n));                  \
            VMI_BODY_##first                                                   \
        }                                                                      \
        __builtin_unreachable();                                               \
    vmi_next : {                                                               \
        constexpr int N = (m);                                                 \
        static_assert(frame_length(sized_opcode(OP_##second, (m))) == 2);      \
        store<N>(into, load<N>(into) op load<N>(VMI_B));                       \
        ip += 2;                                                               \
        VMI_DISPATCH();                                                        \
    }                                                                          \
    vmi_fail:                                                                  \
        __attribute__((unused));                                               \
        ++left;                                                                \
        goto stopped;                                                          \
    }

#define VMI_ADDRESS_ONE(name, ...) &&h_##name,
#define VMI_ADDRESS_FAMILY(name, ...) &&h_##name##_1, &&h_##name##_2, &&h_##name##_4, &&h_##name##_8,
#define VMI_ADDRESS_PAIR(first, n, second) &&h_##first##_##n##_THEN_##second,
#define VMI_ADDRESS_INTO(first, n, second, op, m) &&h_##first##_##n##_INTO_##second##_##m,

BlockOutcome vm_run_block(Instance* in, const uint16_t* handlers, const uint8_t* code,
                          CodePosition code_end, CodePosition* pc, uint32_t allowance,
                          uint32_t* executed, const RunObserver* observer) {
    using namespace vmi;
    // In the order of BlockHandler.
    static const void* const kLabels[] = {
        &&leave,
        &&native_call,
        &&rare,
        VMI_HOT_OPS(VMI_ADDRESS_ONE, VMI_ADDRESS_FAMILY)
        VMI_FUSED_PAIRS(VMI_ADDRESS_PAIR)
        VMI_INTO_PAIRS(VMI_ADDRESS_INTO)
    };
    static_assert(sizeof kLabels / sizeof kLabels[0] == BLOCK_HANDLER_COUNT);

    uint64_t* regs = in->registers;
    uint8_t* const memory = in->memory;
    const uint64_t memory_size = (uint32_t)in->memory_size;
    const uintptr_t handler_base = (uintptr_t)handlers - 2 * (uintptr_t)code;
    const uint8_t* ip = code + *pc;
    CodePosition outside = 0;
    // Instructions of the allowance after the one being dispatched.
    int32_t left = (int32_t)allowance;
    VMI_DISPATCH();

    VMI_HOT_OPS(VMI_LABEL_ONE, VMI_LABEL_FAMILY)
    VMI_FUSED_PAIRS(VMI_LABEL_PAIR)
    VMI_INTO_PAIRS(VMI_LABEL_INTO)

native_call: {
    // What ran before the call is counted first: natives may run module
    // functions, which count against the same pacing.
    CodePosition at = VMI_POSITION;
    pace_count(in, allowance - (uint32_t)left - 1);
    if (observer && observer->at_position) observer->at_position(in, at, observer->user);
    Step step = ip[0] == OP_NATIVE ? call_native_at(in, at, at + 3, load<2>(ip + 1))
                                   : call_native_at(in, at, at + 2, load<2>(VMI_R));
    static_assert(frame_length(OP_NATIVE) == 3 && frame_length(OP_NATIVER) == 2);
    *pc = step.status ? step.pc : at;
    *executed = 0;
    // As the loop does after a single step: a failed call or a spent
    // budget ends the run, and so does a stop.
    if (step.status == 0) return BLOCK_STOPPED;
    if (!pace_instance(in)) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return BLOCK_STOPPED;
    }
    if (vm_instance_stopped(in)) return BLOCK_STOPPED;
    if ((uint64_t)step.pc > (uint64_t)code_end) return BLOCK_LEFT;
    allowance = pace_allowance(in);
    left = (int32_t)allowance;
    ip = code + step.pc;
    VMI_DISPATCH();
}

rare: {
    Step step = interpret_rare(in, VMI_POSITION, code);
    if (step.status == 0) goto stopped;  // ip stays at the instruction
    if ((uint64_t)step.pc > (uint64_t)code_end) {
        outside = step.pc;
        goto past_code;
    }
    ip = code + step.pc;
    VMI_DISPATCH();
}

leave:
    // Not run here: its dispatch took nothing.
    ++left;
    *pc = VMI_POSITION;
    *executed = allowance - (uint32_t)left;
    return BLOCK_LEFT;
past_code:
    *pc = outside;
    *executed = allowance - (uint32_t)left;
    return BLOCK_LEFT;
ran_out:
    *pc = VMI_POSITION;
    *executed = allowance;
    return BLOCK_RAN_OUT;
stopped:
    // The failing (or final) instruction counts for nothing, as in the
    // single-step loops.
    ++left;
    *pc = VMI_POSITION;
    *executed = allowance - (uint32_t)left;
    return BLOCK_STOPPED;
}
