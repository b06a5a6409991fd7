/* <stdarg.h> for modules compiled by xcc: clang's builtins. A variadic
   function gets the address of a block of its variable arguments, each at a
   multiple of 4 bytes (docs/xcc.md); va_list points into it. */
#ifndef __XC_STDARG_H
#define __XC_STDARG_H

typedef __builtin_va_list va_list;

#define va_start(list, last) __builtin_va_start(list, last)
#define va_arg(list, type) __builtin_va_arg(list, type)
#define va_end(list) __builtin_va_end(list)
#define va_copy(to, from) __builtin_va_copy(to, from)
#define __va_copy(to, from) __builtin_va_copy(to, from)

#endif
