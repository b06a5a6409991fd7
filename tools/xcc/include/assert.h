/* <assert.h> for modules compiled by xcc. A failed assertion prints
   "file:line: assertion failed: expression" with printf (standard output is
   the stream both hosts show) and calls abort. Included again, it follows
   NDEBUG as it is then, as C requires. */
#undef assert
#ifdef NDEBUG
#define assert(expression) ((void)0)
#else
#define assert(expression) \
    ((expression) ? (void)0 : __xc_assert_failed(__FILE__, __LINE__, #expression))
#endif

#ifndef __XC_ASSERT_H
#define __XC_ASSERT_H

int __xc_assert_printf(const char *format, ...) __asm__("__xc_native_47");
#ifdef __XCC_KIND_PROGRAM__
__attribute__((noreturn)) void __xc_assert_exit(int status) __asm__("__xc_native_249");
#else
__attribute__((noreturn)) void __xc_assert_abort(void) __asm__("__xc_native_85");
#endif

static inline __attribute__((noreturn)) void __xc_assert_failed(const char *file, int line,
                                                                 const char *expression) {
    __xc_assert_printf("%s:%d: assertion failed: %s\n", file, line, expression);
#ifdef __XCC_KIND_PROGRAM__
    __xc_assert_exit(134);  /* as abort: the status a shell shows for SIGABRT */
#else
    __xc_assert_abort();
#endif
}

#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define static_assert _Static_assert
#endif

#endif
