/* The loop of bench_vm's BM_sum_loop in C: the sum of (i * i) mod 7 for i
   below N, in 32-bit unsigned arithmetic as the hand-written loop
   (sum_loop.xcs) does it.

     xcrun sum_loop.xc N */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    unsigned n = argc > 1 ? (unsigned)atoi(argv[1]) : 0;
    unsigned sum = 0;
    for (unsigned i = 0; i < n; i++) sum += (i * i) % 7;
    printf("sum_loop %u: %u\n", n, sum);
    return 0;
}
