/* Unions (one object read as another type) and bit fields, signed and
   unsigned: wrap-around on assignment, sign extension on reading,
   neighbouring fields left alone. */
#include <stdint.h>
#include <stdio.h>

union Word {
    uint32_t whole;
    uint16_t halves[2];
    uint8_t bytes[4];
    int8_t signed_bytes[4];
    float real;
};

union Wide {
    uint64_t whole;
    uint32_t halves[2];
    double real;
};

struct Fields {
    unsigned low : 3;
    signed middle : 5;
    unsigned flag : 1;
    int rest : 12;
    uint8_t after;
    unsigned wide : 20;
    signed narrow : 2;
};

/* Read through volatile, so each value is loaded at run time and every bit-field conversion in the
   loop works on a loaded value rather than a known constant. */
static volatile int32_t inputs[] = {0, 1, 3, 7, 8, 15, 16, 31, -1, -16, -17, 4095, 2048, -2049, 1000000};
enum { COUNT = sizeof inputs / sizeof inputs[0] };

static void show(const struct Fields *f) {
    printf("low %u middle %d flag %u rest %d after %u wide %u narrow %d\n", f->low, f->middle, f->flag,
           f->rest, f->after, f->wide, f->narrow);
}

int main(void) {
    union Word w;
    w.whole = 0x80ff1234u;
    printf("%x %x %x %x %d %d\n", w.halves[0], w.halves[1], w.bytes[0], w.bytes[3], w.signed_bytes[3],
           w.signed_bytes[2]);
    w.bytes[1] = 0xab;
    printf("%x\n", w.whole);
    w.real = -2.5f;
    printf("float bits %x\n", w.whole);

    union Wide d;
    d.real = 1.0;
    printf("double bits %08x %08x\n", d.halves[1], d.halves[0]);
    d.whole = 0x4009000000000000ull;
    printf("%.3f\n", d.real);

    struct Fields f = {0};
    /* Set once and never assigned in the loop, so seeing 200 printed each time shows that writes
       to the neighbouring fields leave it alone. */
    f.after = 200;
    for (int i = 0; i < COUNT; ++i) {
        int32_t v = inputs[i];
        /* Unsigned fields keep the value modulo their width: low holds v mod 8, so 15 gives 7 and
           16 gives 0. */
        f.low = (unsigned)v;
        f.middle = v;
        f.flag = (unsigned)v;
        f.rest = v;
        f.wide = (unsigned)v;
        f.narrow = v;
        printf("%d: ", v);
        show(&f);
    }
    f.middle = -16;
    f.middle -= 1;  /* wraps to 15 in five bits */
    f.low += 7;
    f.rest++;
    show(&f);
    struct Fields g = f;
    /* wide promotes to int, so the sum is computed in full and then cut to 20 bits on store:
       1000000 * 3 + 1 = 3000001, which leaves 902849. */
    g.wide = g.wide * 3 + 1;
    g.narrow = -2;
    show(&g);
    return 0;
}
