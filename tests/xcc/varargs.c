/* The program's own variadic functions (stdarg.h): ints, 64-bit integers,
   doubles, pointers and structs' fields mixed; a va_list handed on to
   another function; va_copy; a small formatter of its own. */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

static int32_t sum_ints(int count, ...) {
    va_list args;
    va_start(args, count);
    int32_t sum = 0;
    for (int i = 0; i < count; ++i) sum += va_arg(args, int32_t);
    va_end(args);
    return sum;
}

/* 'i' int, 'l' int64_t, 'd' double, 's' string, 'c' char (as int). */
static void describe(const char *kinds, ...) {
    va_list args;
    va_start(args, kinds);
    for (const char *k = kinds; *k; ++k) {
        switch (*k) {
        case 'i': printf("[i %d]", va_arg(args, int)); break;
        case 'l': {
            int64_t v = va_arg(args, int64_t);
            printf("[l %08x%08x]", (unsigned)((uint64_t)v >> 32), (unsigned)v);
            break;
        }
        case 'd': printf("[d %.3f]", va_arg(args, double)); break;
        case 's': printf("[s %s]", va_arg(args, const char *)); break;
        case 'c': printf("[c %c]", va_arg(args, int)); break;
        }
    }
    va_end(args);
    printf("\n");
}

static int64_t sum_wide_list(int count, va_list args) {
    int64_t sum = 0;
    while (count--) sum += va_arg(args, int64_t);
    return sum;
}

static int64_t sum_wide(int count, ...) {
    va_list args;
    va_start(args, count);
    int64_t sum = sum_wide_list(count, args);
    va_end(args);
    return sum;
}

/* Reads the list twice: the largest, then how many reach half of it. */
static void largest_and_near(int count, ...) {
    va_list args, again;
    va_start(args, count);
    va_copy(again, args);
    int32_t largest = INT32_MIN;
    for (int i = 0; i < count; ++i) {
        int32_t v = va_arg(args, int32_t);
        if (v > largest) largest = v;
    }
    int near = 0;
    for (int i = 0; i < count; ++i)
        if (va_arg(again, int32_t) * 2 >= largest) ++near;
    va_end(again);
    va_end(args);
    printf("largest %d near %d\n", largest, near);
}

/* "%d" and "%s" into a buffer, by hand. */
static int format(char *out, const char *pattern, ...) {
    va_list args;
    va_start(args, pattern);
    char *o = out;
    for (const char *p = pattern; *p; ++p) {
        if (*p != '%') {
            *o++ = *p;
            continue;
        }
        ++p;
        if (*p == 's') {
            for (const char *s = va_arg(args, const char *); *s;) *o++ = *s++;
        } else if (*p == 'd') {
            int v = va_arg(args, int);
            unsigned magnitude = v < 0 ? 0u - (unsigned)v : (unsigned)v;
            char digits[12];
            int n = 0;
            do digits[n++] = (char)('0' + magnitude % 10); while (magnitude /= 10);
            if (v < 0) *o++ = '-';
            while (n) *o++ = digits[--n];
        }
    }
    *o = 0;
    va_end(args);
    return (int)(o - out);
}

int main(void) {
    printf("%d %d %d\n", sum_ints(0), sum_ints(1, 5), sum_ints(5, 1, -2, 300, 4000, -50000));
    describe("idlsc", 7, 2.5, 0x1122334455667788LL, "text", 'z');
    describe("lilid", -1LL, -2, (int64_t)1 << 40, 3, -0.125);
    char c = 'q';
    short s = -300;
    float f = 1.75f;
    describe("iid", c, s, f);  /* promoted to int, int, double */
    int64_t total = sum_wide(4, 1LL, -3LL, 0x100000000LL, 0x7fffffffLL);
    printf("%08x%08x\n", (unsigned)((uint64_t)total >> 32), (unsigned)total);
    largest_and_near(6, 10, 40, 19, 20, -7, 33);
    char buffer[64];
    int length = format(buffer, "<%s|%d|%d|%s>", "left", -2147483647 - 1, 90210, "right");
    printf("%d %s\n", length, buffer);
    return 0;
}
