/* Recursion (direct, mutual, with results in memory) and function
   pointers: in tables, as arguments and as results. */
#include <stdint.h>
#include <stdio.h>

/* fib(10) = 55 and fib(17) = 1597; the number of calls grows exponentially with n. */
static int32_t fib(int32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

/* ackermann(2,3) = 9 and ackermann(3,3) = 61; the nested call runs first, so recursion depth grows
   with the result. */
static int32_t ackermann(int32_t m, int32_t n) {
    if (m == 0) return n + 1;
    if (n == 0) return ackermann(m - 1, 1);
    return ackermann(m - 1, ackermann(m, n - 1));
}

/* Needed because is_even calls is_odd before its definition; each call peels off one, so is_odd(7)
   alternates through 7 calls down to is_even(0). */
static int is_odd(uint32_t n);
static int is_even(uint32_t n) { return n == 0 ? 1 : is_odd(n - 1); }
static int is_odd(uint32_t n) { return n == 0 ? 0 : is_even(n - 1); }

/* Moves n-1 discs onto via, one disc onto to, then n-1 onto it, so moves ends at 2^n - 1 (63 for
   6); log keeps only the first 15 moves so 30 characters plus the terminator fit log[32]. */
static void hanoi(int n, char from, char to, char via, int *moves, char *log, int *length) {
    if (n == 0) return;
    hanoi(n - 1, from, via, to, moves, log, length);
    ++*moves;
    if (*length < 30) {
        log[(*length)++] = from;
        log[(*length)++] = to;
    }
    hanoi(n - 1, via, to, from, moves, log, length);
}

/* Sum of the digits, added on the way back up. */
static int64_t digits(int64_t v) {
    /* 987654321987 has digit sum 69; the division recurses first and each frame adds its last
       digit on return. */
    if (v < 10) return v;
    int64_t rest = digits(v / 10);
    return rest + v % 10;
}

typedef int32_t (*Binary)(int32_t, int32_t);
static int32_t add(int32_t a, int32_t b) { return a + b; }
static int32_t sub(int32_t a, int32_t b) { return a - b; }
static int32_t mul(int32_t a, int32_t b) { return a * b; }
static int32_t max(int32_t a, int32_t b) { return a > b ? a : b; }

/* names and operations are parallel: names[i] labels operations[i], with '^' labelling max. */
static const Binary operations[] = {add, sub, mul, max};
static const char names[] = "+-*^";

/* Left fold: start is combined with each value in turn, and a count of 0 returns start unchanged. */
static int32_t fold(Binary f, const int32_t *values, int count, int32_t start) {
    for (int i = 0; i < count; ++i) start = f(start, values[i]);
    return start;
}

/* Returns a null pointer for any character not in names, so callers must check before calling the
   result. */
static Binary pick(char name) {
    for (int i = 0; i < 4; ++i)
        if (names[i] == name) return operations[i];
    return 0;
}

/* visit receives its own Visitor, which lets each callback accumulate into total. */
struct Visitor {
    void (*visit)(struct Visitor *self, int32_t value);
    int32_t total;
};

/* value & 1 is 1 for odd values in two's complement, negative ones included; here 3, 5 and 7
   count, so the total is 3. */
static void count_odd(struct Visitor *self, int32_t value) { self->total += value & 1; }
static void add_squares(struct Visitor *self, int32_t value) { self->total += value * value; }

static void walk(struct Visitor *visitor, const int32_t *values, int count) {
    for (int i = 0; i < count; ++i) visitor->visit(visitor, values[i]);
}

int main(void) {
    printf("fib %d %d %d\n", fib(1), fib(10), fib(17));
    printf("ackermann %d %d\n", ackermann(2, 3), ackermann(3, 3));
    printf("odd %d %d %d\n", is_odd(7), is_odd(100), is_even(77));
    int moves = 0, length = 0;
    char log[32];
    hanoi(6, 'A', 'C', 'B', &moves, log, &length);
    log[length] = 0;
    printf("hanoi %d %s\n", moves, log);
    printf("digits %d\n", (int)digits(987654321987LL));

    const int32_t values[] = {3, -8, 12, 5, 0, 7};
    /* Multiplication starts from 1; with values 3,-8,12,5,0,7 the results are 19, -19, 0 (the zero
       element) and 12. */
    for (int i = 0; i < 4; ++i) printf("%c %d\n", names[i], fold(operations[i], values, 6, i == 2 ? 1 : 0));
    Binary f = pick('*');
    printf("%d %d\n", f(6, 7), pick('-')(1, 10));
    printf("%d\n", pick('?') == 0);

    struct Visitor odd = {count_odd, 0}, squares = {add_squares, 0};
    walk(&odd, values, 6);
    walk(&squares, values, 6);
    /* Squares total 9+64+144+25+0+49 = 291. */
    printf("visitors %d %d\n", odd.total, squares.total);
    return 0;
}
