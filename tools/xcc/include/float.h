/* <float.h> for modules compiled by xcc. float and double have the IEEE
   4- and 8-byte layouts and long double is double, so the limits below are
   IEEE's. The VM's own arithmetic differs from IEEE's: it truncates instead
   of rounding (so the rounding mode is given as indeterminable), has no
   subnormals, infinities or NaNs (a result too large saturates at the
   largest exponent) and the natives' results keep one bit fewer than the
   format holds. */
#ifndef __XC_FLOAT_H
#define __XC_FLOAT_H

#define FLT_RADIX 2
#define FLT_ROUNDS (-1)
#define FLT_EVAL_METHOD 0
#define DECIMAL_DIG 17

#define FLT_MANT_DIG 24
#define FLT_DIG 6
#define FLT_MIN_EXP (-125)
#define FLT_MIN_10_EXP (-37)
#define FLT_MAX_EXP 128
#define FLT_MAX_10_EXP 38
#define FLT_MAX 3.40282347e+38F
#define FLT_EPSILON 1.19209290e-7F
#define FLT_MIN 1.17549435e-38F

#define DBL_MANT_DIG 53
#define DBL_DIG 15
#define DBL_MIN_EXP (-1021)
#define DBL_MIN_10_EXP (-307)
#define DBL_MAX_EXP 1024
#define DBL_MAX_10_EXP 308
#define DBL_MAX 1.7976931348623157e+308
#define DBL_EPSILON 2.2204460492503131e-16
#define DBL_MIN 2.2250738585072014e-308

#define LDBL_MANT_DIG 53
#define LDBL_DIG 15
#define LDBL_MIN_EXP (-1021)
#define LDBL_MIN_10_EXP (-307)
#define LDBL_MAX_EXP 1024
#define LDBL_MAX_10_EXP 308
#define LDBL_MAX 1.7976931348623157e+308L
#define LDBL_EPSILON 2.2204460492503131e-16L
#define LDBL_MIN 2.2250738585072014e-308L

#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define FLT_HAS_SUBNORM 0
#define DBL_HAS_SUBNORM 0
#define LDBL_HAS_SUBNORM 0
#define FLT_DECIMAL_DIG 9
#define DBL_DECIMAL_DIG 17
#define LDBL_DECIMAL_DIG 17
#endif

#endif
