/* <stdio.h> for modules compiled by xcc: natives 35 to 72. A FILE * is the
   number of a stream in the host's file table (stdin, stdout and stderr
   are 1, 2 and 3; fopen gives 4 and up); FILE itself is never defined.
   File names are relative to the host's directory and confined to it
   (docs/sandbox.md).

   Where it differs from ISO C:
   - printf and its kin convert integers as 4-byte values whatever the size
     prefix: "%lld" prints the low half of a long long. Reals are always
     the 8-byte value, so "%f" of a float (promoted to double) is right.
   - scanf and its kin store every number in 4 bytes: "%f", "%e" and "%g"
     store a float, and so do "%lf" and "%Lf" (never a double); "%ld",
     "%lld", "%hd" and "%hhd" store 4 bytes as "%d" does, so their targets
     must be 4 bytes long (int, long, float). Text outside a conversion is
     matched a character at a time and a mismatch does not end the scan
     (docs/xcasm.md).
   - There is no snprintf, vprintf, vfprintf or vsprintf: a native takes its
     values one by one and cannot be given a va_list.
   - A module has no locale and no wide streams (no fwide, fwprintf, ...). */
#ifndef __XC_STDIO_H
#define __XC_STDIO_H

#include <stdarg.h>

#ifndef __XC_SIZE_T
#define __XC_SIZE_T
typedef __SIZE_TYPE__ size_t;
#endif
#ifndef NULL
#define NULL ((void *)0)
#endif

typedef struct __xc_file FILE;
/* A stream position is the 4-byte offset from the start of the file. */
typedef int fpos_t;

#define stdin ((FILE *)1)
#define stdout ((FILE *)2)
#define stderr ((FILE *)3)

#define EOF (-1)
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#define _IOFBF 0
#define _IOLBF 1
#define _IONBF 2
/* The size of setbuf's buffer. */
#define BUFSIZ 512
/* The fewest streams a host lets a module have open at once (a server
   session's; the client's table holds 508). */
#define FOPEN_MAX 12
#define FILENAME_MAX 1024
/* tmpnam's names are 13 characters: "u3d", 4 and 6 hexadecimal digits. */
#define L_tmpnam 14
#define TMP_MAX 16777216

int remove(const char *name) __asm__("__xc_native_35");
int rename(const char *old_name, const char *new_name) __asm__("__xc_native_36");
FILE *tmpfile(void) __asm__("__xc_native_37");
/* With a null buffer the name is in a block that the next such call frees. */
char *tmpnam(char *buffer) __asm__("__xc_native_38");
int fclose(FILE *stream) __asm__("__xc_native_39");
int fflush(FILE *stream) __asm__("__xc_native_40");
FILE *fopen(const char *name, const char *mode) __asm__("__xc_native_41");
FILE *freopen(const char *name, const char *mode, FILE *stream) __asm__("__xc_native_42");
/* Buffering changes only before anything else is done with the stream, and
   never for the standard streams. */
void setbuf(FILE *stream, char *buffer) __asm__("__xc_native_43");
int setvbuf(FILE *stream, char *buffer, int mode, size_t size) __asm__("__xc_native_44");

int fprintf(FILE *stream, const char *format, ...) __asm__("__xc_native_45")
    __attribute__((format(printf, 2, 3)));
int fscanf(FILE *stream, const char *format, ...) __asm__("__xc_native_46")
    __attribute__((format(scanf, 2, 3)));
int printf(const char *format, ...) __asm__("__xc_native_47")
    __attribute__((format(printf, 1, 2)));
int scanf(const char *format, ...) __asm__("__xc_native_48")
    __attribute__((format(scanf, 1, 2)));
int sprintf(char *buffer, const char *format, ...) __asm__("__xc_native_49")
    __attribute__((format(printf, 2, 3)));
int sscanf(const char *input, const char *format, ...) __asm__("__xc_native_50")
    __attribute__((format(scanf, 2, 3)));

int fgetc(FILE *stream) __asm__("__xc_native_51");
char *fgets(char *buffer, int n, FILE *stream) __asm__("__xc_native_52");
int fputc(int c, FILE *stream) __asm__("__xc_native_53");
int fputs(const char *text, FILE *stream) __asm__("__xc_native_54");
int getc(FILE *stream) __asm__("__xc_native_55");
int getchar(void) __asm__("__xc_native_56");
char *gets(char *buffer) __asm__("__xc_native_57");
int putc(int c, FILE *stream) __asm__("__xc_native_58");
int putchar(int c) __asm__("__xc_native_59");
int puts(const char *text) __asm__("__xc_native_60");
int ungetc(int c, FILE *stream) __asm__("__xc_native_61");

size_t fread(void *buffer, size_t size, size_t count, FILE *stream) __asm__("__xc_native_62");
size_t fwrite(const void *buffer, size_t size, size_t count, FILE *stream)
    __asm__("__xc_native_63");

int fgetpos(FILE *stream, fpos_t *position) __asm__("__xc_native_64");
int fseek(FILE *stream, long offset, int origin) __asm__("__xc_native_65");
int fsetpos(FILE *stream, const fpos_t *position) __asm__("__xc_native_66");
long ftell(FILE *stream) __asm__("__xc_native_67");
void rewind(FILE *stream) __asm__("__xc_native_68");

void clearerr(FILE *stream) __asm__("__xc_native_69");
/* True is 16 (feof) and 32 (ferror). */
int feof(FILE *stream) __asm__("__xc_native_70");
int ferror(FILE *stream) __asm__("__xc_native_71");
/* After the text, the host's description of the last failure of its own C
   library (often that of the native just called), not of the module's errno. */
void perror(const char *text) __asm__("__xc_native_72");

#endif
