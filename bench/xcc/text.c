/* A string and ctype loop: makes LENGTH characters (at most 4096) of
   pseudo-random text (letters of both cases, digits, blanks, full stops,
   new lines), then scans it REPS times with isalpha, isdigit and toupper,
   counting words, vowels, capitals and digits and adding up the upper-cased
   letters and the digits' values.

     xcrun text.xc LENGTH REPS */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#define TEXT_MAX 4096

static char text[TEXT_MAX];

int main(int argc, char **argv) {
    int length = argc > 1 ? atoi(argv[1]) : 0;
    int reps = argc > 2 ? atoi(argv[2]) : 0;
    if (length > TEXT_MAX) length = TEXT_MAX;
    unsigned seed = 12345;
    for (int i = 0; i < length; i++) {
        seed = seed * 1103515245u + 12345u;
        unsigned r = (seed >> 16) & 63;
        char c;
        if (r < 26) c = (char)('a' + r);
        else if (r < 36) c = (char)('A' + (r - 26) * 2);
        else if (r < 44) c = (char)('0' + (r - 36));
        else if (r < 56) c = ' ';
        else if (r < 60) c = '.';
        else c = '\n';
        text[i] = c;
    }
    unsigned words = 0, vowels = 0, capitals = 0, digits = 0, sum = 0;
    for (int rep = 0; rep < reps; rep++) {
        int in_word = 0;
        for (int i = 0; i < length; i++) {
            int c = text[i];
            if (isalpha(c)) {
                if (!in_word) words++;
                in_word = 1;
                int u = toupper(c);
                if (u == 'A' || u == 'E' || u == 'I' || u == 'O' || u == 'U') vowels++;
                if (u == c) capitals++;
                sum += (unsigned)u;
            } else {
                in_word = 0;
                if (isdigit(c)) {
                    digits++;
                    sum += (unsigned)(c - '0');
                }
            }
        }
    }
    printf("text %d %d: %u words, %u vowels, %u capitals, %u digits, sum %u\n", length, reps, words,
           vowels, capitals, digits, sum);
    return 0;
}
