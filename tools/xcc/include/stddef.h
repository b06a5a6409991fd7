/* <stddef.h> for modules compiled by xcc (i386 layout: 4-byte pointers). */
#ifndef __XC_STDDEF_H
#define __XC_STDDEF_H

#ifndef __XC_SIZE_T
#define __XC_SIZE_T
typedef __SIZE_TYPE__ size_t;
#endif
typedef __PTRDIFF_TYPE__ ptrdiff_t;
#ifndef __XC_WCHAR_T
#define __XC_WCHAR_T
typedef __WCHAR_TYPE__ wchar_t;
#endif

#ifndef NULL
#define NULL ((void *)0)
#endif

#define offsetof(type, member) __builtin_offsetof(type, member)

#endif
