// The interpreter's hot path, inlined into the execution loops: one dense
// switch over the common instructions, each specialised per operand size at
// compile time. Everything else goes to interpret_rare (interpret.cpp).
//
// Internal to the virtual machine; interpret_one (instance.h) is the
// exported entry point with the same behaviour.
//
// Why a switch and not computed goto: GCC never inlines a function that
// contains a computed goto, and a threaded loop measured no faster here.
// The position stays a local offset (not escaping) so that the compiler
// keeps it in a register across the caller's loop; cold paths take it by
// value and hand it back in a Step.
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
// Every opcode the inline switch leaves out: floats, natives, blocks,
// conversions, bit fields, stream modes, heap and frames.
__attribute__((noinline)) Step interpret_rare(Instance* in, CodePosition p, const uint8_t* code);

}  // namespace vmi

// Case helpers. VMI_FAMILY expands a body for the four members of a size
// family with N and OP as compile-time constants; VMI_NEXT advances by the
// instruction's length, checked against the framing table at compile time.
#define VMI_SIZED(op, n, ...) \
    case (op): {                  \
        constexpr int N = (n);    \
        constexpr int OP = (op);  \
        (void)OP;                 \
        __VA_ARGS__               \
    }
#define VMI_FAMILY(base, ...)              \
    VMI_SIZED((base) + 0, 1, __VA_ARGS__)  \
    VMI_SIZED((base) + 1, 2, __VA_ARGS__)  \
    VMI_SIZED((base) + 2, 4, __VA_ARGS__)  \
    VMI_SIZED((base) + 3, 8, __VA_ARGS__)
#define VMI_ONE(op, ...)         \
    case (op): {                 \
        constexpr int OP = (op); \
        (void)OP;                \
        __VA_ARGS__              \
    }
#define VMI_NEXT(len)                                                   \
    do {                                                                \
        static_assert(frame_length(OP) == (len), "length disagrees");  \
        *pc = p + (len);                                                \
        return 1;                                                       \
    } while (0)
