// interpret_one and the instructions kept off the inline hot path: floats,
// natives, block copies, conversions, bit fields, stream modes, heap and
// frames. Every memory access is bounds-checked before it is made.
#include <cstring>

#include "vm/interpret_inline.h"
#include "vm/link.h"
#include "vm/native.h"
#include "vm/stream.h"
#include "vm/vmfloat.h"

int interpret_one(Instance* instance, CodePosition* pc, const uint8_t* code) {
    return vm_step(instance, pc, code);
}

namespace vmi {

int fail(int code) {
    set_last_error(code);
    return 0;
}

// Copies upward from the lowest address, one byte at a time when the
// destination overlaps the source from above (the bytes repeat, as the
// upward copy makes them).
static void copy_upward(uint8_t* to, const uint8_t* from, uint32_t length) {
    if (to > from && to < from + length) {
        for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
    } else {
        memmove(to, from, length);
    }
}

// Length of the NUL-terminated string at a, terminator included; 0 when
// a is outside memory or no NUL lies before the end of memory.
static uint32_t string_size(const Instance* in, uint32_t a) {
    uint32_t size = (uint32_t)in->memory_size;
    if (a >= size) return 0;
    const void* nul = memchr(in->memory + a, 0, size - a);
    if (!nul) return 0;
    return (uint32_t)(static_cast<const uint8_t*>(nul) - (in->memory + a)) + 1;
}

static int64_t shift_signed(int64_t m, int count) {
    if (count <= 0) return m;
    if (count >= 64) return m < 0 ? -1 : 0;
    return m >> count;
}

static uint64_t shift_left(uint64_t m, int count) { return count >= 64 ? 0 : m << count; }

// cvt: rewrites the low bytes of the value-stack top.
static void convert(uint64_t* value, uint8_t mode) {
    int source_kind = mode & 3;
    int source_size = 1 << ((mode >> 2) & 3);
    bool target_float = ((mode >> 4) & 3) == 3;
    int target_size = 1 << ((mode >> 6) & 3);
    uint64_t v = *value;
    uint64_t result;
    // Floats of 1 and 2 bytes have no format: such conversions leave the
    // value untouched.
    if ((source_kind == 3 && source_size < 4) || (target_float && target_size < 4)) return;

    if (source_kind == 3) {
        VmFloat f = vmf_decode(v, source_size);
        int source_m = vmf_format(source_size).mantissa_bits;
        if (target_float) {
            int target_m = vmf_format(target_size).mantissa_bits;
            int64_t m = source_m > target_m ? shift_signed(f.m, source_m - target_m)
                                            : (int64_t)shift_left((uint64_t)f.m, target_m - source_m);
            result = vmf_encode(m, f.e, target_size);
        } else {
            // Floor by an arithmetic shift. Magnitudes of 2^(M+1) and up
            // (negative shift) shift left instead, wrapping.
            int shift = source_m - f.e;
            result = shift >= 0 ? (uint64_t)shift_signed(f.m, shift) : shift_left((uint64_t)f.m, -shift);
        }
    } else if (target_float) {
        int64_t integer;
        switch (source_size) {
            case 1: integer = (int8_t)v; break;
            case 2: integer = (int16_t)v; break;
            case 4: integer = (int32_t)v; break;
            default: integer = (int64_t)v; break;
        }
        result = vmf_encode(integer, vmf_format(target_size).mantissa_bits, target_size);
    } else {
        if (target_size <= source_size) return;
        bool negative = source_kind == 1 && ((v >> (8 * source_size - 1)) & 1);
        uint64_t high = ~0ull << (8 * source_size);  // source_size < 8 here
        result = negative ? v | high : v & ~high;
    }
    uint64_t keep = target_size == 8 ? 0 : ~0ull << (8 * target_size);
    *value = (v & keep) | (result & ~keep);
}

// Mask of w bits starting at bit s, within the 32 bits of a field register.
static uint32_t field_mask(uint8_t s, uint8_t w) {
    uint64_t bits = w >= 64 ? ~0ull : (1ull << w) - 1;
    return (uint32_t)shift_left(bits, s);
}

static uint32_t field_extract(uint32_t r, uint8_t s, uint8_t w) {
    uint32_t field = s >= 32 ? 0 : r >> s;
    if (w < 32) field &= (1u << w) - 1;
    return field;
}

static void receive(Instance* in, uint8_t* target, uint32_t length) {
    in->link->receive_begin(in->stream_connection);
    in->receive_target = target;
    in->receive_remaining = length;
    stream_receive_data(in, target, length);
    in->receive_target = nullptr;
    in->receive_remaining = 0;
    in->link->receive_end(in->stream_connection);
}

// native_args stays in place when the index is refused.
Step call_native_at(Instance* in, CodePosition p, CodePosition next, uint32_t index) {
    if (index >= (uint32_t)native_table_size(in->natives)) return Step{p, fail(ERROR_BAD_FORMAT)};
    // Checked before the call, so a native never runs for a result that
    // can't be pushed.
    if (stack_full(in, in->value_stack.size())) return Step{p, fail(ERROR_NOT_ENOUGH_MEMORY)};
    std::vector<uint64_t> arguments;
    arguments.swap(in->native_args);
    // Whatever module code this native calls back into shares one budget.
    if (in->nesting_depth == 0) in->nested_steps_left = NESTED_STEP_BUDGET;
    uint64_t result =
        call_native(in->natives, (int)index, in, (int32_t)arguments.size(), arguments.data());
    // The emptied list goes back, so that the next call's arguments find
    // room without allocating.
    if (in->native_args.empty()) {
        arguments.clear();
        in->native_args.swap(arguments);
    }
    in->value_stack.push_back(result);
    return Step{next, 1};
}

}  // namespace vmi

