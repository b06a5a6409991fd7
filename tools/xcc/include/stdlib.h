/* <stdlib.h> for modules compiled by xcc: natives 73 to 95.

   Where it differs from ISO C:
   - long is 4 bytes, so strtol and strtoul convert 4-byte values. There is
     no atoll, strtoll, strtoull or strtof, no _Exit, and no multibyte
     conversions (a module has no locale).
   - malloc's heap is the instance's memory above the C stack; like every
     global it is new in each event.
   - getenv sees only the variables that shape text and time (TZ, LANG and
     the LC_ ones); system runs nothing (system(NULL) answers 0).
   - exit and abort end the run at once. In a program (--kind program)
     exit, and the return from main, first call the atexit functions, and
     the status becomes xcrun's exit status. Elsewhere the status is not
     used and atexit registers with the host, whose exit hook calls
     nothing; in the client exit and abort stop every running instance, in
     the server the player's session.
   - realloc of a null block is malloc (the native alone refuses it). */
#ifndef __XC_STDLIB_H
#define __XC_STDLIB_H

#ifndef __XC_SIZE_T
#define __XC_SIZE_T
typedef __SIZE_TYPE__ size_t;
#endif
#ifndef __XC_WCHAR_T
#define __XC_WCHAR_T
typedef __WCHAR_TYPE__ wchar_t;
#endif
#ifndef NULL
#define NULL ((void *)0)
#endif

#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1
#define RAND_MAX 32767
#define MB_CUR_MAX 1

typedef struct {
    int quot;
    int rem;
} div_t;
typedef struct {
    long quot;
    long rem;
} ldiv_t;
typedef struct {
    long long quot;
    long long rem;
} lldiv_t;

double atof(const char *text) __asm__("__xc_native_73");
int atoi(const char *text) __asm__("__xc_native_74");
long atol(const char *text) __asm__("__xc_native_75");
double strtod(const char *text, char **end) __asm__("__xc_native_76");
long strtol(const char *text, char **end, int base) __asm__("__xc_native_77");
unsigned long strtoul(const char *text, char **end, int base) __asm__("__xc_native_78");
/* long double is double. */
static inline long double strtold(const char *text, char **end) { return strtod(text, end); }

int rand(void) __asm__("__xc_native_79");
void srand(unsigned seed) __asm__("__xc_native_80");

void *calloc(size_t count, size_t size) __asm__("__xc_native_81");
void free(void *block) __asm__("__xc_native_82");
void *malloc(size_t size) __asm__("__xc_native_83");
void *__xc_realloc(void *block, size_t size) __asm__("__xc_native_84");
/* The native refuses a null block; ISO C makes that a malloc. */
static inline void *realloc(void *block, size_t size) {
    return block ? __xc_realloc(block, size) : malloc(size);
}

#ifdef __XCC_KIND_PROGRAM__
/* A program that aborts ends with the status a shell shows for SIGABRT. */
__attribute__((noreturn)) void __xc_program_exit(int status) __asm__("__xc_native_249");
static inline __attribute__((noreturn)) void abort(void) { __xc_program_exit(134); }
#else
__attribute__((noreturn)) void abort(void) __asm__("__xc_native_85");
#endif
#ifdef __XCC_KIND_PROGRAM__
/* A program keeps its atexit functions itself: exit, and the return from
   main (xcc's start code calls __xc_run_atexit), call them last first. The
   host's exit hook (native 86's) calls nothing. */
enum { __XC_ATEXIT_MAX = 32 };
__attribute__((weak)) void (*__xc_atexit_functions[__XC_ATEXIT_MAX])(void);
__attribute__((weak)) int __xc_atexit_count;
__attribute__((weak)) void __xc_run_atexit(void) {
    while (__xc_atexit_count > 0) __xc_atexit_functions[--__xc_atexit_count]();
}
static inline int atexit(void (*function)(void)) {
    if (__xc_atexit_count == __XC_ATEXIT_MAX) return -1;
    __xc_atexit_functions[__xc_atexit_count++] = function;
    return 0;
}
#else
int atexit(void (*function)(void)) __asm__("__xc_native_86");
#endif
/* A program's exit is xcrun's program_exit (native 249), which gives xcrun
   the status; the client's and the server's exit (87) ignore it. */
#ifdef __XCC_KIND_PROGRAM__
__attribute__((noreturn)) void __xc_exit(int status) __asm__("__xc_native_249");
static inline __attribute__((noreturn)) void exit(int status) {
    __xc_run_atexit();
    __xc_exit(status);
}
#else
__attribute__((noreturn)) void exit(int status) __asm__("__xc_native_87");
#endif
char *getenv(const char *name) __asm__("__xc_native_88");
int system(const char *command) __asm__("__xc_native_89");

/* The comparison is a function of the module: qsort and bsearch call it
   with the two elements' addresses. */
void *bsearch(const void *key, const void *base, size_t count, size_t size,
              int (*compare)(const void *, const void *)) __asm__("__xc_native_90");
void qsort(void *base, size_t count, size_t size, int (*compare)(const void *, const void *))
    __asm__("__xc_native_91");

int abs(int n) __asm__("__xc_native_92");
long labs(long n) __asm__("__xc_native_94");
static inline long long llabs(long long n) { return n < 0 ? -n : n; }

/* Natives 93 and 95 (div, ldiv) do nothing: these are C. */
static inline div_t div(int numerator, int denominator) {
    div_t result;
    result.quot = numerator / denominator;
    result.rem = numerator % denominator;
    return result;
}
static inline ldiv_t ldiv(long numerator, long denominator) {
    ldiv_t result;
    result.quot = numerator / denominator;
    result.rem = numerator % denominator;
    return result;
}
static inline lldiv_t lldiv(long long numerator, long long denominator) {
    lldiv_t result;
    result.quot = numerator / denominator;
    result.rem = numerator % denominator;
    return result;
}

#endif
