/* Structs by value: as arguments, as results, in assignments, nested and
   with arrays inside; the callee's copy is its own. */
#include <stdint.h>
#include <stdio.h>

struct Small {
    int16_t a;
    int8_t b;
};

struct Pair {
    int32_t x, y;
};

struct Big {
    char name[10];
    struct Pair corners[2];
    int64_t weight;
    uint8_t flags;
};

static struct Pair make_pair(int32_t x, int32_t y) {
    struct Pair p = {x, y};
    return p;
}

/* a and b are the callee's own copies, so changing a leaves the caller's argument alone. */
static struct Pair add(struct Pair a, struct Pair b) {
    a.x += b.x;
    a.y += b.y;
    return a;
}

/* Division truncates toward zero: -301 becomes -150 and then -75 over the two calls. */
static struct Small shrink(struct Small s) {
    s.a = (int16_t)(s.a / 2);
    s.b = (int8_t)(s.b - 1);
    return s;
}

/* Works on a copy: it shifts corners[1] by (by, -by), sets weight to weight*by+1, subtracts 32
   from the first name byte (ASCII lowercase to uppercase) and sets flag bit 7. */
static struct Big grow(struct Big big, int32_t by) {
    big.corners[1] = add(big.corners[1], make_pair(by, -by));
    big.weight = big.weight * by + 1;
    big.name[0] = (char)(big.name[0] - 32);
    big.flags |= 0x80;
    return big;
}

static int32_t area(const struct Big *big) {
    struct Pair d = {big->corners[1].x - big->corners[0].x, big->corners[1].y - big->corners[0].y};
    return d.x * d.y;
}

/* Takes the struct by value; area gets the address of that local copy. */
static void show(const char *label, struct Big b) {
    printf("%s: %s (%d,%d)-(%d,%d) %x%08x %x area %d\n", label, b.name, b.corners[0].x, b.corners[0].y,
           b.corners[1].x, b.corners[1].y, (unsigned)((uint64_t)b.weight >> 32), (unsigned)b.weight, b.flags,
           area(&b));
}

int main(void) {
    struct Pair p = add(make_pair(3, 4), make_pair(-10, 20));
    printf("%d %d\n", p.x, p.y);
    struct Pair q = p;
    q.x = 99;
    printf("%d %d %d\n", p.x, q.x, q.y);

    struct Small s = {-301, -128};
    /* s was passed by value, so it still prints -301 -128 after both calls. */
    struct Small t = shrink(shrink(s));
    printf("%d %d -> %d %d\n", s.a, s.b, t.a, t.b);

    struct Big big = {"box", {{1, 2}, {5, 7}}, 0x100000001LL, 3};
    /* With by = 1000, corners[1] becomes (1005, -993), weight becomes 0x3e8000003e9, flags becomes
       0x83 and the area is 1004 * -995. */
    struct Big bigger = grow(big, 1000);
    /* big is unchanged by grow, so its area is still (5-1)*(7-2) = 20. */
    show("big", big);
    show("bigger", bigger);
    struct Big copies[3];
    for (int i = 0; i < 3; ++i) copies[i] = grow(bigger, i + 2);
    /* Struct assignment copies the embedded arrays too. */
    copies[1] = copies[2];
    show("copy", copies[1]);

    struct Pair line[4];
    for (int i = 0; i < 4; ++i) line[i] = make_pair(i, i * i);
    struct Pair sum = {0, 0};
    /* The running sum reaches (0+1+2+3, 0+1+4+9) = (6, 14). */
    for (int i = 0; i < 4; ++i) sum = add(sum, line[i]);
    printf("sum %d %d\n", sum.x, sum.y);
    /* Members of a returned struct can be read directly: 9 + 4 = 13. */
    printf("%d\n", add(line[3], line[2]).y);
    return 0;
}
