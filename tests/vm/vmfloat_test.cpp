// The VM's own floating-point arithmetic: decode/encode at face value,
// truncation instead of rounding, saturation instead of infinities.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vm/vmfloat.h"

namespace {

TEST(VmFloat, DecodeTakesFieldsAtFaceValue) {
    struct Decode {
        const char* name;
        uint64_t bits;
        int size;
        int64_t m;
        int32_t e;
    };
    const std::vector<Decode> cases = {
        {"one", 0x3F800000, 4, 1 << 23, 0},
        {"minus 1.5", 0xBFC00000, 4, -(3 << 22), 0},
        {"negative zero is zero", 0x80000000, 4, 0, 0},
        {"exponent field 0 with a mantissa is no subnormal", 0x00000001, 4, (1 << 23) + 1, -127},
        {"exponent maximum is no infinity", 0x7F800000, 4, 1 << 23, 128},
        {"NaN bits decode as a number", 0x7FC00000, 4, 3 << 22, 128},
        {"upper bytes of a 4-byte value are ignored", 0xFFFFFFFF3F800000, 4, 1 << 23, 0},
        {"eight-byte two", 0x4000000000000000, 8, 1ll << 52, 1},
    };
    for (const Decode& c : cases) {
        SCOPED_TRACE(c.name);
        VmFloat f = vmf_decode(c.bits, c.size);
        EXPECT_EQ(f.m, c.m);
        EXPECT_EQ(f.e, c.e);
    }
}

TEST(VmFloat, EncodeTruncatesAndSaturates) {
    struct Encode {
        const char* name;
        int64_t m, e;
        int size;
        uint64_t bits;
    };
    const std::vector<Encode> cases = {
        {"normalises a small mantissa upward", 3, 23, 4, 0x40400000},
        {"drops low bits instead of rounding", (1 << 24) + 1, 0, 4, 0x40000000},
        {"negative", -(1 << 23), 0, 4, 0xBF800000},
        {"overflow gives the maximum exponent and no mantissa", 3 << 22, 200, 4, 0x7F800000},
        {"negative overflow keeps the sign", -(3 << 22), 200, 4, 0xFF800000},
        {"underflow gives zero", 1 << 23, -200, 4, 0},
        {"negative underflow keeps only the sign", -(1 << 23), -200, 4, 0x80000000},
        {"zero never carries a sign", 0, 5, 8, 0},
        {"most negative mantissa", INT64_MIN, 0, 8, 0xC0A0000000000000},
    };
    for (const Encode& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vmf_encode(c.m, c.e, c.size), c.bits);
    }
}

TEST(VmFloat, Arithmetic) {
    enum Op { ADD, SUB, MUL, DIV, NEG, INC, DEC };
    struct Arith {
        const char* name;
        Op op;
        uint64_t a, b;
        int size;
        uint64_t result;
    };
    const std::vector<Arith> cases = {
        {"1 + 2", ADD, 0x3F800000, 0x40000000, 4, 0x40400000},
        {"1 + -3", ADD, 0x3F800000, 0xC0400000, 4, 0xC0000000},
        // -1 aligned to 2^24 shifts to -1 (toward minus infinity), not 0.
        {"2^24 + -1 loses a unit", ADD, 0x4B800000, 0xBF800000, 4, 0x4B7FFFFE},
        {"zero aligns a small operand to exponent 0", ADD, 0, 0x3F000001, 4, 0x3F000000},
        {"1 - 1", SUB, 0x3F800000, 0x3F800000, 4, 0},
        {"3 - 1 in eight bytes", SUB, 0x4008000000000000, 0x3FF0000000000000, 8, 0x4000000000000000},
        {"1.5 * 2", MUL, 0x3FC00000, 0x40000000, 4, 0x40400000},
        {"the pre-shift drops low mantissa bits", MUL, 0x3F800FFF, 0x3F800000, 4, 0x3F800000},
        {"2^100 * 2^100 saturates", MUL, 0x71800000, 0x71800000, 4, 0x7F800000},
        {"-2^-100 * 2^-100 underflows to a signed zero", MUL, 0x8D800000, 0x0D800000, 4, 0x80000000},
        {"1.5 * -2 in eight bytes", MUL, 0x3FF8000000000000, 0xC000000000000000, 8, 0xC008000000000000},
        {"3 / 2", DIV, 0x40400000, 0x40000000, 4, 0x3FC00000},
        {"1 / 3 keeps ten bits", DIV, 0x3F800000, 0x40400000, 4, 0x3EAA8000},
        {"1 / 3 in eight bytes keeps 22 bits", DIV, 0x3FF0000000000000, 0x4008000000000000, 8, 0x3FD5555500000000},
        {"1 / 0", DIV, 0x3F800000, 0, 4, 0x7F800000},
        {"-1 / 0", DIV, 0xBF800000, 0, 4, 0xFF800000},
        {"0 / 0", DIV, 0, 0, 4, 0},
        {"-1 / -0", DIV, 0xBFF0000000000000, 0x8000000000000000, 8, 0xFFF0000000000000},
        {"negate 1", NEG, 0x3F800000, 0, 4, 0xBF800000},
        {"negate negative zero", NEG, 0x80000000, 0, 4, 0},
        {"add one to zero", INC, 0, 0, 4, 0x3F800000},
        {"add one to 1", INC, 0x3F800000, 0, 4, 0x40000000},
        {"add one to 2^40 adds nothing", INC, 0x53800000, 0, 4, 0x53800000},
        {"add one to 2^-30 loses the small part", INC, 0x30800000, 0, 4, 0x3F800000},
        {"add one to 2^-50 in eight bytes adds nothing", INC, 0x3CD0000000000000, 0, 8, 0x3CD0000000000000},
        {"subtract one from 0.5", DEC, 0x3F000000, 0, 4, 0xBF000000},
        {"subtract one from 1", DEC, 0x3FF0000000000000, 0, 8, 0},
    };
    for (const Arith& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t r = 0;
        switch (c.op) {
            case ADD: r = vmf_add(c.a, c.b, c.size); break;
            case SUB: r = vmf_sub(c.a, c.b, c.size); break;
            case MUL: r = vmf_mul(c.a, c.b, c.size); break;
            case DIV: r = vmf_div(c.a, c.b, c.size); break;
            case NEG: r = vmf_neg(c.a, c.size); break;
            case INC: r = vmf_add_one(c.a, c.size); break;
            case DEC: r = vmf_sub_one(c.a, c.size); break;
        }
        EXPECT_EQ(r, c.result) << std::hex << r;
    }
}