// In this file VMI_NEXT and the errors produce a Step rather than an int,
// and cases are named by opcode value.
#define VMI_SIZED(op, n, ...) VMI_SIZED_CASE(op, n, __VA_ARGS__)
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
#define VMI_NEXT(len)                                                  \
    do {                                                               \
        static_assert(frame_length(OP) == (len), "length disagrees"); \
        return Step{p + (len), 1};                                     \
    } while (0)
#define VMI_FAIL(code) return Step{p, fail(code)}
// The heap instructions stop on any code left after the heap operation:
// their own 16 or one an earlier native call left behind.
#define VMI_CHECK_CODE()                                        \
    do {                                                        \
        if (get_last_error() != ERROR_SUCCESS) return Step{p, 0}; \
    } while (0)

namespace vmi {

Step interpret_rare(Instance* in, CodePosition p, const uint8_t* code) {
    const uint8_t* ip = code + p;
    uint64_t* regs = in->registers;
    const uint32_t memory_size = (uint32_t)in->memory_size;

    switch (ip[0]) {
        // Float families. The 1- and 2-byte members have no format: they
        // are two-byte no-ops that touch neither registers nor flags.
        VMI_FAMILY(OP_FADD, {
            if constexpr (N >= 4) store<N>(VMI_A, vmf_add(load<N>(VMI_A), load<N>(VMI_B), N));
            VMI_NEXT(2);
        })
        VMI_FAMILY(OP_FSUB, {
            if constexpr (N >= 4) store<N>(VMI_A, vmf_sub(load<N>(VMI_A), load<N>(VMI_B), N));
            VMI_NEXT(2);
        })
        VMI_FAMILY(OP_FMUL, {
            if constexpr (N >= 4) store<N>(VMI_A, vmf_mul(load<N>(VMI_A), load<N>(VMI_B), N));
            VMI_NEXT(2);
        })
        VMI_FAMILY(OP_FDIV, {
            if constexpr (N >= 4) store<N>(VMI_A, vmf_div(load<N>(VMI_A), load<N>(VMI_B), N));
            VMI_NEXT(2);
        })
        VMI_FAMILY(OP_FCMP, {
            if constexpr (N >= 4) {
                bool equal = false, less = false;
                vmf_compare(load<N>(VMI_A), load<N>(VMI_B), N, &equal, &less);
                in->flag_equal = equal;
                in->flag_less = less;
            }
            VMI_NEXT(2);
        })
        VMI_FAMILY(OP_FNEG, {
            if constexpr (N >= 4) store<N>(VMI_R, vmf_neg(load<N>(VMI_R), N));
            VMI_NEXT(2);
        })
        VMI_FAMILY(OP_FINC, {
            if constexpr (N >= 4) store<N>(VMI_R, vmf_add_one(load<N>(VMI_R), N));
            VMI_NEXT(2);
        })
        VMI_FAMILY(OP_FDEC, {
            if constexpr (N >= 4) store<N>(VMI_R, vmf_sub_one(load<N>(VMI_R), N));
            VMI_NEXT(2);
        })

        VMI_ONE(OP_NATIVE, {
            static_assert(frame_length(OP) == 3);
            return call_native_at(in, p, p + 3, load<2>(ip + 1));
        })
        VMI_ONE(OP_NATIVER, {
            static_assert(frame_length(OP) == 2);
            return call_native_at(in, p, p + 2, load<2>(VMI_R));
        })

        VMI_ONE(OP_COPY, {
            uint32_t a = load<4>(VMI_A), b = load<4>(VMI_B), c = load<4>(VMI_REG(ip[2] & 15));
            if (!in_memory(in, a, c) || !in_memory(in, b, c)) VMI_FAIL(ERROR_ACCESS_DENIED);
            copy_upward(in->memory + a, in->memory + b, c);
            VMI_NEXT(3);
        })
        VMI_ONE(OP_SCOPY, {
            uint32_t a = load<4>(VMI_A), b = load<4>(VMI_B);
            uint32_t length = string_size(in, b);
            if (length == 0 || !in_memory(in, a, length)) VMI_FAIL(ERROR_ACCESS_DENIED);
            copy_upward(in->memory + a, in->memory + b, length);
            VMI_NEXT(2);
        })
        VMI_ONE(OP_SECTION, {
            uint32_t a = load<4>(VMI_A), b = load<4>(VMI_B);
            const Module* module = in->module;
            if (a >= memory_size || !module || b >= (uint32_t)module->section_count ||
                b >= module->sections.size())
                VMI_FAIL(ERROR_ACCESS_DENIED);
            const std::vector<uint8_t>& section = module->sections[b];
            if (!in_memory(in, a, section.size())) VMI_FAIL(ERROR_ACCESS_DENIED);
            if (!section.empty()) memcpy(in->memory + a, section.data(), section.size());
            VMI_NEXT(2);
        })
        VMI_ONE(OP_STRSIZE, {
            uint32_t b = load<4>(VMI_B);
            uint32_t length = 0;
            if (b != 0) {
                length = string_size(in, b);
                if (length == 0) VMI_FAIL(ERROR_ACCESS_DENIED);
            }
            store<4>(VMI_A, length);
            VMI_NEXT(2);
        })
        VMI_ONE(OP_ZERO, {
            uint32_t a = load<4>(VMI_A), b = load<4>(VMI_B);
            // A block ending exactly at the end of memory is refused.
            if ((uint64_t)a + b >= memory_size) VMI_FAIL(ERROR_ACCESS_DENIED);
            memset(in->memory + a, 0, b);
            VMI_NEXT(2);
        })

        VMI_ONE(OP_CVT, {
            if (in->value_stack.empty()) VMI_FAIL(ERROR_NOT_ENOUGH_MEMORY);
            convert(&in->value_stack.back(), ip[1]);
            VMI_NEXT(2);
        })
        VMI_ONE(OP_BEXT, {
            store<4>(VMI_R, field_extract(load<4>(VMI_R), ip[2], ip[3]));
            VMI_NEXT(4);
        })
        VMI_ONE(OP_BEXTS, {
            uint8_t w = ip[3];
            uint32_t field = field_extract(load<4>(VMI_R), ip[2], w);
            if (w >= 1 && w < 32 && ((field >> (w - 1)) & 1)) field -= 1u << w;
            store<4>(VMI_R, field);
            VMI_NEXT(4);
        })
        // binss stores a negative B modulo 2^w, which is its low w bits: the
        // same insert as bins, and bexts reads it back unchanged.
        case OP_BINS:
        VMI_ONE(OP_BINSS, {
            uint32_t mask = field_mask(ip[2], ip[3]);
            uint32_t inserted = (uint32_t)shift_left(load<4>(VMI_B), ip[2]);
            store<4>(VMI_A, (load<4>(VMI_A) & ~mask) | (inserted & mask));
            VMI_NEXT(4);
        })

        case OP_LOCAL: case OP_FWDA: case OP_FWDS:
        VMI_ONE(OP_FWDB, {
            if (stack_full(in, in->mode_stack.size())) VMI_FAIL(ERROR_NOT_ENOUGH_MEMORY);
            in->stream_mode = ip[0];
            in->mode_stack.push_back(ip[0]);
            VMI_NEXT(1);
        })
        VMI_ONE(OP_LEAVE, {
            if (!in->mode_stack.empty()) in->mode_stack.pop_back();
            in->stream_mode = in->mode_stack.empty() ? (uint8_t)STREAM_LOCAL : in->mode_stack.back();
            VMI_NEXT(1);
        })
        VMI_ONE(OP_LISTEN, {
            static_assert(frame_length(OP) == 1);
            return Step{p + 1, in->stream_connection ? -1 : 1};
        })
        VMI_ONE(OP_RECV, {
            static_assert(frame_length(OP) == 2);
            if (!in->stream_connection) return Step{p + 2, 1};
            receive(in, VMI_R, 8);
            return Step{p + 2, -1};
        })
        VMI_ONE(OP_RECVBLK, {
            static_assert(frame_length(OP) == 2);
            if (!in->stream_connection) return Step{p + 2, 1};
            uint32_t a = load<4>(VMI_A), b = load<4>(VMI_B);
            if (!in_memory(in, a, b)) VMI_FAIL(ERROR_ACCESS_DENIED);
            receive(in, in->memory + a, b);
            return Step{p + 2, -1};
        })
        VMI_ONE(OP_ACK, {
            // The send's result is not checked: a lost acknowledgement does
            // not stop the run.
            if (in->stream_connection) in->link->send_byte(in->stream_connection, ACK_BYTE);
            VMI_NEXT(1);
        })

        VMI_ONE(OP_HEAPINIT, {
            uint32_t n = imm32(ip + 1);
            if (n > memory_size || in->heap_initialised) VMI_FAIL(ERROR_CURRENT_DIRECTORY);
            heap_init(in, n);
            VMI_NEXT(5);
        })
        VMI_ONE(OP_ALLOC, {
            int32_t address = heap_alloc(in, (int32_t)load<4>(VMI_B));
            VMI_CHECK_CODE();
            store<4>(VMI_A, (uint32_t)address);
            VMI_NEXT(2);
        })
        VMI_ONE(OP_FREE, {
            heap_free(in, (int32_t)load<4>(VMI_R));
            VMI_CHECK_CODE();
            VMI_NEXT(2);
        })
        VMI_ONE(OP_FRAME, {
            int32_t base = heap_alloc(in, (int32_t)imm32(ip + 1));
            VMI_CHECK_CODE();
            in->frames.push_back((uint32_t)base);
            VMI_NEXT(5);
        })
        VMI_ONE(OP_ENDFRAME, {
            if (in->frames.empty()) VMI_FAIL(ERROR_NOT_ENOUGH_MEMORY);
            heap_free(in, (int32_t)in->frames.back());
            VMI_CHECK_CODE();
            in->frames.pop_back();
            VMI_NEXT(1);
        })
        VMI_ONE(OP_FRAMEADDR, {
            if (in->frames.empty()) VMI_FAIL(ERROR_NOT_ENOUGH_MEMORY);
            if (stack_full(in, in->value_stack.size())) VMI_FAIL(ERROR_NOT_ENOUGH_MEMORY);
            in->value_stack.push_back((uint32_t)(in->frames.back() + imm32(ip + 1)));
            VMI_NEXT(5);
        })

        default:
            // Unreachable: the inline switch handles every other opcode.
            // Treated as a one-byte no-op all the same.
            return Step{p + 1, 1};
    }
}

}  // namespace vmi
