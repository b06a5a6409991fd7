/* <ctype.h> for modules compiled by xcc: the C locale's classes. A test
   answers the character's class bits (isalpha('A') is 257), not 1: true is
   any value other than 0, as C allows. */
#ifndef __XC_CTYPE_H
#define __XC_CTYPE_H

int isalnum(int c) __asm__("__xc_native_0");
int isalpha(int c) __asm__("__xc_native_1");
int iscntrl(int c) __asm__("__xc_native_2");
int isdigit(int c) __asm__("__xc_native_3");
int isgraph(int c) __asm__("__xc_native_4");
int islower(int c) __asm__("__xc_native_5");
int isprint(int c) __asm__("__xc_native_6");
int ispunct(int c) __asm__("__xc_native_7");
int isspace(int c) __asm__("__xc_native_8");
int isupper(int c) __asm__("__xc_native_9");
int isxdigit(int c) __asm__("__xc_native_10");
int tolower(int c) __asm__("__xc_native_11");
int toupper(int c) __asm__("__xc_native_12");

/* No native: the C locale's blanks are space and tab. */
static inline int isblank(int c) { return c == ' ' || c == '\t'; }

#endif
