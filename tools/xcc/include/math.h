/* <math.h> for modules compiled by xcc: natives 13 to 34, C90's functions
   of double, and the few float and C99 functions that are exact in terms
   of them.

   Where it differs from ISO C: the natives compute on the host and keep
   one bit fewer than a double holds in their results; the VM's numbers
   have no infinities, NaNs or subnormals (HUGE_VAL is the largest value
   the VM saturates to, which is what the natives answer on overflow), so
   there is no NAN, no isnan, isinf or fpclassify, and errno is never set.
   The other float and C99 functions (sqrtf, sinf, round, ...) are left out
   rather than given results that are not correctly rounded. */
#ifndef __XC_MATH_H
#define __XC_MATH_H

#define HUGE_VAL __builtin_huge_val()
#define HUGE_VALF __builtin_huge_valf()
#define HUGE_VALL __builtin_huge_vall()
#define INFINITY __builtin_inff()

double acos(double x) __asm__("__xc_native_13");
double asin(double x) __asm__("__xc_native_14");
double atan(double x) __asm__("__xc_native_15");
double atan2(double y, double x) __asm__("__xc_native_16");
double cos(double x) __asm__("__xc_native_17");
double sin(double x) __asm__("__xc_native_18");
double tan(double x) __asm__("__xc_native_19");
double cosh(double x) __asm__("__xc_native_20");
double sinh(double x) __asm__("__xc_native_21");
double tanh(double x) __asm__("__xc_native_22");
double exp(double x) __asm__("__xc_native_23");
double frexp(double x, int *exponent) __asm__("__xc_native_24");
double ldexp(double x, int n) __asm__("__xc_native_25");
double log(double x) __asm__("__xc_native_26");
double log10(double x) __asm__("__xc_native_27");
double modf(double x, double *integral) __asm__("__xc_native_28");
double pow(double x, double y) __asm__("__xc_native_29");
double sqrt(double x) __asm__("__xc_native_30");
double ceil(double x) __asm__("__xc_native_31");
double fabs(double x) __asm__("__xc_native_32");
double floor(double x) __asm__("__xc_native_33");
double fmod(double x, double y) __asm__("__xc_native_34");

/* A float has 24 bits, so the double natives' results are exact for it. */
static inline float fabsf(float x) { return (float)fabs((double)x); }
static inline float floorf(float x) { return (float)floor((double)x); }
static inline float ceilf(float x) { return (float)ceil((double)x); }
static inline double trunc(double x) {
    double integral;
    modf(x, &integral);
    return integral;
}
static inline float truncf(float x) { return (float)trunc((double)x); }
static inline double fmin(double x, double y) { return y < x ? y : x; }
static inline double fmax(double x, double y) { return y > x ? y : x; }
static inline float fminf(float x, float y) { return y < x ? y : x; }
static inline float fmaxf(float x, float y) { return y > x ? y : x; }

#endif
