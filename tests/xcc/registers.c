/* Register pressure and copies: values rotated and swapped through loops
   (copies that form cycles), more live values than registers across loops
   and calls, compares used as values, as counts and in selects, against
   zero and not, at every width. The inputs come from argc so that nothing
   folds away at compile time. (printf converts 4 bytes of a long long,
   so 64-bit values are printed in halves.) */
#include <stdint.h>
#include <stdio.h>

/* Seeded in main from argc; every next() call advances it, so each value depends on argc and on
   the order of calls. */
static unsigned seed;

/* A linear congruential step modulo 2^32; the low 8 bits, the weakest, are dropped. */
static unsigned next(void) {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
}

/* Fibonacci-like rotations: every iteration's copies form a cycle. */
static __attribute__((noinline)) void rotations(unsigned n) {
    /* Each iteration shifts a, b, c and d down one place and wraps the old a into d with i & 3
       added. */
    unsigned a = 1, b = 2, c = 3, d = 4;
    for (unsigned i = 0; i < n; ++i) {
        unsigned t = a;
        a = b;
        b = c;
        c = d;
        d = t + (i & 3);
    }
    /* x and y swap every iteration, and when i is a multiple of 3 the new x also gains i. */
    unsigned x = n, y = n * 3 + 1;
    for (unsigned i = 0; i < n; ++i) {
        unsigned t = x;
        x = y;
        y = t;
        if (i % 3 == 0) x += i;
    }
    printf("rotations %u %u %u %u %u %u\n", a, b, c, d, x, y);
}

static __attribute__((noinline)) int add3(int a, int b, int c) { return a + b * 2 + c * 3; }

/* Twenty sums live through one loop and a call in it. */
static __attribute__((noinline)) void pressure(int n) {
    int s[20];
    /* next() % 100 lies in 0..99, so each start value falls in -50..49. */
    for (int k = 0; k < 20; ++k) s[k] = (int)(next() % 100) - 50;
    int v0 = s[0], v1 = s[1], v2 = s[2], v3 = s[3], v4 = s[4], v5 = s[5], v6 = s[6], v7 = s[7];
    int v8 = s[8], v9 = s[9], v10 = s[10], v11 = s[11], v12 = s[12], v13 = s[13], v14 = s[14];
    int v15 = s[15], v16 = s[16], v17 = s[17], v18 = s[18], v19 = s[19];
    /* Every update reads a neighbour and v19 reads the freshly updated v0, so all twenty stay live
       for the whole loop. */
    for (int i = 0; i < n; ++i) {
        v0 += v1 ^ i;
        v1 += v2 - i;
        v2 += v3 * 3;
        v3 -= v4 >> 1;
        v4 += v5 | i;
        v5 ^= v6 + 7;
        v6 += v7 & 255;
        v7 -= v8;
        /* The call sits mid-loop, so every live value has to survive it. */
        v8 += add3(v9, v10, i);
        v9 ^= v10 << 2;
        /* % and / truncate toward zero, so negative sums give negative or zero results. */
        v10 += v11 % 7;
        v11 -= v12 / 3;
        v12 += v13;
        v13 ^= v14;
        v14 += v15 * i;
        v15 -= v16 + 1;
        v16 += v17 ^ 5;
        v17 += v18;
        v18 ^= v19 + i;
        v19 += v0 & 15;
    }
    printf("pressure %d %d %d %d %d %d %d %d %d %d\n", v0, v1, v2, v3, v4, v5, v6, v7, v8, v9);
    printf("pressure %d %d %d %d %d %d %d %d %d %d\n", v10, v11, v12, v13, v14, v15, v16, v17, v18, v19);
}

/* Expands to one counting function per element type; v[0] is read before the loop, so n must be at
   least 1, and y wraps to v[0] on the last element. For unsigned T, x < 0 is never true, so lt0
   stays 0. le0 and gt count down from 0 and print as %u wrapped values. le adds 2 for equal
   neighbours. smallest uses <= while biggest uses >. The last three values print with their upper
   32 bits split off by >> 32. */