TEST(VmFloat, AddOneAtTheEdgeOfTheShiftStaysDefined) {
    // e = M - 63: the added unit is 2^63, which wraps the 64-bit mantissa
    // to a negative one instead of trapping.
    uint64_t tiny = vmf_encode(1ll << 23, 23 - 63, 4);
    EXPECT_EQ(vmf_add_one(tiny, 4), 0xBF7FFFFFu);
    // e = M - 64: no unit is added at all.
    uint64_t tinier = vmf_encode(1ll << 23, 23 - 64, 4);
    EXPECT_EQ(vmf_add_one(tinier, 4), tinier);
}

TEST(VmFloat, CompareUsesDecodedValues) {
    struct Compare {
        const char* name;
        uint64_t a, b;
        int size;
        bool equal, less;
    };
    const std::vector<Compare> cases = {
        {"1 < 2", 0x3F800000, 0x40000000, 4, false, true},
        {"-0 == 0", 0x80000000, 0, 4, true, false},
        {"-1 < 0", 0xBFF0000000000000, 0, 8, false, true},
        {"exponent maximum compares as a number", 0x7F800001, 0x7F800000, 4, false, false},
    };
    for (const Compare& c : cases) {
        SCOPED_TRACE(c.name);
        bool equal = !c.equal, less = !c.less;
        vmf_compare(c.a, c.b, c.size, &equal, &less);
        EXPECT_EQ(equal, c.equal);
        EXPECT_EQ(less, c.less);
    }
}

TEST(VmFloat, HostDoubles) {
    EXPECT_EQ(vmf_to_double(0x3FC00000, 4), 1.5);
    EXPECT_EQ(vmf_to_double(0x7F800000, 4), std::ldexp(1.0, 128));
    EXPECT_EQ(vmf_to_double(0xC008000000000000, 8), -3.0);
    EXPECT_EQ(vmf_from_double(1.0, 4), 0x3F800000u);
    EXPECT_EQ(vmf_from_double(-1.5, 8), 0xBFF8000000000000u);
    EXPECT_EQ(vmf_from_double(0.0, 4), 0u);
    // Every bit the format holds is kept; what it cannot hold is truncated.
    EXPECT_EQ(vmf_from_double(1.0 + std::ldexp(1.0, -23), 4), 0x3F800001u);
    EXPECT_EQ(vmf_from_double(0.1, 4), 0x3DCCCCCCu);
    EXPECT_EQ(vmf_from_double(0.1, 8), 0x3FB999999999999Au);
    EXPECT_EQ(vmf_from_double(1e300, 4), 0x7F800000u);
    EXPECT_EQ(vmf_from_double(1e-300, 4), 0u);
    for (double x : {3.25, -1e10, 6.103515625e-05}) EXPECT_EQ(vmf_to_double(vmf_from_double(x, 8), 8), x);
}

}  // namespace
