// The instructions of the interpreter's hot path, written once: the
// single-step switch (vm_step, interpret_inline.h) and the threaded block
// loop (block.cpp) both expand this list, each with its own way of moving
// on. Everything else goes to interpret_rare (interpret.cpp).
//
// Internal to the virtual machine.
//
// The list: ONE(NAME, body) for a single opcode OP_NAME, FAMILY(NAME, body)
// for the four members of a size family. In a body, N (family members only)
// and OP are compile-time constants, `in` is the instance, `regs` its
// registers, `ip` the instruction's first byte, VMI_POSITION its code
// position, VMI_MEMORY and VMI_MEMORY_SIZE the instance's memory (which no
// instruction here moves or resizes). A body
// ends in exactly one of:
//   VMI_NEXT(len)       go on with the next instruction, len bytes on
//   VMI_GOTO(target)    go on at a code position (jumps, calls, returns)
//   VMI_FAIL(code)      stop the run with a code; the position stays here
//   VMI_END_RUN()       the normal end of a run (a return at top level)
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/last_error.h"
#include "vm/instance.h"
#include "vm/opcodes.h"

namespace vmi {

// Operand of n bytes: unsigned work type (at least 32 bits so that uint16
// products never promote to a signed int), signed work type, storage types.
template <int N> struct Size;
template <> struct Size<1> { typedef uint8_t U; typedef int8_t S; };
template <> struct Size<2> { typedef uint16_t U; typedef int16_t S; };
template <> struct Size<4> { typedef uint32_t U; typedef int32_t S; };
template <> struct Size<8> { typedef uint64_t U; typedef int64_t S; };
template <int N> using Work = std::conditional_t<N == 8, uint64_t, uint32_t>;
template <int N> using SWork = std::conditional_t<N == 8, int64_t, int32_t>;

// Low n bytes, zero-extended.
template <int N> inline __attribute__((always_inline)) Work<N> load(const uint8_t* p) {
    typename Size<N>::U v;
    memcpy(&v, p, N);
    return v;
}
// Low n bytes, sign-extended.
template <int N> inline __attribute__((always_inline)) SWork<N> load_signed(const uint8_t* p) {
    typename Size<N>::S v;
    memcpy(&v, p, N);
    return v;
}
// Writes only the low n bytes; the rest of a register keeps its value.
template <int N> inline __attribute__((always_inline)) void store(uint8_t* p, uint64_t value) {
    typename Size<N>::U v = (typename Size<N>::U)value;
    memcpy(p, &v, N);
}

inline uint32_t imm32(const uint8_t* p) { return load<4>(p); }

// a + n <= memory_size for an unsigned 32-bit a: 64-bit sum, cannot wrap.
inline bool in_memory(const Instance* in, uint32_t a, uint64_t n) {
    return (uint64_t)a + n <= (uint64_t)(uint32_t)in->memory_size;
}

struct Step {
    CodePosition pc;
    int64_t status;  // 1 continue, 0 stop, -1 leave listening
};

// Stops the run with a code; the position stays at the failing instruction.
__attribute__((cold, noinline)) int fail(int code);
// Every opcode the hot path leaves out: floats, natives, blocks,
// conversions, bit fields, stream modes, heap and frames.
__attribute__((noinline)) Step interpret_rare(Instance* in, CodePosition p, const uint8_t* code);
// native and nativer at p: the call of native `index`, going on at next.
Step call_native_at(Instance* in, CodePosition p, CodePosition next, uint32_t index);

}  // namespace vmi

// Indexing the 8-byte array (not bytes) lets the compiler use scaled
// addressing for the register number.
#define VMI_REG(index) reinterpret_cast<uint8_t*>(regs + (index))
// A from a 16-bit load: the shift then needs no mask.
#define VMI_A VMI_REG(load<2>(ip) >> 12)
#define VMI_B VMI_REG(ip[1] & 15)
#define VMI_R VMI_B

// A conditional jump: to the target when taken, else over the instruction.
#define VMI_BRANCH(taken, target, len)                                  \
    do {                                                                \
        static_assert(frame_length(OP) == (len), "length disagrees");  \
        if (taken) VMI_GOTO(target);                                    \
        VMI_NEXT(len);                                                  \
    } while (0)

