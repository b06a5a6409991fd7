/* Pointer arithmetic: walking arrays forwards and backwards, differences,
   comparisons, pointers to pointers, two-dimensional arrays and pointers
   into structs. Nothing prints an address, only what it reaches. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

struct Point {
    int16_t x;
    int32_t y;
    char tag;
};

/* Row-major storage: element [r][c] sits at flat index r*5+c and holds r*10+c. */
static int32_t grid[4][5];
static struct Point points[6];
static const char *const words[] = {"zero", "one", "two", "three", 0};

/* Sums the half-open range [first, last); equal pointers give 0, and last must be reachable from
   first by stepping forward. */
static int32_t sum_between(const int32_t *first, const int32_t *last) {
    int32_t sum = 0;
    while (first != last) sum += *first++;
    return sum;
}

static void swap_pointers(int32_t **a, int32_t **b) {
    int32_t *t = *a;
    *a = *b;
    *b = t;
}

int main(void) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c) grid[r][c] = r * 10 + c;
    int32_t *flat = &grid[0][0];
    /* flat[7] is grid[1][2] = 12, flat+19 is grid[3][4] = 34, and the difference is index 17 minus
       index 9 = 8. */
    printf("%d %d %d\n", flat[7], *(flat + 19), (int)(&grid[3][2] - &grid[1][4]));
    /* Every row sums to 50r+10, so the whole grid gives 340 and row 1 gives 60. */
    printf("%d %d\n", sum_between(flat, flat + 20), sum_between(&grid[1][0], &grid[2][0]));
    int32_t *end = &grid[3][4];
    int32_t total = 0;
    /* Steps back three elements at a time from the last one: indices 19, 16, 13, 10, 7, 4, 1. */
    for (int32_t *p = end; p >= flat; p -= 3) total += *p;
    printf("backwards %d\n", total);

    /* row points to a whole row of 5, so row[1] is grid[3] and row - grid counts rows (2), not
       ints. */
    int32_t (*row)[5] = grid + 2;
    printf("row %d %d %d\n", (*row)[1], row[1][4], (int)(row - grid));

    for (int i = 0; i < 6; ++i) {
        points[i].x = (int16_t)(i * 3 - 7);
        points[i].y = i * i;
        points[i].tag = (char)('a' + i);
    }
    /* points[5] holds x = 5*3-7 = 8 and y = 25, and p - points is 5. */
    struct Point *p = points + 5;
    int32_t *py = &p->y;
    char *tag = &points[1].tag;
    printf("%d %d %c %d\n", p->x, *py, *tag, (int)(p - points));
    for (struct Point *q = points; q < points + 6; q += 2) printf("(%d,%d,%c)", q->x, q->y, q->tag);
    printf("\n");

    int32_t a = 1, b = 2;
    int32_t *pa = &a, *pb = &b;
    /* Only the pointers swap: pa now aims at b, so b becomes 102 while a stays 1, and *pb reads a. */
    swap_pointers(&pa, &pb);
    *pa += 100;
    printf("%d %d %d\n", a, b, *pb);

    const char *const *w = words;
    int letters = 0;
    /* The null entry ends the table; the strings add up to 4+3+3+5 = 15 letters. */
    while (*w) {
        const char *s = *w++;
        while (*s) ++s, ++letters;
    }
    /* words[3]+2 skips two characters of "three" and prints "ree"; *(words[2]+1) is 'w'. */
    printf("letters %d, %s %c\n", letters, words[3] + 2, *(words[2] + 1));

    unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t word;
    uint16_t half;
    /* memcpy reads bytes without needing alignment; the printed values depend on byte order,
       giving 8070605 and 403 on a little-endian target. */
    memcpy(&word, bytes + 4, sizeof word);
    memcpy(&half, bytes + 2, sizeof half);
    printf("%x %x\n", word, half);
    char text[] = "pointer";
    /* right starts on the last letter, not the terminator, and the swaps move inward until the
       ends meet, giving "retniop". */
    char *left = text, *right = text + 6;
    while (left < right) {
        char t = *left;
        *left++ = *right;
        *right-- = t;
    }
    printf("%s\n", text);
    return 0;
}
