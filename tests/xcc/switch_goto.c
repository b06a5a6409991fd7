/* switch: a dense one (a jump table), a sparse one (compares), fall
   through, default, and switch on a char; goto: loops, leaving nested
   loops, a small state machine. */
#include <stdint.h>
#include <stdio.h>

/* 12 has no case, so it falls to default along with negatives and values above 13. */
static const char *dense(int v) {
    switch (v) {
    case 0: return "zero";
    case 1: return "one";
    case 2: return "two";
    case 3: return "three";
    case 4: return "four";
    case 5: return "five";
    case 6: return "six";
    case 7: return "seven";
    case 8: return "eight";
    case 9: return "nine";
    case 10: return "ten";
    case 11: return "eleven";
    case 13: return "thirteen";
    default: return "other";
    }
}

/* There is no default; unmatched values leave the switch and return 0. The cases are spread across
   the whole int32 range. */
static int sparse(int32_t v) {
    switch (v) {
    case -100000: return 1;
    case -5: return 2;
    case 0: return 3;
    case 17: return 4;
    case 1000: return 5;
    case 65536: return 6;
    case 2147483647: return 7;
    case -2147483647 - 1: return 8;
    }
    return 0;
}

/* Reduced to 0..7: 0 gives 111, 1 gives 110, 2 gives 100, 5 and 6 give -1, and 3, 4 and 7 give
   1000; v = 8 wraps to case 0. */
static int fall_through(int v) {
    int r = 0;
    switch (v & 7) {
    case 0: r += 1; /* fall through */
    case 1: r += 10; /* fall through */
    case 2: r += 100; break;
    case 5:
    case 6: r = -1; break;
    default: r = 1000;
    }
    return r;
}

/* case -1 matches only where char is signed, where '\xff' converts to -1 and gives '!'; with
   unsigned char it is 255 and falls to default. */
static int classify(char c) {
    switch (c) {
    case 'a': case 'e': case 'i': case 'o': case 'u': return 'V';
    case ' ': return '_';
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': return '#';
    case -1: return '!';
    default: return '.';
    }
}

/* -4, 1, 18 and 999 match no case, so the probes print 120304005678. */
static volatile int32_t probes[] = {-100000, -5, -4, 0, 1, 17, 18, 999, 1000, 65536, 2147483647, -2147483647 - 1};

int main(void) {
    for (int v = -2; v < 16; ++v) printf("%s ", dense(v));
    printf("\n");
    for (unsigned i = 0; i < sizeof probes / sizeof probes[0]; ++i) printf("%d", sparse(probes[i]));
    printf("\n");
    for (int v = 0; v < 9; ++v) printf("%d ", fall_through(v));
    printf("\n");
    const char *text = "a quick 42 brown fox\xff";
    /* The loop stops at the terminator, so '\xff' is the last character classified. */
    for (const char *c = text; *c; ++c) putchar(classify(*c));
    printf("\n");

    /* goto as a loop */
    int n = 0, sum = 0;
/* The goto loop adds the squares of 0..9, giving 285. */
again:
    sum += n * n;
    if (++n < 10) goto again;
    printf("sum %d\n", sum);

    /* goto out of nested loops */
    int found_i = -1, found_j = -1;
    /* Row-first search finds 7*13 = 91 first; if no pair matched, control would fall through to
       the label with both values still -1. */
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j)
            if (i * j == 91) {
                found_i = i;
                found_j = j;
                goto found;
            }
found:
    printf("found %d %d\n", found_i, found_j);

    /* a state machine: counts the words and numbers of a line */
    const char *p = "  12 apples and 7 pears cost 340  ";
    int words = 0, numbers = 0;
/* start skips spaces and ends the scan at the terminator; a digit enters in_number, anything else
   counts a word and enters in_word. */
start:
    if (!*p) goto done;
    if (*p == ' ') { ++p; goto start; }
    if (*p >= '0' && *p <= '9') { ++numbers; goto in_number; }
    ++words;
in_word:
    ++p;
    /* The terminator also ends a word, and start then jumps to done. */
    if (*p && *p != ' ') goto in_word;
    goto start;
in_number:
    ++p;
    /* Any non-digit ends a number, so a letter directly after digits would begin a new word; the
       line gives 4 words and 3 numbers. */
    if (*p >= '0' && *p <= '9') goto in_number;
    goto start;
done:
    printf("words %d numbers %d\n", words, numbers);
    return 0;
}
