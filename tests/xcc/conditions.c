/* Conditions decided on more than once, and loops whose exit and way round
 * both jump: the code tests a condition for each use, and leaves a test out
 * where the flags already hold its result, so the registers it reads must
 * be the same ones, on every way in. */
#include <stdio.h>

static unsigned char marks[64], other[64];
static int values[64];

static void fill(unsigned seed) {
    for (int i = 0; i < 64; i++) {
        seed = seed * 1103515245u + 12345u;
        marks[i] = (seed >> 16) % 3 == 0;
        other[i] = (seed >> 20) % 5 == 1;
        values[i] = (int)((seed >> 8) % 201) - 100;
    }
}

/* Two uses of one condition: a count and a select, as a sieve counts. */
static void count_and_last(int n, unsigned *count, int *last) {
    unsigned c = 0;
    int l = -1;
    for (int i = 0; i < n; i++)
        if (!marks[i]) {
            c++;
            l = i;
        }
    *count = c;
    *last = l;
}

/* The same test of two different bytes, one after the other: the second
 * byte may come into the register the first was tested in. */
static unsigned two_arrays(int n) {
    unsigned a = 0, b = 0;
    int last_a = -1, last_b = -1;
    for (int i = 0; i < n; i++) {
        unsigned char x = marks[i];
        if (!x) {
            a++;
            last_a = i;
        }
        unsigned char y = other[i];
        if (!y) {
            b += 3;
            last_b = i;
        }
    }
    return a * 1000003u + b * 101u + (unsigned)(last_a * 64 + last_b);
}

/* A compare of a value, the value changed, the same compare again. */
static int changed_between(int n, int limit) {
    int below = 0;
    for (int i = 0; i < n; i++) {
        int v = values[i];
        below += v < limit;
        v += 37;
        below += (v < limit) * 2;
        v -= 80;
        below += (v < limit) * 4;
    }
    return below;
}

/* Where two ways meet, having tested different things. */
static int meeting(int n) {
    int total = 0;
    for (int i = 0; i < n; i++) {
        int v = values[i], w = values[(i * 7 + 3) & 63];
        int pick = marks[i] ? v : w;
        if (pick < 0) total += 1;
        if (v < 0) total += 10;
        if (pick < 0) total += 100;
        if (w < 0) total += 1000;
    }
    return total;
}

/* An && decided by either of two tests, then a select on the second: the
 * flags after the && hold the second test only if the first passed. */
static int both_then_one(int n) {
    int x = 0, y = 0, z = 0;
    for (int i = 0; i + 2 < n; i++) {
        int a = values[i], b = values[i + 1], c = values[i + 2];
        x = a < b && b < c ? x + a : x - 1;
        y = b < c ? y + c : y;
        z = a > c || b > c ? z + 1 : z + b;
        y = b > c ? y ^ 3 : y;
    }
    return x * 7 + y * 3 + z;
}

/* A loop entered after testing what its first select tests again: on the
 * way round the flags hold the loop's own test. */
static int entered_tested(int n) {
    int v = values[n & 63], w = values[(n + 5) & 63], s = 0;
    if (v < w) {
        do {
            s += v < w ? 3 : 1;
            v += values[s & 63] + 20;
        } while (s < n);
    }
    return s * 1000 + v;
}

/* Selects on signed and unsigned compares of the same two registers. */
static unsigned signs(int n) {
    unsigned h = 0;
    for (int i = 0; i + 1 < n; i++) {
        int a = values[i], b = values[i + 1];
        int lo = a < b ? a : b;
        unsigned ulo = (unsigned)a < (unsigned)b ? (unsigned)a : (unsigned)b;
        int hi = a < b ? b : a;
        h = h * 31u + (unsigned)lo * 7u + ulo + (unsigned)hi;
    }
    return h;
}

/* Floats decided twice. */
static double floats(int n) {
    double s = 0, m = -1000;
    for (int i = 0; i < n; i++) {
        double x = values[i] * 0.5;
        if (x > 3.0) s += x;
        if (x > 3.0) m = x;
        if (x <= -2.5) s -= 1.0;
    }
    return s + m;
}

/* A switch between two tests of one condition. */
static int around_switch(int n) {
    int r = 0;
    for (int i = 0; i < n; i++) {
        int v = values[i];
        int neg = v < 0;
        switch ((unsigned)v % 6) {
        case 0: r += 1; break;
        case 1: r += 3; break;
        case 2: r ^= 5; break;
        case 3: r -= 2; break;
        case 4: r += v; break;
        default: r *= 3; break;
        }
        if (neg) r += 11;
        r &= 0xffff;
    }
    return r;
}

/* Loops whose exit is not the code that follows: an inner loop going back
 * to an outer one's head, a do-while, loops left by break. */
static unsigned nested(int n) {
    unsigned s = 0;
    for (int rep = 0; rep < n; rep++) {
        int m = rep % 9 + 1;
        for (int i = 0; i < m; i++) s += marks[i] + (unsigned)i;
        if (rep & 1) continue;
        int j = rep;
        do {
            s = s * 3u + (unsigned)j;
            j -= 4;
        } while (j > 0);
        for (int k = 0;; k++) {
            if (k >= 64 || other[k]) break;
            s += (unsigned)k;
        }
    }
    return s;
}

int main(void) {
    for (unsigned seed = 1; seed <= 4; seed++) {
        fill(seed * 7919u);
        for (int n = 0; n <= 64; n += 21) {
            unsigned count;
            int last;
            count_and_last(n, &count, &last);
            printf("seed %u n %d: count %u last %d two %u changed %d meeting %d signs %u "
                   "both %d entered %d floats %.2f switch %d nested %u\n",
                   seed, n, count, last, two_arrays(n), changed_between(n, (int)seed * 9 - 20),
                   meeting(n), signs(n), both_then_one(n), entered_tested(n + 40), floats(n),
                   around_switch(n), nested(n));
        }
    }
    return 0;
}
