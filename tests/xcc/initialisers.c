/* Initialisers: globals (with addresses of other globals, strings, nested
   aggregates, zero-initialised ones), designated initialisers, compound
   literals and static locals that keep their value between calls. */
#include <stdint.h>
#include <stdio.h>

/* Prints the values that initialisers give: globals holding addresses of other globals and into a
   string, designated and positional members mixed in arrays and nested structs, unnamed elements
   left zero, static locals keeping their value across calls, and compound literals passed by
   pointer and by value. Each line follows from the initialisers alone, so a member placed in the
   wrong slot or left unzeroed shows up in the output. */
struct Entry {
    const char *name;
    int16_t code;
    uint8_t size;
    int32_t values[3];
};

static int32_t counter = 41;
static int32_t *counter_address = &counter;
static const char greeting[] = "hello";
static const char *greeting_tail = greeting + 3;
static int32_t zeroes[12];
static struct Entry empty;
static int64_t wide = -0x123456789LL;
static uint8_t small_table[8] = {1, 2, 3};

/* Five entries: [3] sets index 3 and the next positional entry is index 4; indices 1 and 2 are all
   zero and print as "-" with zero fields. */
static struct Entry table[] = {
    {"first", 1, 4, {10, 20, 30}},
    [3] = {.name = "fourth", .values = {[2] = 7}, .code = -4},
    {.size = 9, {-1, -2}},  /* positional after a designator: the next field */
};

/* squares has its size given; months takes 12 elements from its highest designator [11], and the
   elements not named are null and print as "?". */
static const int32_t squares[10] = {[9] = 81, [2] = 4, [5] = 25, [1] = 1};
static const char *const months[] = {[11] = "dec", [0] = "jan", [5] = "jun"};

struct Line {
    struct { int16_t x, y; } from, to;
    const char *label;
};
static struct Line lines[2] = {{{1, 2}, {3, 4}, "a"}, {.to.y = -1, .label = "b", .from = {5, 6}}};

/* id is set to 100 once, not on each call, so a, b and c in main get 100, 101 and 102. */
static int next_id(void) {
    static int id = 100;
    return id++;
}

/* Returns the name given on the call before, so the three calls in main print "none x y". */
static const char *remember(const char *name) {
    static const char *last = "none";
    const char *previous = last;
    last = name;
    return previous;
}

static int32_t total(const int32_t *values, int count) {
    int32_t sum = 0;
    for (int i = 0; i < count; ++i) sum += values[i];
    return sum;
}

struct Pair { int32_t a, b; };
static int32_t product(struct Pair p) { return p.a * p.b; }

int main(void) {
    /* Increments counter through its address, so it prints 42. */
    ++*counter_address;
    printf("%d %s %s\n", counter, greeting, greeting_tail);
    int32_t z = 0;
    for (int i = 0; i < 12; ++i) z |= zeroes[i];
    printf("%d %d %d %d %d\n", z, empty.code, empty.name == 0, small_table[2], small_table[7]);
    printf("%08x%08x\n", (unsigned)((uint64_t)wide >> 32), (unsigned)wide);
    for (unsigned i = 0; i < sizeof table / sizeof table[0]; ++i)
        printf("%u: %s %d %u %d %d %d\n", i, table[i].name ? table[i].name : "-", table[i].code, table[i].size,
               table[i].values[0], table[i].values[1], table[i].values[2]);
    for (int i = 0; i < 10; ++i) printf("%d ", squares[i]);
    printf("\n");
    for (unsigned i = 0; i < sizeof months / sizeof months[0]; ++i) printf("%s ", months[i] ? months[i] : "?");
    printf("\n");
    for (int i = 0; i < 2; ++i)
        printf("%s (%d,%d)-(%d,%d)\n", lines[i].label, lines[i].from.x, lines[i].from.y, lines[i].to.x, lines[i].to.y);

    int a = next_id(), b = next_id(), c = next_id();
    printf("%d %d %d\n", a, b, c);
    printf("%s ", remember("x"));
    printf("%s ", remember("y"));
    printf("%s\n", remember("z"));

    printf("%d\n", total((int32_t[]){5, 6, 7, -8}, 4));
    printf("%d\n", product((struct Pair){.b = 7, .a = -6}));
    /* The literal starts as {0, 3, 0, 0, 9}; literal[0] becomes 12, so the line is "12 0 9". */
    int32_t *literal = (int32_t[5]){[4] = 9, [1] = 3};
    literal[0] = literal[1] + literal[4];
    printf("%d %d %d\n", literal[0], literal[2], literal[4]);
    struct Entry local = {.name = "local", .values = {1, 2}};
    struct Entry copy = local;
    copy.values[2] += 5;
    printf("%s %d %d %d\n", copy.name, copy.values[0], copy.values[1], copy.values[2]);
    /* The rest of the array after "ab" is zero-filled, so word[2] and word[7] both print 0. */
    char word[8] = "ab";
    printf("%d %d %s\n", word[2], word[7], word);
    return 0;
}
