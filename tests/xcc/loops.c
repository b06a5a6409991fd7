/* Loops of every shape (for, while, do-while, break, continue, nested)
   over small classic algorithms; main's result is the exit status. */
#include <stdint.h>
#include <stdio.h>

/* Starts all zero as a static array; the sieve sets an entry to 1 once it is known to be a
   multiple of a smaller prime, so a zero entry at index 2 or above means prime. */
static uint8_t composite[400];

/* Euclid's algorithm: gcd(1071, 462) goes 1071%462=147, 462%147=21, 147%21=0 and returns 21;
   gcd(0, 9) swaps in one step and returns 9. */
static uint32_t gcd(uint32_t a, uint32_t b) {
    while (b) {
        uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

/* The do-while counts at least one step, so n=1 gives 3 (1→4→2→1); n must be at least 1, since 0
   halves to 0 forever. */
static int collatz_steps(uint32_t n) {
    int steps = 0;
    do {
        n = (n & 1) ? 3 * n + 1 : n / 2;
        ++steps;
    } while (n != 1);
    return steps;
}

int main(void) {
    int primes = 0, last = 0;
    for (int i = 2; i < 400; ++i) {
        if (composite[i]) continue;
        ++primes;
        last = i;
        /* Marking starts at i*i because smaller multiples of i were already marked by smaller
           primes. */
        for (int j = i * i; j < 400; j += i) composite[j] = 1;
    }
    printf("primes %d last %d\n", primes, last);

    int longest = 0, longest_at = 0;
    for (uint32_t n = 2; n < 60; ++n) {
        int steps = collatz_steps(n);
        /* Strict > keeps the first n that reaches the longest run. */
        if (steps > longest) longest = steps, longest_at = (int)n;
    }
    printf("collatz %d at %d\n", longest, longest_at);
    printf("gcd %u %u %u\n", gcd(1071, 462), gcd(17, 5), gcd(0, 9));

    int16_t data[12] = {9, -3, 7, 7, 0, -12, 5, 100, -1, 3, 3, 8};
    /* Each bubble pass carries the largest unsorted value to the end, so the inner bound shrinks
       by pass, and a pass with no swap ends the sort early. */
    for (int pass = 0; pass < 12; ++pass) {
        int swapped = 0;
        for (int i = 0; i + 1 < 12 - pass; ++i) {
            if (data[i] <= data[i + 1]) continue;
            int16_t t = data[i];
            data[i] = data[i + 1];
            data[i + 1] = t;
            swapped = 1;
        }
        if (!swapped) break;
    }
    for (int i = 0; i < 12; ++i) printf("%d ", data[i]);
    printf("\n");

    int triples = 0;
    for (int a = 1; a < 30; ++a)
        for (int b = a; b < 30; ++b)
            for (int c = b; c < 40; ++c) {
                /* c rises from b; the first c with c*c at least a*a+b*b either matches (3,4 → 5
                   counts) or overshoots, and both cases stop the search. */
                if (a * a + b * b > c * c) continue;
                if (a * a + b * b == c * c) ++triples;
                break;
            }
    printf("triples %d\n", triples);

    uint32_t x = 0x12345678u;
    /* x &= x - 1 clears the lowest set bit, so the loop runs once per set bit. */
    int bits = 0;
    while (x) x &= x - 1, ++bits;
    unsigned reversed = 0, v = 0xf00d;
    /* Each step moves v's lowest bit onto the low end of reversed, mirroring the low 16 bits of v. */
    for (int i = 0; i < 16; ++i, v >>= 1) reversed = (reversed << 1) | (v & 1);
    printf("bits %d reversed %x\n", bits, reversed);
    /* 78 primes lie below 400, so the exit status is 78 % 50 + 20 = 48. */
    return primes % 50 + 20;
}