// The bodies of the instructions that can lead a fused pair in the block
// loop (block.h), named so that it can expand them there too.
#define VMI_BODY_LOAD_REG                                  \
    {                                                      \
        uint32_t a = load<4>(VMI_B);                       \
        if ((uint64_t)a + N > VMI_MEMORY_SIZE) VMI_FAIL(ERROR_ACCESS_DENIED); \
        store<N>(VMI_A, load<N>(VMI_MEMORY + a));          \
        VMI_NEXT(2);                                       \
    }
#define VMI_BODY_MOV store<N>(VMI_A, load<N>(VMI_B)); VMI_NEXT(2);
#define VMI_BODY_MOVI store<N>(VMI_R, load<N>(ip + 2)); VMI_NEXT(2 + N);
// Two-register arithmetic that cannot fail: A <- A op B.
#define VMI_BODY_ARITHMETIC(op) store<N>(VMI_A, load<N>(VMI_A) op load<N>(VMI_B)); VMI_NEXT(2);
#define VMI_BODY_ADD VMI_BODY_ARITHMETIC(+)
// Each such family with its operator, for the list below and for the block
// loop's pairs that compute into the register they just set:
// X(arg, NAME, operator). Signed and unsigned products agree in their low
// n bytes.
#define VMI_ARITHMETIC(X, arg) \
    X(arg, ADD, +) X(arg, SUB, -) X(arg, MULU, *) X(arg, MULS, *) X(arg, AND, &) X(arg, OR, |) X(arg, XOR, ^)
#define VMI_ARITHMETIC_FAMILY(FAMILY, name, op) FAMILY(name, VMI_BODY_ARITHMETIC(op))
#define VMI_BODY_INC store<N>(VMI_R, load<N>(VMI_R) + 1); VMI_NEXT(2);
#define VMI_BODY_DEC store<N>(VMI_R, load<N>(VMI_R) - 1); VMI_NEXT(2);
#define VMI_BODY_PUSH                                                                  \
    {                                                                                  \
        if (stack_full(in, in->value_stack.size())) VMI_FAIL(ERROR_NOT_ENOUGH_MEMORY); \
        in->value_stack.push_back(load<N>(VMI_R));                                     \
        VMI_NEXT(2);                                                                   \
    }
#define VMI_BODY_POP                                                  \
    {                                                                 \
        if (in->value_stack.empty()) VMI_FAIL(ERROR_NOT_ENOUGH_MEMORY); \
        store<N>(VMI_R, in->value_stack.back());                      \
        in->value_stack.pop_back();                                   \
        VMI_NEXT(2);                                                  \
    }
// A compare of A and B read with `read` (load or load_signed).
#define VMI_BODY_COMPARE(read)                             \
    {                                                      \
        auto a = read<N>(VMI_A), b = read<N>(VMI_B);       \
        in->flag_equal = a == b;                           \
        in->flag_less = a < b;                             \
        VMI_NEXT(2);                                       \
    }
#define VMI_BODY_CMPU VMI_BODY_COMPARE(load)
#define VMI_BODY_CMPS VMI_BODY_COMPARE(load_signed)
#define VMI_BODY_TESTZ                       \
    {                                        \
        in->flag_equal = load<N>(VMI_R) == 0; \
        in->flag_less = 0;                   \
        VMI_NEXT(2);                         \
    }
#define VMI_BODY_TESTS                          \
    {                                           \
        SWork<N> r = load_signed<N>(VMI_R);     \
        in->flag_equal = r == 0;                \
        in->flag_less = r < 0;                  \
        VMI_NEXT(2);                            \
    }