// Indexing the 8-byte array (not bytes) lets the compiler use scaled
// addressing for the register number.
#define VMI_REG(index) reinterpret_cast<uint8_t*>(regs + (index))
// A from a 16-bit load: the shift then needs no mask.
#define VMI_A VMI_REG(load<2>(ip) >> 12)
#define VMI_B VMI_REG(ip[1] & 15)
#define VMI_R VMI_B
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
        VMI_ONE(OP_NOP, VMI_NEXT(1);)
        VMI_FAMILY(OP_MOV, store<N>(VMI_A, load<N>(VMI_B)); VMI_NEXT(2);)
        VMI_FAMILY(OP_MOVI, store<N>(VMI_R, load<N>(ip + 2)); VMI_NEXT(2 + N);)
        VMI_FAMILY(OP_LOAD_ADDR, {
            uint32_t a = imm32(ip + 2);
            if (!in_memory(in, a, N)) return fail(ERROR_ACCESS_DENIED);
            store<N>(VMI_R, load<N>(in->memory + a));
            VMI_NEXT(6);
        })
        VMI_FAMILY(OP_LOAD_REG, {
            uint32_t a = load<4>(VMI_B);
            if (!in_memory(in, a, N)) return fail(ERROR_ACCESS_DENIED);
            store<N>(VMI_A, load<N>(in->memory + a));
            VMI_NEXT(2);
        })
        VMI_FAMILY(OP_STORE_ADDR, {
            uint32_t a = imm32(ip + 1);
            if (!in_memory(in, a, N)) return fail(ERROR_ACCESS_DENIED);
            store<N>(in->memory + a, load<N>(VMI_REG(ip[5] & 15)));
            VMI_NEXT(6);
        })
        VMI_FAMILY(OP_STORE_REG, {
            uint32_t a = load<4>(VMI_A);
            if (!in_memory(in, a, N)) return fail(ERROR_ACCESS_DENIED);
            store<N>(in->memory + a, load<N>(VMI_B));
            VMI_NEXT(2);
        })

        VMI_FAMILY(OP_ADD, store<N>(VMI_A, load<N>(VMI_A) + load<N>(VMI_B)); VMI_NEXT(2);)
        VMI_FAMILY(OP_SUB, store<N>(VMI_A, load<N>(VMI_A) - load<N>(VMI_B)); VMI_NEXT(2);)
        // Signed and unsigned products agree in their low n bytes.
        VMI_FAMILY(OP_MULU, store<N>(VMI_A, load<N>(VMI_A) * load<N>(VMI_B)); VMI_NEXT(2);)
        VMI_FAMILY(OP_MULS, store<N>(VMI_A, load<N>(VMI_A) * load<N>(VMI_B)); VMI_NEXT(2);)
        VMI_FAMILY(OP_TESTZ, {
            in->flag_equal = load<N>(VMI_R) == 0;
            in->flag_less = 0;
            VMI_NEXT(2);
        })
        VMI_FAMILY(OP_DIVU, {
            Work<N> b = load<N>(VMI_B);
            if (b == 0) return fail(ERROR_INVALID_HANDLE);
            store<N>(VMI_A, load<N>(VMI_A) / b);
            VMI_NEXT(2);
        })
        VMI_FAMILY(OP_DIVS, {
            SWork<N> b = load_signed<N>(VMI_B);
            if (b == 0) return fail(ERROR_INVALID_HANDLE);
            SWork<N> a = load_signed<N>(VMI_A);
            // -MIN / -1 traps on the host; its wrapped quotient is -a.
            store<N>(VMI_A, b == -1 ? 0 - (uint64_t)a : (uint64_t)(a / b));
            VMI_NEXT(2);
        })
        VMI_FAMILY(OP_MODU, {
            Work<N> b = load<N>(VMI_B);
            if (b == 0) return fail(ERROR_INVALID_HANDLE);
            store<N>(VMI_A, load<N>(VMI_A) % b);
            VMI_NEXT(2);
        })
        VMI_FAMILY(OP_REMS, {
            SWork<N> b = load_signed<N>(VMI_B);
            if (b == 0) return fail(ERROR_INVALID_HANDLE);
            SWork<N> a = load_signed<N>(VMI_A);
            store<N>(VMI_A, b == -1 ? 0 : (uint64_t)(a % b));
            VMI_NEXT(2);
        })
        VMI_FAMILY(OP_SHL1, store<N>(VMI_R, (uint64_t)load<N>(VMI_R) << 1); VMI_NEXT(2);)
        VMI_FAMILY(OP_SHL, {
            uint8_t count = *VMI_B;
            store<N>(VMI_A, count >= 64 ? 0 : (uint64_t)load<N>(VMI_A) << count);
            VMI_NEXT(2);
        })
        VMI_FAMILY(OP_SHR1, store<N>(VMI_R, load<N>(VMI_R) >> 1); VMI_NEXT(2);)
        VMI_FAMILY(OP_SHR, {
            uint8_t count = *VMI_B;
            store<N>(VMI_A, count >= 64 ? 0 : (uint64_t)load<N>(VMI_A) >> count);
            VMI_NEXT(2);
        })
        VMI_FAMILY(OP_NEG, store<N>(VMI_R, 0 - (uint64_t)load<N>(VMI_R)); VMI_NEXT(2);)
        VMI_FAMILY(OP_OR, store<N>(VMI_A, load<N>(VMI_A) | load<N>(VMI_B)); VMI_NEXT(2);)
        VMI_FAMILY(OP_AND, store<N>(VMI_A, load<N>(VMI_A) & load<N>(VMI_B)); VMI_NEXT(2);)
        VMI_FAMILY(OP_NOT, store<N>(VMI_R, ~(uint64_t)load<N>(VMI_R)); VMI_NEXT(2);)
        VMI_FAMILY(OP_XOR, store<N>(VMI_A, load<N>(VMI_A) ^ load<N>(VMI_B)); VMI_NEXT(2);)
        VMI_FAMILY(OP_LOR, {
            store<N>(VMI_A, (load<N>(VMI_A) != 0 || load<N>(VMI_B) != 0) ? 1 : 0);
            VMI_NEXT(2);
        })
        VMI_FAMILY(OP_LAND, {
            store<N>(VMI_A, (load<N>(VMI_A) != 0 && load<N>(VMI_B) != 0) ? 1 : 0);
            VMI_NEXT(2);
        })
        VMI_FAMILY(OP_LNOT, store<N>(VMI_R, load<N>(VMI_R) == 0 ? 1 : 0); VMI_NEXT(2);)
        VMI_FAMILY(OP_CMPU, {
            Work<N> a = load<N>(VMI_A), b = load<N>(VMI_B);
            in->flag_equal = a == b;
            in->flag_less = a < b;
            VMI_NEXT(2);
        })

        // Jump targets are not checked here: the loops end the run when the
        // position lies beyond the code.
        VMI_ONE(OP_JMP, static_assert(frame_length(OP) == 5); *pc = imm32(ip + 1); return 1;)
        VMI_ONE(OP_JEQ, static_assert(frame_length(OP) == 5);
                *pc = in->flag_equal ? (CodePosition)imm32(ip + 1) : p + 5; return 1;)
        VMI_ONE(OP_JNE, static_assert(frame_length(OP) == 5);
                *pc = !in->flag_equal ? (CodePosition)imm32(ip + 1) : p + 5; return 1;)
        VMI_ONE(OP_JLT, static_assert(frame_length(OP) == 5);
                *pc = in->flag_less ? (CodePosition)imm32(ip + 1) : p + 5; return 1;)
        VMI_ONE(OP_JGE, static_assert(frame_length(OP) == 5);
                *pc = !in->flag_less ? (CodePosition)imm32(ip + 1) : p + 5; return 1;)
        VMI_ONE(OP_CALL, static_assert(frame_length(OP) == 5);
                if (stack_full(in, in->call_stack.size())) return fail(ERROR_NOT_ENOUGH_MEMORY);
                in->call_stack.push_back(p + 5); *pc = imm32(ip + 1); return 1;)
        VMI_ONE(OP_CALLR, static_assert(frame_length(OP) == 2);
                if (stack_full(in, in->call_stack.size())) return fail(ERROR_NOT_ENOUGH_MEMORY);
                in->call_stack.push_back(p + 2); *pc = load<4>(VMI_R); return 1;)
        VMI_ONE(OP_RET, {
            static_assert(frame_length(OP) == 1);
            // A return at top level is the normal end of a run.
            if (in->call_stack.empty()) {
                set_last_error(ERROR_SUCCESS);
                return 0;
            }
            *pc = in->call_stack.back();
            in->call_stack.pop_back();
            return 1;
        })
        VMI_FAMILY(OP_RETV, {
            static_assert(frame_length(OP) == 2);
            if (in->call_stack.empty()) {
                set_last_error(ERROR_SUCCESS);
                return 0;
            }
            if (stack_full(in, in->value_stack.size())) return fail(ERROR_NOT_ENOUGH_MEMORY);
            in->value_stack.push_back(load<N>(VMI_R));
            *pc = in->call_stack.back();
            in->call_stack.pop_back();
            return 1;
        })
        VMI_FAMILY(OP_INC, store<N>(VMI_R, load<N>(VMI_R) + 1); VMI_NEXT(2);)
        VMI_FAMILY(OP_DEC, store<N>(VMI_R, load<N>(VMI_R) - 1); VMI_NEXT(2);)
        VMI_FAMILY(OP_PUSH, {
            if (stack_full(in, in->value_stack.size())) return fail(ERROR_NOT_ENOUGH_MEMORY);
            in->value_stack.push_back(load<N>(VMI_R));
            VMI_NEXT(2);
        })
        VMI_FAMILY(OP_POP, {
            if (in->value_stack.empty()) return fail(ERROR_NOT_ENOUGH_MEMORY);
            store<N>(VMI_R, in->value_stack.back());
            in->value_stack.pop_back();
            VMI_NEXT(2);
        })
        VMI_ONE(OP_JMPR, static_assert(frame_length(OP) == 2); *pc = load<4>(VMI_R); return 1;)
        VMI_ONE(OP_JEQR, static_assert(frame_length(OP) == 2);
                *pc = in->flag_equal ? (CodePosition)load<4>(VMI_R) : p + 2; return 1;)
        VMI_ONE(OP_JNER, static_assert(frame_length(OP) == 2);
                *pc = !in->flag_equal ? (CodePosition)load<4>(VMI_R) : p + 2; return 1;)
        VMI_ONE(OP_JLTR, static_assert(frame_length(OP) == 2);
                *pc = in->flag_less ? (CodePosition)load<4>(VMI_R) : p + 2; return 1;)
        VMI_ONE(OP_JGER, static_assert(frame_length(OP) == 2);
                *pc = !in->flag_less ? (CodePosition)load<4>(VMI_R) : p + 2; return 1;)
        VMI_FAMILY(OP_ARG, {
            if (stack_full(in, in->native_args.size())) return fail(ERROR_NOT_ENOUGH_MEMORY);
            in->native_args.push_back(load<N>(ip + 1));
            VMI_NEXT(1 + N);
        })
        VMI_FAMILY(OP_ARGR, {
            if (stack_full(in, in->native_args.size())) return fail(ERROR_NOT_ENOUGH_MEMORY);
            in->native_args.push_back(load<N>(VMI_R));
            VMI_NEXT(2);
        })
        VMI_FAMILY(OP_CMPS, {
            SWork<N> a = load_signed<N>(VMI_A), b = load_signed<N>(VMI_B);
            in->flag_equal = a == b;
            in->flag_less = a < b;
            VMI_NEXT(2);
        })
        VMI_FAMILY(OP_TESTS, {
            SWork<N> r = load_signed<N>(VMI_R);
            in->flag_equal = r == 0;
            in->flag_less = r < 0;
            VMI_NEXT(2);
        })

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
