// Mathematics natives (13-34): 8-byte VM floats in and out, the host's libm
// in between.
#include <cmath>
#include <cstdint>

#include "vm/native.h"
#include "world/clib/clib.h"

typedef double (*UnaryMath)(double);
typedef double (*BinaryMath)(double, double);

// The failure value of every maths native is the 8-byte zero.
static uint64_t unary(int32_t argument_count, const uint64_t* arguments, UnaryMath function) {
    if (argument_count < 1) return 0;
    return result_float64(function(arg_float64(arguments[0])));
}

static uint64_t binary(int32_t argument_count, const uint64_t* arguments, BinaryMath function) {
    if (argument_count < 2) return 0;
    return result_float64(function(arg_float64(arguments[0]), arg_float64(arguments[1])));
}

// Each native wraps the double overload by name (the <cmath> overloads can't
// be taken by address unambiguously).
#define U3D_MATH_UNARY(name)                                                          \
    uint64_t native_##name(Instance*, int32_t count, const uint64_t* args) {          \
        return unary(count, args, [](double x) { return std::name(x); });             \
    }
#define U3D_MATH_BINARY(name)                                                         \
    uint64_t native_##name(Instance*, int32_t count, const uint64_t* args) {          \
        return binary(count, args, [](double x, double y) { return std::name(x, y); }); \
    }

U3D_MATH_UNARY(acos)
U3D_MATH_UNARY(asin)
U3D_MATH_UNARY(atan)
U3D_MATH_BINARY(atan2)
U3D_MATH_UNARY(cos)
U3D_MATH_UNARY(sin)
U3D_MATH_UNARY(tan)
U3D_MATH_UNARY(cosh)
U3D_MATH_UNARY(sinh)
U3D_MATH_UNARY(tanh)
U3D_MATH_UNARY(exp)
U3D_MATH_UNARY(log)
U3D_MATH_UNARY(log10)
U3D_MATH_BINARY(pow)
U3D_MATH_UNARY(sqrt)
U3D_MATH_UNARY(ceil)
U3D_MATH_UNARY(fabs)
U3D_MATH_UNARY(floor)
U3D_MATH_BINARY(fmod)

#undef U3D_MATH_UNARY
#undef U3D_MATH_BINARY

uint64_t native_ldexp(Instance*, int32_t count, const uint64_t* args) {
    if (count < 2) return 0;
    return result_float64(std::ldexp(arg_float64(args[0]), arg_int(args[1])));
}

// The exponent goes to a 4-byte int in instance memory; without a valid
// place for it nothing is computed.
uint64_t native_frexp(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 2) return 0;
    uint8_t* exponent_at = arg_pointer(instance, args[1], 4);
    if (!exponent_at) return 0;
    int exponent = 0;
    double fraction = std::frexp(arg_float64(args[0]), &exponent);
    vm_store_value(instance, exponent_at, (uint64_t)(uint32_t)exponent, 4);
    return result_float64(fraction);
}

// The integral part goes to an 8-byte VM float in instance memory.
uint64_t native_modf(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 2) return 0;
    uint8_t* integral_at = arg_pointer(instance, args[1], 8);
    if (!integral_at) return 0;
    double integral = 0;
    double fraction = std::modf(arg_float64(args[0]), &integral);
    vm_store_value(instance, integral_at, result_float64(integral), 8);
    return result_float64(fraction);
}
