/* Integer matrix multiply: C = A B for N by N matrices (N at most 20),
   REPS times, the matrices filled afresh for each repetition. Prints a hash
   of every product.

     xcrun matmul.xc N REPS */
#include <stdio.h>
#include <stdlib.h>

#define MATRIX_MAX 20

static int a[MATRIX_MAX * MATRIX_MAX], b[MATRIX_MAX * MATRIX_MAX], c[MATRIX_MAX * MATRIX_MAX];

int main(int argc, char **argv) {
    int n = argc > 1 ? atoi(argv[1]) : 0;
    int reps = argc > 2 ? atoi(argv[2]) : 0;
    if (n > MATRIX_MAX) n = MATRIX_MAX;
    unsigned hash = 0;
    for (int rep = 0; rep < reps; rep++) {
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                a[i * n + j] = (i + j + rep) % 9 - 4;
                b[i * n + j] = (i * j + rep) % 7 - 3;
            }
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                int s = 0;
                for (int k = 0; k < n; k++) s += a[i * n + k] * b[k * n + j];
                c[i * n + j] = s;
            }
        for (int i = 0; i < n * n; i++) hash = hash * 31u + (unsigned)c[i];
    }
    printf("matmul %d %d: hash %u\n", n, reps, hash);
    return 0;
}
