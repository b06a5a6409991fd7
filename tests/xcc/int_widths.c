/* Integer arithmetic at every width, signed and unsigned: wrap-around,
   division and remainder of negative values, shifts, conversions between
   widths and comparisons across signedness. The operands come from a
   volatile table so that the optimiser cannot fold the work away. */
#include <stdint.h>
#include <stdio.h>

static volatile int32_t operands[] = {0, 1, -1, 7, -7, 100, -128, 127, 255, 256, -32768, 32767,
                                      65535, 2147483647, -2147483647 - 1, 123456789, -98765};
enum { COUNT = sizeof operands / sizeof operands[0] };

static void bytes(int32_t a, int32_t b) {
    int8_t sa = (int8_t)a, sb = (int8_t)b;
    uint8_t ua = (uint8_t)a, ub = (uint8_t)b;
    int8_t sum = (int8_t)(sa + sb), product = (int8_t)(sa * sb);
    uint8_t usum = (uint8_t)(ua + ub), uproduct = (uint8_t)(ua * ub);
    printf("8: %d %d %u %u", sum, product, usum, uproduct);
    if (sb != 0 && !(sa == -128 && sb == -1)) printf(" %d %d", sa / sb, sa % sb);
    if (ub != 0) printf(" %u %u", ua / ub, ua % ub);
    printf(" %d %d\n", sa < sb, ua < ub);
}

static void shorts(int32_t a, int32_t b) {
    int16_t sa = (int16_t)a, sb = (int16_t)b;
    uint16_t ua = (uint16_t)a, ub = (uint16_t)b;
    int16_t difference = (int16_t)(sa - sb);
    uint16_t udifference = (uint16_t)(ua - ub);
    printf("16: %d %u %d %u", difference, udifference, (int16_t)(sa * 3), (uint16_t)(ua * 3u));
    if (sb != 0) printf(" %d %d", sa / sb, sa % sb);
    if (ub != 0) printf(" %u %u", ua / ub, ua % ub);
    printf(" %d %d %d\n", sa >> 3, ua >> 3, (int16_t)(uint16_t)(ua << 5));
}

static void words(int32_t a, int32_t b) {
    uint32_t ua = (uint32_t)a, ub = (uint32_t)b;
    printf("32: %u %u %u", ua + ub, ua - ub, ua * ub);
    if (b != 0 && !(a == INT32_MIN && b == -1)) printf(" %d %d", a / b, a % b);
    if (ub != 0) printf(" %u %u", ua / ub, ua % ub);
    unsigned shift = ub & 31;
    printf(" %d %u %u", a >> shift, ua >> shift, ua << shift);
    printf(" %d %d %d\n", a < b, ua < ub, a == b);
}

/* Widening and narrowing: sign and zero extension from each width. */
static void conversions(int32_t a) {
    int8_t s8 = (int8_t)a;
    uint8_t u8 = (uint8_t)a;
    int16_t s16 = (int16_t)a;
    uint16_t u16 = (uint16_t)a;
    int64_t wide = s16;
    uint64_t uwide = u16;
    printf("conv %d: %d %u %d %u %d %u %x %x\n", a, s8, u8, s16, u16, (int32_t)wide, (uint32_t)uwide,
           (uint32_t)(int32_t)s8, (uint32_t)(wide >> 32));
}

int main(void) {
    for (int i = 0; i < COUNT; ++i) {
        conversions(operands[i]);
        for (int j = 0; j < COUNT; j += 3) {
            bytes(operands[i], operands[j]);
            shorts(operands[i], operands[j]);
            words(operands[i], operands[j]);
        }
    }
    /* Division rounds toward zero; the remainder takes the dividend's sign. */
    volatile int32_t n = -7, d = 2;
    printf("%d %d %d %d\n", n / d, n % d, -n / -d, -n % -d);
    return 0;
}
