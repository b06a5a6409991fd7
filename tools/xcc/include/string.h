/* <string.h> for modules compiled by xcc: natives 96 to 116.

   Where it differs from ISO C: memcmp, strcmp and strncmp answer -1, 0 or
   1; memset's native answers 0, so memset here is C that calls it and
   answers dst; strcoll is strcmp (a module has no locale, only the C one);
   strerror's text is the host's, in a block that its next call reuses. */
#ifndef __XC_STRING_H
#define __XC_STRING_H

#ifndef __XC_SIZE_T
#define __XC_SIZE_T
typedef __SIZE_TYPE__ size_t;
#endif
#ifndef NULL
#define NULL ((void *)0)
#endif

void *memcpy(void *dst, const void *src, size_t n) __asm__("__xc_native_96");
void *memmove(void *dst, const void *src, size_t n) __asm__("__xc_native_97");
char *strcpy(char *dst, const char *src) __asm__("__xc_native_98");
char *strncpy(char *dst, const char *src, size_t n) __asm__("__xc_native_99");
char *strcat(char *dst, const char *src) __asm__("__xc_native_100");
char *strncat(char *dst, const char *src, size_t n) __asm__("__xc_native_101");

int memcmp(const void *a, const void *b, size_t n) __asm__("__xc_native_102");
int strcmp(const char *a, const char *b) __asm__("__xc_native_103");
int strncmp(const char *a, const char *b, size_t n) __asm__("__xc_native_104");
static inline int strcoll(const char *a, const char *b) { return strcmp(a, b); }
size_t strxfrm(char *dst, const char *src, size_t n) __asm__("__xc_native_105");

void *memchr(const void *s, int c, size_t n) __asm__("__xc_native_106");
char *strchr(const char *s, int c) __asm__("__xc_native_107");
size_t strcspn(const char *s, const char *reject) __asm__("__xc_native_108");
char *strpbrk(const char *s, const char *accept) __asm__("__xc_native_109");
char *strrchr(const char *s, int c) __asm__("__xc_native_110");
size_t strspn(const char *s, const char *accept) __asm__("__xc_native_111");
char *strstr(const char *s, const char *sub) __asm__("__xc_native_112");
char *strtok(char *s, const char *delimiters) __asm__("__xc_native_113");

int __xc_memset(void *dst, int c, size_t n) __asm__("__xc_native_114");
static inline void *memset(void *dst, int c, size_t n) {
    __xc_memset(dst, c, n);
    return dst;
}
char *strerror(int errnum) __asm__("__xc_native_115");
size_t strlen(const char *s) __asm__("__xc_native_116");

#endif
