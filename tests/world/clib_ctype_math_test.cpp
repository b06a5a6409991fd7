// Character classes and maths natives: the hand-built class table, the VM
// float crossing, and the stores of frexp and modf.
#include <cmath>
#include <string>
#include <vector>

#include "world/clib/clib.h"
#include "world/native_fixture.h"

namespace {

class ClibCtypeMath : public NativeFixture {};

struct Classifier {
    const char* name;
    Native native;
};

const Classifier kClassifiers[] = {
    {"isalnum", native_isalnum}, {"isalpha", native_isalpha}, {"iscntrl", native_iscntrl},
    {"isdigit", native_isdigit}, {"isgraph", native_isgraph}, {"islower", native_islower},
    {"isprint", native_isprint}, {"ispunct", native_ispunct}, {"isspace", native_isspace},
    {"isupper", native_isupper}, {"isxdigit", native_isxdigit},
};

TEST_F(ClibCtypeMath, ClassifiersReturnTheMaskedClassBits) {
    // Columns in the order of kClassifiers: alnum alpha cntrl digit graph
    // lower print punct space upper xdigit.
    struct Case {
        int c;
        int expected[11];
    } cases[] = {
        {'A', {257, 257, 0, 0, 257, 0, 257, 0, 0, 1, 128}},
        {'Z', {257, 257, 0, 0, 257, 0, 257, 0, 0, 1, 0}},
        {'f', {258, 258, 0, 0, 258, 2, 258, 0, 0, 0, 128}},
        {'g', {258, 258, 0, 0, 258, 2, 258, 0, 0, 0, 0}},
        {'1', {4, 0, 0, 4, 4, 0, 4, 0, 0, 0, 128}},
        {' ', {0, 0, 0, 0, 0, 0, 64, 0, 8, 0, 0}},
        {'\t', {0, 0, 32, 0, 0, 0, 0, 0, 8, 0, 0}},
        {'\n', {0, 0, 32, 0, 0, 0, 0, 0, 8, 0, 0}},
        {'!', {0, 0, 0, 0, 16, 0, 16, 16, 0, 0, 0}},
        {'~', {0, 0, 0, 0, 16, 0, 16, 16, 0, 0, 0}},
        {'@', {0, 0, 0, 0, 16, 0, 16, 16, 0, 0, 0}},
        {0, {0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0}},
        {127, {0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0}},
        {-1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},   // EOF
        {200, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // upper half: no class in "C"
        {255, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Outside the table: no class, and no read beside it.
        {256 + 'A', {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {-2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {-2147483647 - 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        for (int i = 0; i < 11; ++i)
            EXPECT_EQ(call(kClassifiers[i].native, {integer(c.c)}), integer(c.expected[i]))
                << kClassifiers[i].name << "(" << c.c << ")";
}

TEST_F(ClibCtypeMath, ClassifiersWithoutArgumentReturnZero) {
    for (const Classifier& classifier : kClassifiers)
        EXPECT_EQ(call(classifier.native, {}), 0u) << classifier.name;
}

TEST_F(ClibCtypeMath, CaseConversion) {
    struct Case {
        int c;
        int lower;
        int upper;
    } cases[] = {
        {'A', 'a', 'A'}, {'z', 'z', 'Z'}, {'1', '1', '1'}, {'@', '@', '@'}, {'[', '[', '['},
        {-1, -1, -1},    {200, 200, 200}, {1000, 1000, 1000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(native_tolower, {integer(c.c)}), integer(c.lower)) << c.c;
        EXPECT_EQ(call(native_toupper, {integer(c.c)}), integer(c.upper)) << c.c;
    }
    EXPECT_EQ(call(native_tolower, {}), 0u);
    EXPECT_EQ(call(native_toupper, {}), 0u);
}

struct MathCase {
    const char* name;
    Native native;
    std::vector<double> reals;
    double expected;
};

TEST_F(ClibCtypeMath, MathNativesComputeOnVmFloats) {
    const double pi = 3.14159265358979323846;
    const MathCase cases[] = {
        {"acos", native_acos, {1.0}, 0.0},
        {"acos", native_acos, {-1.0}, pi},
        {"asin", native_asin, {1.0}, pi / 2},
        {"atan", native_atan, {1.0}, pi / 4},
        {"atan2", native_atan2, {1.0, 0.0}, pi / 2},  // y first
        {"atan2", native_atan2, {0.0, -1.0}, pi},
        {"cos", native_cos, {0.0}, 1.0},
        {"sin", native_sin, {pi / 2}, 1.0},
        {"tan", native_tan, {pi / 4}, 1.0},
        {"cosh", native_cosh, {0.0}, 1.0},
        {"sinh", native_sinh, {1.0}, 1.1752011936438014},
        {"tanh", native_tanh, {1.0}, 0.7615941559557649},
        {"exp", native_exp, {1.0}, 2.718281828459045},
        {"log", native_log, {2.718281828459045}, 1.0},
        {"log10", native_log10, {1000.0}, 3.0},
        {"pow", native_pow, {2.0, 10.0}, 1024.0},  // x first
        {"pow", native_pow, {10.0, -2.0}, 0.01},
        {"sqrt", native_sqrt, {2.25}, 1.5},
        {"ceil", native_ceil, {-1.5}, -1.0},
        {"ceil", native_ceil, {1.25}, 2.0},
        {"fabs", native_fabs, {-3.5}, 3.5},
        {"floor", native_floor, {-1.5}, -2.0},
        {"floor", native_floor, {1.75}, 1.0},
        {"fmod", native_fmod, {7.5, 2.0}, 1.5},
        {"fmod", native_fmod, {-7.5, 2.0}, -1.5},
    };
    for (const MathCase& c : cases) {
        std::vector<uint64_t> arguments;
        for (double value : c.reals) arguments.push_back(real(value));
        double result = as_real(call(c.native, arguments));
        EXPECT_NEAR(result, c.expected, 1e-12 * std::max(1.0, std::fabs(c.expected))) << c.name;
    }
}

TEST_F(ClibCtypeMath, LdexpTakesAnIntegerExponent) {
    EXPECT_EQ(as_real(call(native_ldexp, {real(0.75), integer(4)})), 12.0);
    EXPECT_EQ(as_real(call(native_ldexp, {real(12.0), integer(-2)})), 3.0);
}

TEST_F(ClibCtypeMath, MathNativesWithTooFewArgumentsReturnZero) {
    const Native one_argument[] = {native_acos, native_asin, native_atan, native_cos,
                                   native_sin,  native_tan,  native_cosh, native_sinh,
                                   native_tanh, native_exp,  native_log,  native_log10,
                                   native_sqrt, native_ceil, native_fabs, native_floor};
    for (Native native : one_argument) EXPECT_EQ(call(native, {}), 0u);
    const Native two_arguments[] = {native_atan2, native_pow,  native_fmod,
                                    native_ldexp, native_frexp, native_modf};
    for (Native native : two_arguments) EXPECT_EQ(call(native, {real(1.0)}), 0u);
}

TEST_F(ClibCtypeMath, FrexpStoresAFourByteExponent) {
    memset(&memory_[100], 0xEE, 8);
    EXPECT_EQ(as_real(call(native_frexp, {real(12.0), 100})), 0.75);
    EXPECT_EQ((int32_t)u32_at(100), 4);
    EXPECT_EQ(memory_[104], 0xEE);  // nothing beyond the 4 bytes

    EXPECT_EQ(as_real(call(native_frexp, {real(-0.125), 100})), -0.5);
    EXPECT_EQ((int32_t)u32_at(100), -2);
}

TEST_F(ClibCtypeMath, FrexpWithoutAValidPlaceComputesNothing) {
    EXPECT_EQ(call(native_frexp, {real(12.0), 0}), 0u);
    EXPECT_EQ(get_last_error(), 0);
    EXPECT_EQ(call(native_frexp, {real(12.0), kMemorySize - 3}), 0u);
    EXPECT_EQ(get_last_error(), 5);
}

TEST_F(ClibCtypeMath, ModfStoresTheIntegralPartAsAnEightByteFloat) {
    memset(&memory_[200], 0xEE, 9);
    EXPECT_EQ(as_real(call(native_modf, {real(-3.25), 200})), -0.25);
    uint64_t stored;
    memcpy(&stored, &memory_[200], 8);
    EXPECT_EQ(as_real(stored), -3.0);
    EXPECT_EQ(memory_[208], 0xEE);

    EXPECT_EQ(call(native_modf, {real(1.5), kMemorySize - 7}), 0u);
    EXPECT_EQ(get_last_error(), 5);
}

}  // namespace
