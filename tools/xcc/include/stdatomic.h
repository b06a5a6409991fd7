/* <stdatomic.h> for modules compiled by xcc: refused. A module runs on one
   thread and the VM has no atomic instructions; any use of these names is a
   compile error that says so. */
#ifndef __XC_STDATOMIC_H
#define __XC_STDATOMIC_H

#define __XC_NO_ATOMICS \
    __attribute__((unavailable("xcc: atomics cannot be expressed by the VM (a module runs on one thread)")))

typedef int atomic_flag __XC_NO_ATOMICS;
typedef int atomic_bool __XC_NO_ATOMICS;
typedef int atomic_char __XC_NO_ATOMICS;
typedef int atomic_int __XC_NO_ATOMICS;
typedef int atomic_uint __XC_NO_ATOMICS;
typedef int atomic_long __XC_NO_ATOMICS;
typedef int atomic_ulong __XC_NO_ATOMICS;
typedef int atomic_llong __XC_NO_ATOMICS;
typedef int atomic_ullong __XC_NO_ATOMICS;
typedef int atomic_size_t __XC_NO_ATOMICS;
typedef int atomic_intptr_t __XC_NO_ATOMICS;
typedef int atomic_uintptr_t __XC_NO_ATOMICS;
typedef int memory_order __XC_NO_ATOMICS;

/* The generic operations are macros in ISO C: each one names a function
   that cannot be used. */
int __xc_atomic_unavailable(void) __XC_NO_ATOMICS;
#define atomic_init(object, value) __xc_atomic_unavailable()
#define atomic_load(object) __xc_atomic_unavailable()
#define atomic_load_explicit(object, order) __xc_atomic_unavailable()
#define atomic_store(object, value) __xc_atomic_unavailable()
#define atomic_store_explicit(object, value, order) __xc_atomic_unavailable()
#define atomic_exchange(object, value) __xc_atomic_unavailable()
#define atomic_compare_exchange_strong(object, expected, value) __xc_atomic_unavailable()
#define atomic_compare_exchange_weak(object, expected, value) __xc_atomic_unavailable()
#define atomic_fetch_add(object, value) __xc_atomic_unavailable()
#define atomic_fetch_sub(object, value) __xc_atomic_unavailable()
#define atomic_fetch_or(object, value) __xc_atomic_unavailable()
#define atomic_fetch_and(object, value) __xc_atomic_unavailable()
#define atomic_fetch_xor(object, value) __xc_atomic_unavailable()
#define atomic_flag_test_and_set(object) __xc_atomic_unavailable()
#define atomic_flag_clear(object) __xc_atomic_unavailable()
#define atomic_thread_fence(order) __xc_atomic_unavailable()
#define atomic_signal_fence(order) __xc_atomic_unavailable()

#endif
