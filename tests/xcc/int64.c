/* 64-bit arithmetic: carries between the halves, multiplication, division
   and remainder (signed and unsigned), shifts by every amount and
   comparisons. The printf of the client formats integers as 4 bytes, so
   64-bit values are printed as two 32-bit halves. */
#include <stdint.h>
#include <stdio.h>

#define HALVES(v) (unsigned)((uint64_t)(v) >> 32), (unsigned)(uint64_t)(v)

static volatile int64_t values[] = {
    0, 1, -1, 3, -3, 10, 0xffffffffLL, 0x100000000LL, -0x100000000LL, 0x7fffffffffffffffLL,
    -0x7fffffffffffffffLL - 1, 1234567890123LL, -987654321987LL, 0x123456789abcdefLL};
enum { COUNT = sizeof values / sizeof values[0] };

/* Decimal through repeated 64-bit division. */
static void print_decimal(int64_t v) {
    char digits[24];
    int n = 0;
    uint64_t magnitude = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
    do {
        digits[n++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (v < 0) putchar('-');
    while (n) putchar(digits[--n]);
}

int main(void) {
    for (int i = 0; i < COUNT; ++i) {
        int64_t a = values[i];
        uint64_t ua = (uint64_t)a;
        print_decimal(a);
        printf(": ");
        for (int j = 0; j < COUNT; j += 2) {
            int64_t b = values[j];
            uint64_t ub = (uint64_t)b;
            printf("%08x%08x %08x%08x %08x%08x", HALVES(ua + ub), HALVES(ua - ub), HALVES(ua * ub));
            if (b != 0 && !(a == INT64_MIN && b == -1)) printf(" %08x%08x %08x%08x", HALVES(a / b), HALVES(a % b));
            if (ub != 0) printf(" %08x%08x %08x%08x", HALVES(ua / ub), HALVES(ua % ub));
            printf(" %d%d%d%d\n", a < b, ua < ub, a == b, a >= b);
        }
        for (unsigned s = 0; s < 64; s += 7)
            printf("  <<%u %08x%08x >>%u %08x%08x %08x%08x\n", s, HALVES(ua << s), s, HALVES(a >> s), HALVES(ua >> s));
    }
    volatile int32_t small = -5;
    volatile uint32_t big = 0xfffffff0u;
    int64_t widened = small;
    uint64_t uwidened = big;
    int64_t product = (int64_t)small * big;
    printf("%08x%08x %08x%08x %08x%08x\n", HALVES(widened), HALVES(uwidened), HALVES(product));
    print_decimal(INT64_MIN);
    putchar('\n');
    return 0;
}
