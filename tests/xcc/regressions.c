/* Wrong code xcc once produced, each reduced from a csmith program, kept so
 * that it stays fixed. */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

/* A result that the register allocator spilled was read back from the
 * frame after the epilogue had given the frame up. */
int spilled_flag;
int spilled_result(signed char h) {
    unsigned j = 0;
    int k = 0;
    long long l = 0;
    for (; 0; 1) {
        if (h) {
            if (spilled_flag) continue;
            return 0;
        }
        for (; 0; k++) {
            --j;
            l |= 0;
        }
    }
    return h;
}

/* Comparisons of addresses that fold to constants only at run time. */
static int32_t table[3][4];
static char bytes[3];
int constant_compares(void) {
    int same = &bytes[1] != (char *)&bytes[0];
    long distance = &table[2][1] - &table[1][3];
    return same * 100 + (int)distance;
}

/* A loop whose values are defined in a block that LLVM lays out after
 * their use: selected in layout order, they were not known yet. */
int sum_of(int n, ...) {
    va_list ap;
    va_start(ap, n);
    int s = 0;
    for (int i = 0; i < n; i++) s += va_arg(ap, int);
    va_end(ap);
    return s;
}

int main(void) {
    printf("spilled result %d\n", spilled_result(2));
    printf("constant compares %d\n", constant_compares());
    printf("sum of %d %d\n", sum_of(4, 1, 2, 3, 4), sum_of(7, 1, 2, 3, 4, 5, 6, 7));
    return 0;
}
