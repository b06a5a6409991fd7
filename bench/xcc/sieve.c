/* Sieve of Eratosthenes: primes up to LIMIT (at most 4096), sieved REPS
   times, each time up to a limit a little lower so no pass repeats the one
   before. Prints the primes counted over all passes and the largest one.

     xcrun sieve.xc LIMIT REPS */
#include <stdio.h>
#include <stdlib.h>

#define SIEVE_MAX 4096

static char composite[SIEVE_MAX + 1];

int main(int argc, char **argv) {
    int limit = argc > 1 ? atoi(argv[1]) : 0;
    int reps = argc > 2 ? atoi(argv[2]) : 0;
    if (limit > SIEVE_MAX) limit = SIEVE_MAX;
    unsigned count = 0;
    int largest = 0;
    for (int rep = 0; rep < reps; rep++) {
        int n = limit - (rep & 15);
        for (int i = 0; i <= n; i++) composite[i] = 0;
        for (int i = 2; i * i <= n; i++)
            if (!composite[i])
                for (int j = i * i; j <= n; j += i) composite[j] = 1;
        for (int i = 2; i <= n; i++)
            if (!composite[i]) {
                count++;
                largest = i;
            }
    }
    printf("sieve %d %d: %u primes, largest %d\n", limit, reps, count, largest);
    return 0;
}
