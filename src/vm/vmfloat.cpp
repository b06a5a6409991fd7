// The VM's floating-point numbers: decode to (m, e), work on the pair with
// 64-bit integers, encode again with truncation and saturation.
#include "vm/vmfloat.h"

#include <cmath>

static const VmFloatFormat k_no_format = {0, 0, 0, 0, 0, 0};
static const VmFloatFormat k_format4 = {23, 8, 127, 255, 12, 10};
static const VmFloatFormat k_format8 = {52, 11, 1023, 2047, 26, 22};

const VmFloatFormat& vmf_format(int size) {
    if (size == 4) return k_format4;
    if (size == 8) return k_format8;
    return k_no_format;
}

// Arithmetic right shift of a signed mantissa; 64 or more gives 0 or -1.
static int64_t shift_right(int64_t m, int64_t count) {
    if (count <= 0) return m;
    if (count >= 64) return m < 0 ? -1 : 0;
    return m >> count;
}

VmFloat vmf_decode(uint64_t bits, int size) {
    const VmFloatFormat& f = vmf_format(size);
    if (f.mantissa_bits == 0) return VmFloat{0, 0};
    uint64_t mantissa = bits & ((1ull << f.mantissa_bits) - 1);
    uint64_t exponent = (bits >> f.mantissa_bits) & ((1ull << f.exponent_bits) - 1);
    bool negative = (bits >> (f.mantissa_bits + f.exponent_bits)) & 1;
    if (mantissa == 0 && exponent == 0) return VmFloat{0, 0};
    int64_t m = (int64_t)((1ull << f.mantissa_bits) + mantissa);
    return VmFloat{negative ? -m : m, (int32_t)exponent - f.bias};
}

uint64_t vmf_encode(int64_t m, int64_t e, int size) {
    const VmFloatFormat& f = vmf_format(size);
    if (f.mantissa_bits == 0) return 0;
    const int M = f.mantissa_bits;
    uint64_t sign = m < 0 ? 1 : 0;
    uint64_t magnitude = sign ? 0 - (uint64_t)m : (uint64_t)m;
    if (magnitude == 0) return 0;
    int h = 63 - __builtin_clzll(magnitude);
    if (h < M) magnitude <<= (M - h);
    if (h > M) magnitude >>= (h - M);
    // Clamp first so that the sum cannot overflow; anything this far out
    // saturates or underflows either way.
    if (e > (1ll << 40)) e = 1ll << 40;
    if (e < -(1ll << 40)) e = -(1ll << 40);
    int64_t E = e + (h - M) + f.bias;
    uint64_t exponent = 0, mantissa = 0;
    if (E < 0) {
        // underflow: zero with the computed sign
    } else if (E >= f.exponent_max) {
        exponent = (uint64_t)f.exponent_max;
    } else {
        exponent = (uint64_t)E;
        mantissa = magnitude & ((1ull << M) - 1);
    }
    return mantissa | (exponent << M) | (sign << (M + f.exponent_bits));
}

// Both operands aligned to the larger exponent.
static int64_t align(VmFloat* a, VmFloat* b) {
    if (a->e > b->e) {
        b->m = shift_right(b->m, (int64_t)a->e - b->e);
        return a->e;
    }
    if (b->e > a->e) a->m = shift_right(a->m, (int64_t)b->e - a->e);
    return b->e;
}

uint64_t vmf_add(uint64_t a, uint64_t b, int size) {
    VmFloat x = vmf_decode(a, size), y = vmf_decode(b, size);
    int64_t e = align(&x, &y);
    return vmf_encode(x.m + y.m, e, size);
}

uint64_t vmf_sub(uint64_t a, uint64_t b, int size) {
    VmFloat x = vmf_decode(a, size), y = vmf_decode(b, size);
    int64_t e = align(&x, &y);
    return vmf_encode(x.m - y.m, e, size);
}

uint64_t vmf_mul(uint64_t a, uint64_t b, int size) {
    const VmFloatFormat& f = vmf_format(size);
    VmFloat x = vmf_decode(a, size), y = vmf_decode(b, size);
    int s = f.multiply_shift;
    // The pre-shift keeps the product within 64 bits for any decoded pair.
    int64_t m = shift_right(x.m, s) * shift_right(y.m, s);
    return vmf_encode(m, (int64_t)x.e + y.e + 2 * s - f.mantissa_bits, size);
}

uint64_t vmf_div(uint64_t a, uint64_t b, int size) {
    const VmFloatFormat& f = vmf_format(size);
    VmFloat x = vmf_decode(a, size), y = vmf_decode(b, size);
    if (y.m == 0) return vmf_encode(x.m, f.exponent_max, size);
    double q = std::ldexp((double)x.m, f.divide_log2) / (double)y.m;
    return vmf_encode((int64_t)q, (int64_t)x.e - y.e + f.mantissa_bits - f.divide_log2, size);
}

uint64_t vmf_neg(uint64_t a, int size) {
    VmFloat x = vmf_decode(a, size);
    return vmf_encode(-x.m, x.e, size);
}

// 2^(M - e) as the mantissa of one at the operand's exponent; 0 when the
// shift is negative or 64 or more. The sum wraps rather than trap.
static uint64_t vmf_step(uint64_t a, int size, bool up) {
    const VmFloatFormat& f = vmf_format(size);
    VmFloat x = vmf_decode(a, size);
    int64_t shift = (int64_t)f.mantissa_bits - x.e;
    uint64_t one = (shift < 0 || shift >= 64) ? 0 : 1ull << shift;
    uint64_t m = up ? (uint64_t)x.m + one : (uint64_t)x.m - one;
    return vmf_encode((int64_t)m, x.e, size);
}

uint64_t vmf_add_one(uint64_t a, int size) { return vmf_step(a, size, true); }
uint64_t vmf_sub_one(uint64_t a, int size) { return vmf_step(a, size, false); }

void vmf_compare(uint64_t a, uint64_t b, int size, bool* equal, bool* less) {
    double x = vmf_to_double(a, size), y = vmf_to_double(b, size);
    *equal = x == y;
    *less = x < y;
}

double vmf_to_double(uint64_t bits, int size) {
    const VmFloatFormat& f = vmf_format(size);
    VmFloat x = vmf_decode(bits, size);
    return std::ldexp((double)x.m, x.e - f.mantissa_bits);
}

uint64_t vmf_from_double(double value, int size) {
    const VmFloatFormat& f = vmf_format(size);
    if (f.mantissa_bits == 0 || value == 0 || std::isnan(value)) return 0;
    if (std::isinf(value))
        return vmf_encode(value < 0 ? -(1ll << f.mantissa_bits) : (1ll << f.mantissa_bits),
                          f.exponent_max, size);
    int p = 0;
    double fraction = std::frexp(value, &p);
    // M + 1 fraction bits: one more than the natives' result conversion.
    int64_t m = (int64_t)std::ldexp(fraction, f.mantissa_bits + 1);
    return vmf_encode(m, (int64_t)p - 1, size);
}
