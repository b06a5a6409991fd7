/* The C library's string functions and conversions, and the command line:
   argv[1] onwards as text. Comparisons print only the sign of their result,
   which is all C promises. */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Reduces any comparison result to -1, 0 or 1, since only its sign is defined. */
static int sign(int v) { return (v > 0) - (v < 0); }

int main(int argc, char **argv) {
    printf("argc %d\n", argc);
    for (int i = 1; i < argc; ++i) printf("argv[%d] '%s' %u %d\n", i, argv[i], (unsigned)strlen(argv[i]), atoi(argv[i]));
    /* C guarantees argv[argc] is a null pointer, so this prints 1. */
    printf("%d\n", argv[argc] == 0);

    char buffer[64];
    strcpy(buffer, "alpha");
    strcat(buffer, "-beta");
    /* strncat appends at most 6 characters and then a terminator, giving "alpha-beta-gamma",
       length 16. */
    strncat(buffer, "-gamma-delta", 6);
    printf("%s %u\n", buffer, (unsigned)strlen(buffer));
    printf("%d %d %d %d\n", sign(strcmp("abc", "abd")), sign(strcmp("b", "abc")), sign(strcmp("same", "same")),
           sign(strncmp("prefix-one", "prefix-two", 7)));
    /* strchr finds the first 'b' ("beta-gamma") and strrchr the last 'a', leaving just "a". */
    printf("%s|%s|%d\n", strchr(buffer, 'b'), strrchr(buffer, 'a'), strchr(buffer, 'z') == 0);
    printf("%s|%d\n", strstr(buffer, "gam"), strstr(buffer, "delta") == 0);
    /* strspn stops at 'x' after 5 characters; strcspn stops at the comma after "hello", also 5. */
    printf("%u %u\n", (unsigned)strspn("aabbcxyz", "abc"), (unsigned)strcspn("hello, world", " ,"));
    printf("%s\n", strpbrk("key=value;", "=;"));

    char copy[16];
    memset(copy, 'x', sizeof copy);
    strncpy(copy, "abc", 6);  /* pads with zeroes up to 6 */
    /* Only the first 6 bytes are written, so copy[6] and everything after it keep the 'x' fill. */
    printf("%d %d %d %c\n", copy[3], copy[5], copy[6] == 'x', copy[15]);

    char overlap[] = "0123456789";
    /* memmove copes with overlapping ranges: this gives "0101234589", and the next call turns it
       into "1234534589". */
    memmove(overlap + 2, overlap, 6);
    printf("%s\n", overlap);
    memmove(overlap, overlap + 3, 5);
    printf("%s\n", overlap);
    unsigned char a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 9, 0};
    /* The arrays first differ at index 2 (3 < 9), so the full compare is negative and the two-byte
       compare is 0. */
    printf("%d %d\n", sign(memcmp(a, b, 4)), sign(memcmp(a, b, 2)));
    memcpy(b, a, 3);
    /* After the copy, b is {1,2,3,0}; memchr finds 3 at offset 2. */
    printf("%d %d %d\n", b[2], b[3], (int)((unsigned char *)memchr(a, 3, 4) - a));

    char line[] = "one, two,,three ,four";
    int count = 0;
    /* strtok writes terminators into line, so it must be a writable array; runs of delimiters are
       skipped, so ",," yields no empty token and the count is 4. */
    for (char *token = strtok(line, ", "); token; token = strtok(0, ", ")) printf("[%s]", token), ++count;
    printf(" %d\n", count);

    char *end = 0;
    /* Base 16 accepts a sign and a 0x prefix and stops at 'Z', giving -31 with end pointing at
       "Z". */
    long hex = strtol("  -0x1fZ", &end, 16);
    /* "777" in base 8 is 511, atoi stops at the first letter to give -42, and 4000000000 fits a
       32-bit unsigned. */
    printf("%d '%s' %d %d %u\n", (int)hex, end, (int)strtol("777", 0, 8), atoi("  -42abc"),
           (unsigned)strtoul("4000000000", 0, 10));
    char upper[16];
    const char *mixed = "MiXeD 42!";
    int i = 0;
    /* The cast to unsigned char keeps toupper's argument in its valid range for bytes above 127. */
    for (; mixed[i]; ++i) upper[i] = (char)toupper((unsigned char)mixed[i]);
    upper[i] = 0;
    printf("%s %d %d %d %d\n", upper, isdigit('7') != 0, isalpha('7') != 0, isspace('\t') != 0, tolower('Q'));
    /* Writes "n:-12:ff" and returns its length, 8. */
    int written = sprintf(buffer, "%s:%d:%x", "n", -12, 255u);
    printf("%s %d\n", buffer, written);
    return 0;
}
