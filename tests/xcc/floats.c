/* float and double: arithmetic, comparisons, conversions to and from
   integers, in loops and through functions. The VM's float arithmetic is
   its own and truncates where IEEE arithmetic rounds: a multiply keeps
   only the top bits of each operand (about 12 of a float's, 27 of a
   double's), a divide about 10 and 22 bits of the quotient. So the
   products here have short operands, everything is printed with %.3f, and
   no result lies near a rounding boundary of three decimals: both sides
   print the same digits. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>

static volatile double inputs[] = {0.0, 1.0, -1.0, 0.5, 2.25, -3.75, 100.125, 1e6, -12345.5, 0.1};
enum { COUNT = sizeof inputs / sizeof inputs[0] };

static double polynomial(double x) { return ((2.0 * x - 3.0) * x + 0.5) * x - 7.25; }

static float average(const float *values, int count) {
    float sum = 0;
    for (int i = 0; i < count; ++i) sum += values[i];
    return sum / (float)count;
}

struct Vector { double x, y, z; };
static struct Vector scale(struct Vector v, double by) {
    v.x *= by;
    v.y *= by;
    v.z *= by;
    return v;
}
static double dot(struct Vector a, struct Vector b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

int main(void) {
    for (int i = 0; i < COUNT; ++i) {
        double x = inputs[i];
        printf("%.3f: %.3f %.3f %.3f %d %d %d", x, x + 1.5, x * 2.0 - 3.0, x / 5.0, (int)x, x < 1.0, x == 0.5);
        /* Large results would show differences in their last bits. */
        if (fabs(x) < 1000) printf(" %.3f", polynomial(x));
        printf("\n");
    }
    /* Conversions: toward zero, from and to every integer width. */
    volatile double big = 3000000000.75, negative = -2.75;
    printf("%u %d %d %d\n", (uint32_t)big, (int32_t)negative, (int16_t)(negative * 1000), (int8_t)(negative * 10));
    int64_t wide = (int64_t)(big + big);
    printf("%08x%08x\n", (unsigned)((uint64_t)wide >> 32), (unsigned)wide);
    volatile int32_t n = -7;
    volatile uint32_t u = 4000000000u;
    printf("%.3f %.3f %.3f\n", (double)n / 2, (double)u, (double)(float)n);

    float values[8];
    for (int i = 0; i < 8; ++i) values[i] = (float)i * 0.75f - 1.0f;
    printf("%.3f %.3f\n", average(values, 8), values[7]);
    float f = 1.0f;
    for (int i = 0; i < 20; ++i) f += 0.25f * (float)i - 0.125f;
    printf("%.3f %.3f\n", f, f / 4.0f);

    double third = 1.0 / 3.0, sum = 0;
    for (int i = 0; i < 30; ++i) sum += third;
    printf("%.3f %.3f %d\n", third, sum, sum > 9.5);
    printf("%.3f %.3f %.3f %.3f\n", sqrt(2.0), fabs(-4.5), floor(-2.5), ceil(2.25));

    struct Vector v = {1.5, -2.0, 0.25};
    struct Vector w = scale(v, 4.0);
    printf("%.3f %.3f %.3f %.3f\n", w.x, w.y, w.z, dot(v, w));
    double smallest = inputs[0];
    for (int i = 1; i < COUNT; ++i)
        if (inputs[i] < smallest) smallest = inputs[i];
    printf("%.3f\n", smallest);
    return 0;
}