#define VMI_HOT_OPS(ONE, FAMILY)                                                             \
    ONE(NOP, VMI_NEXT(1);)                                                                   \
    FAMILY(MOV, VMI_BODY_MOV)                                                                \
    FAMILY(MOVI, VMI_BODY_MOVI)                                                              \
    FAMILY(LOAD_ADDR, {                                                                      \
        uint32_t a = imm32(ip + 2);                                                          \
        if ((uint64_t)a + N > VMI_MEMORY_SIZE) VMI_FAIL(ERROR_ACCESS_DENIED);                             \
        store<N>(VMI_R, load<N>(VMI_MEMORY + a));                                            \
        VMI_NEXT(6);                                                                         \
    })                                                                                       \
    FAMILY(LOAD_REG, VMI_BODY_LOAD_REG)                                                      \
    FAMILY(STORE_ADDR, {                                                                     \
        uint32_t a = imm32(ip + 1);                                                          \
        if ((uint64_t)a + N > VMI_MEMORY_SIZE) VMI_FAIL(ERROR_ACCESS_DENIED);                             \
        store<N>(VMI_MEMORY + a, load<N>(VMI_REG(ip[5] & 15)));                              \
        VMI_NEXT(6);                                                                         \
    })                                                                                       \
    FAMILY(STORE_REG, {                                                                      \
        uint32_t a = load<4>(VMI_A);                                                         \
        if ((uint64_t)a + N > VMI_MEMORY_SIZE) VMI_FAIL(ERROR_ACCESS_DENIED);                             \
        store<N>(VMI_MEMORY + a, load<N>(VMI_B));                                            \
        VMI_NEXT(2);                                                                         \
    })                                                                                       \
                                                                                             \
    VMI_ARITHMETIC(VMI_ARITHMETIC_FAMILY, FAMILY)                                            \
    FAMILY(TESTZ, VMI_BODY_TESTZ)                                                            \
    FAMILY(DIVU, {                                                                           \
        Work<N> b = load<N>(VMI_B);                                                          \
        if (b == 0) VMI_FAIL(ERROR_INVALID_HANDLE);                                          \
        store<N>(VMI_A, load<N>(VMI_A) / b);                                                 \
        VMI_NEXT(2);                                                                         \
    })                                                                                       \
    FAMILY(DIVS, {                                                                           \
        SWork<N> b = load_signed<N>(VMI_B);                                                  \
        if (b == 0) VMI_FAIL(ERROR_INVALID_HANDLE);                                          \
        SWork<N> a = load_signed<N>(VMI_A);                                                  \
        /* -MIN / -1 traps on the host; its wrapped quotient is -a. */                       \
        store<N>(VMI_A, b == -1 ? 0 - (uint64_t)a : (uint64_t)(a / b));                      \
        VMI_NEXT(2);                                                                         \
    })                                                                                       \
    FAMILY(MODU, {                                                                           \
        Work<N> b = load<N>(VMI_B);                                                          \
        if (b == 0) VMI_FAIL(ERROR_INVALID_HANDLE);                                          \
        store<N>(VMI_A, load<N>(VMI_A) % b);                                                 \
        VMI_NEXT(2);                                                                         \
    })                                                                                       \
    FAMILY(REMS, {                                                                           \
        SWork<N> b = load_signed<N>(VMI_B);                                                  \
        if (b == 0) VMI_FAIL(ERROR_INVALID_HANDLE);                                          \
        SWork<N> a = load_signed<N>(VMI_A);                                                  \
        store<N>(VMI_A, b == -1 ? 0 : (uint64_t)(a % b));                                    \
        VMI_NEXT(2);                                                                         \
    })                                                                                       \
    FAMILY(SHL1, store<N>(VMI_R, (uint64_t)load<N>(VMI_R) << 1); VMI_NEXT(2);)               \
    FAMILY(SHL, {                                                                            \
        uint8_t count = *VMI_B;                                                              \
        store<N>(VMI_A, count >= 64 ? 0 : (uint64_t)load<N>(VMI_A) << count);                \
        VMI_NEXT(2);                                                                         \
    })                                                                                       \
    FAMILY(SHR1, store<N>(VMI_R, load<N>(VMI_R) >> 1); VMI_NEXT(2);)                         \
    FAMILY(SHR, {                                                                            \
        uint8_t count = *VMI_B;                                                              \
        store<N>(VMI_A, count >= 64 ? 0 : (uint64_t)load<N>(VMI_A) >> count);                \
        VMI_NEXT(2);                                                                         \
    })                                                                                       \
    FAMILY(NEG, store<N>(VMI_R, 0 - (uint64_t)load<N>(VMI_R)); VMI_NEXT(2);)                 \
    FAMILY(NOT, store<N>(VMI_R, ~(uint64_t)load<N>(VMI_R)); VMI_NEXT(2);)                    \
    FAMILY(LOR, {                                                                            \
        store<N>(VMI_A, (load<N>(VMI_A) != 0 || load<N>(VMI_B) != 0) ? 1 : 0);               \
        VMI_NEXT(2);                                                                         \
    })                                                                                       \
    FAMILY(LAND, {                                                                           \
        store<N>(VMI_A, (load<N>(VMI_A) != 0 && load<N>(VMI_B) != 0) ? 1 : 0);               \
        VMI_NEXT(2);                                                                         \
    })                                                                                       \
    FAMILY(LNOT, store<N>(VMI_R, load<N>(VMI_R) == 0 ? 1 : 0); VMI_NEXT(2);)                 \
    FAMILY(CMPU, VMI_BODY_CMPU)                                                              \
                                                                                             \
    /* Jump targets are not checked here: the loops end the run when the */                 \
    /* position lies beyond the code. */                                                     \
    ONE(JMP, static_assert(frame_length(OP) == 5); VMI_GOTO(imm32(ip + 1));)                 \
    ONE(JEQ, VMI_BRANCH(in->flag_equal, imm32(ip + 1), 5);)                                  \
    ONE(JNE, VMI_BRANCH(!in->flag_equal, imm32(ip + 1), 5);)                                 \
    ONE(JLT, VMI_BRANCH(in->flag_less, imm32(ip + 1), 5);)                                   \
    ONE(JGE, VMI_BRANCH(!in->flag_less, imm32(ip + 1), 5);)                                  \
    ONE(CALL, {                                                                              \
        static_assert(frame_length(OP) == 5);                                                \
        if (stack_full(in, in->call_stack.size())) VMI_FAIL(ERROR_NOT_ENOUGH_MEMORY);        \
        in->call_stack.push_back(VMI_POSITION + 5);                                          \
        VMI_GOTO(imm32(ip + 1));                                                             \
    })                                                                                       \
    ONE(CALLR, {                                                                             \
        static_assert(frame_length(OP) == 2);                                                \
        if (stack_full(in, in->call_stack.size())) VMI_FAIL(ERROR_NOT_ENOUGH_MEMORY);        \
        in->call_stack.push_back(VMI_POSITION + 2);                                          \
        VMI_GOTO(load<4>(VMI_R));                                                            \
    })                                                                                       \
    ONE(RET, {                                                                               \
        static_assert(frame_length(OP) == 1);                                                \
        /* A return at top level is the normal end of a run. */                              \
        if (in->call_stack.empty()) VMI_END_RUN();                                           \
        CodePosition back = in->call_stack.back();                                           \
        in->call_stack.pop_back();                                                           \
        VMI_GOTO(back);                                                                      \
    })                                                                                       \
    FAMILY(RETV, {                                                                           \
        static_assert(frame_length(OP) == 2);                                                \
        if (in->call_stack.empty()) VMI_END_RUN();                                           \
        if (stack_full(in, in->value_stack.size())) VMI_FAIL(ERROR_NOT_ENOUGH_MEMORY);       \
        in->value_stack.push_back(load<N>(VMI_R));                                           \
        CodePosition back = in->call_stack.back();                                           \
        in->call_stack.pop_back();                                                           \
        VMI_GOTO(back);                                                                      \
    })                                                                                       \
    FAMILY(INC, VMI_BODY_INC)                                                                \
    FAMILY(DEC, VMI_BODY_DEC)                                                                \
    FAMILY(PUSH, VMI_BODY_PUSH)                                                              \
    FAMILY(POP, VMI_BODY_POP)                                                                \
    ONE(JMPR, static_assert(frame_length(OP) == 2); VMI_GOTO(load<4>(VMI_R));)               \
    ONE(JEQR, VMI_BRANCH(in->flag_equal, load<4>(VMI_R), 2);)                                \
    ONE(JNER, VMI_BRANCH(!in->flag_equal, load<4>(VMI_R), 2);)                               \
    ONE(JLTR, VMI_BRANCH(in->flag_less, load<4>(VMI_R), 2);)                                 \
    ONE(JGER, VMI_BRANCH(!in->flag_less, load<4>(VMI_R), 2);)                                \
    FAMILY(ARG, {                                                                            \
        if (stack_full(in, in->native_args.size())) VMI_FAIL(ERROR_NOT_ENOUGH_MEMORY);       \
        in->native_args.push_back(load<N>(ip + 1));                                          \
        VMI_NEXT(1 + N);                                                                     \
    })                                                                                       \
    FAMILY(ARGR, {                                                                           \
        if (stack_full(in, in->native_args.size())) VMI_FAIL(ERROR_NOT_ENOUGH_MEMORY);       \
        in->native_args.push_back(load<N>(VMI_R));                                           \
        VMI_NEXT(2);                                                                         \
    })                                                                                       \
    FAMILY(CMPS, VMI_BODY_CMPS)                                                              \
    FAMILY(TESTS, VMI_BODY_TESTS)
