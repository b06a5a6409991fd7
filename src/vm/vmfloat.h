// The virtual machine's own floating-point numbers: IEEE 754 bit layouts
// (4 and 8 bytes) with a truncating arithmetic on (mantissa, exponent) pairs.
// value = m * 2^(e - M), M = 23 or 52. No subnormals, infinities or NaNs are
// recognised when decoding; encoding saturates to the exponent maximum.
#pragma once

#include <cstdint>

struct VmFloat {
    int64_t m;  // signed mantissa, 2^M + field when normal
    int32_t e;  // unbiased exponent
};

struct VmFloatFormat {
    int mantissa_bits;   // M
    int exponent_bits;   // X
    int bias;
    int exponent_max;
    int multiply_shift;  // pre-shift of each operand in a multiply
    int divide_log2;     // log2 of the divide scale K
};

// The format of a 4- or 8-byte float; the 1- and 2-byte members of the float
// families have no format (all zero).
const VmFloatFormat& vmf_format(int size);

VmFloat vmf_decode(uint64_t bits, int size);
uint64_t vmf_encode(int64_t m, int64_t e, int size);

uint64_t vmf_add(uint64_t a, uint64_t b, int size);
uint64_t vmf_sub(uint64_t a, uint64_t b, int size);
uint64_t vmf_mul(uint64_t a, uint64_t b, int size);
uint64_t vmf_div(uint64_t a, uint64_t b, int size);
uint64_t vmf_neg(uint64_t a, int size);
uint64_t vmf_add_one(uint64_t a, int size);
uint64_t vmf_sub_one(uint64_t a, int size);
// -1, 0 or 1 as decoded values compare; sets *equal and *less.
void vmf_compare(uint64_t a, uint64_t b, int size, bool* equal, bool* less);

// The decoded value as a host double: m * 2^(e - M).
double vmf_to_double(uint64_t bits, int size);
// Encodes a host double keeping every bit the format holds (for tools and
// literals); the natives' own result conversion truncates one bit more.
uint64_t vmf_from_double(double value, int size);