#define COUNTS(T, name)                                                                         \
    static __attribute__((noinline)) void name(const T* v, int n) {                           \
        unsigned eq0 = 0, ne0 = 0, lt0 = 0, ge0 = 0, gt0 = 0, le0 = 0, lt = 0, le = 0, gt = 0; \
        T last_neg = 0, biggest = v[0], smallest = v[0];                                       \
        for (int i = 0; i < n; ++i) {                                                          \
            T x = v[i], y = v[(i + 1) % n];                                                    \
            eq0 += x == 0;                                                                     \
            ne0 += x != 0;                                                                     \
            lt0 += x < 0;                                                                      \
            ge0 += x >= 0;                                                                     \
            gt0 += x > 0;                                                                      \
            le0 -= x <= 0;                                                                     \
            lt += x < y;                                                                       \
            le += (x <= y) + (x == y);                                                         \
            gt -= x > y;                                                                       \
            last_neg = x < 0 ? x : last_neg;                                                   \
            biggest = x > biggest ? x : biggest;                                               \
            smallest = x <= smallest ? x : smallest;                                           \
        }                                                                                      \
        printf(#name " %u %u %u %u %u %u %u %u %u", eq0, ne0, lt0, ge0, gt0, le0, lt, le, gt);  \
        printf(" %d %d %u %u %d %d\n", (int)last_neg, (int)((int64_t)last_neg >> 32),          \
               (unsigned)biggest, (unsigned)((uint64_t)biggest >> 32), (int)smallest,          \
               (int)((int64_t)smallest >> 32));                                                \
    }
/* Seven widths and signednesses share the same loop body, so each is compared at its own type. */
COUNTS(int8_t, counts_i8)
COUNTS(uint8_t, counts_u8)
COUNTS(int16_t, counts_i16)
COUNTS(int32_t, counts_i32)
COUNTS(uint32_t, counts_u32)
COUNTS(int64_t, counts_i64)
COUNTS(uint64_t, counts_u64)

/* Conditions joined with &&, || and !, deciding branches, selects and
   counts, and two compares added together. */
static __attribute__((noinline)) void logic(const int* v, const uint8_t* c, int n) {
    unsigned vowels = 0, both = 0, either = 0, neither = 0, pairs = 0, branches = 0;
    int pick = 0, limited = 0;
    for (int i = 0; i < n; ++i) {
        int x = v[i], y = v[(i + 3) % n];
        /* Clearing bit 5 maps ASCII lowercase letters to uppercase, so vowels are counted
           case-insensitively. */
        unsigned u = c[i] & ~32u;
        vowels += u == 'A' || u == 'E' || u == 'I' || u == 'O' || u == 'U';
        both += x > 0 && y > 0;
        /* either counts down, so it ends as the negated count, wrapped as unsigned. */
        either -= x < -2 || y >= 3;
        neither += !(x == y || x == -y);
        pairs += (x < y) + (c[i] > 'm');
        /* && binds tighter than ||, so y == 0 alone selects x + y; otherwise pick keeps its
           previous value. */
        pick = (x > 1 && c[i] != 'q') || y == 0 ? x + y : pick;
        /* Adds x when x is in 0..3, otherwise subtracts 1. */
        limited = x >= 0 && x <= 3 ? limited + x : limited - 1;
        if ((x & 1) && !(y & 2)) branches += 2;
        /* Nonletters always add 3, and so does 'e' paired with a negative x. */
        if (c[i] < 'a' || c[i] > 'z' || (x < 0 && c[i] == 'e')) branches += 3;
    }
    printf("logic %u %u %u %u %u %u %d %d\n", vowels, both, either, neither, pairs, branches, pick, limited);
}

/* Loops whose exits are at the top, the bottom and the middle. */
static __attribute__((noinline)) void shapes(unsigned n) {
    unsigned top = 0, bottom = 0, middle = 0;
    /* Sums the multiples of 3 below n; with argc 1, n is 101 and the total is 3*(0+…+33) = 1683. */
    for (unsigned i = 0; i < n; i += 3) top += i;
    unsigned j = n;
    /* The body runs before the test, so j goes from n down to n/2+1; with n = 101 that is 51..101,
       which sums to 3876. */
    do bottom += j; while (--j > n / 2);
    /* The exit is in the middle: the break follows the k*k addition but comes before the xor. */
    for (unsigned k = 0;; ++k) {
        middle += k * k;
        if (middle > n * 10) break;
        middle ^= k;
    }
    printf("shapes %u %u %u\n", top, bottom, middle);
}

int main(int argc, char** argv) {
    (void)argv;
    /* Multiplying argc by a large odd constant makes every later value depend on the command line. */
    seed = (unsigned)argc * 2654435761u;
    rotations(37 + (unsigned)argc);
    pressure(40 + argc);
    int64_t values[40];
    /* Values lie in -4..4; every seventh gains 0x1000000000, a multiple of 2^32, so the narrower
       casts below and the low 32-bit halves keep only the small value. */
    for (int i = 0; i < 40; ++i) values[i] = (int64_t)(next() % 9) - 4 + (i % 7 == 0 ? 0x1000000000LL : 0);
    int8_t v8[40];
    uint8_t u8[40];
    int16_t v16[40];
    int32_t v32[40];
    uint32_t u32[40];
    uint64_t u64[40];
    for (int i = 0; i < 40; ++i) {
        v8[i] = (int8_t)values[i];
        /* The product is truncated to 8 bits, so -4*37 = -148 becomes 108. */
        u8[i] = (uint8_t)(values[i] * 37);
        v16[i] = (int16_t)(values[i] * 1000);
        /* At most ±400000, which fits int32. */
        v32[i] = (int32_t)values[i] * 100000;
        u32[i] = (uint32_t)v32[i];
        /* Negative values turn into large unsigned ones, so unsigned compares see them as biggest. */
        u64[i] = (uint64_t)values[i];
    }
    counts_i8(v8, 40);
    counts_u8(u8, 40);
    counts_i16(v16, 40);
    counts_i32(v32, 40);
    counts_u32(u32, 40);
    counts_i64(values, 40);
    counts_u64(u64, 40);
    shapes(100 + (unsigned)argc);
    int small[40];
    uint8_t letters[40];
    for (int i = 0; i < 40; ++i) {
        /* Conversion to int drops the 2^32-multiple offset. */
        small[i] = (int)values[i];
        /* next() % 20 indexes the twenty characters before the literal's terminator. */
        letters[i] = (uint8_t)("aeiouxyzAEIOUqmnQ{@`"[next() % 20]);
    }
    logic(small, letters, 40);
    return 0;
}
