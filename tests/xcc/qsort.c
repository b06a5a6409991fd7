/* qsort and bsearch with the program's compare callbacks, on ints, on
   structs by two keys and on strings; and a sort of its own that takes its
   comparison as a function pointer. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* name holds up to seven characters plus the terminator. */
struct Person {
    char name[8];
    int16_t age;
    int32_t id;
};

static int compare_ints(const void *a, const void *b) {
    int32_t x = *(const int32_t *)a, y = *(const int32_t *)b;
    /* (x > y) - (x < y) gives -1, 0 or 1 and avoids x - y, which can overflow for int32 extremes. */
    return (x > y) - (x < y);
}

/* Swapping the arguments reverses the order, so a sort that uses it runs from largest to smallest. */
static int compare_descending(const void *a, const void *b) { return compare_ints(b, a); }

/* By age, then by name: the result never depends on qsort's order of work. */
static int compare_people(const void *a, const void *b) {
    const struct Person *p = a, *q = b;
    /* Ages are int16_t promoted to int, so the difference cannot overflow. */
    if (p->age != q->age) return p->age - q->age;
    return strcmp(p->name, q->name);
}

static int compare_strings(const void *a, const void *b) {
    return strcmp(*(const char *const *)a, *(const char *const *)b);
}

/* Moves each value left past every larger neighbour; a strict > 0 leaves equal values in their
   order, and a count of 0 or 1 does nothing. */
static void insertion_sort(int32_t *values, int count, int (*compare)(const void *, const void *)) {
    for (int i = 1; i < count; ++i) {
        int32_t v = values[i];
        int j = i - 1;
        /* j >= 0 is tested first so values[-1] is never read. */
        while (j >= 0 && compare(&values[j], &v) > 0) {
            values[j + 1] = values[j];
            --j;
        }
        values[j + 1] = v;
    }
}

static void print_ints(const int32_t *values, int count) {
    for (int i = 0; i < count; ++i) printf("%d ", values[i]);
    printf("\n");
}

int main(void) {
    int32_t values[24];
    uint32_t state = 12345;
    for (int i = 0; i < 24; ++i) {
        /* A linear congruential step that wraps modulo 2^32; state >> 16 is at most 65535, so each
           value falls in -500..499. */
        state = state * 1103515245u + 12345u;
        values[i] = (int32_t)(state >> 16) % 1000 - 500;
    }
    int32_t copy[24];
    /* The copy is taken before qsort so both sorts start from the same input. */
    memcpy(copy, values, sizeof values);
    qsort(values, 24, sizeof values[0], compare_ints);
    print_ints(values, 24);
    insertion_sort(copy, 24, compare_descending);
    print_ints(copy, 24);

    for (int i = 0; i < 24; i += 5) {
        int32_t key = values[i];
        /* Every key comes from the array, so it is found; with duplicates bsearch may return any
           equal element, which is why the check compares values rather than positions. */
        int32_t *found = bsearch(&key, values, 24, sizeof values[0], compare_ints);
        printf("%d:%d ", key, found ? found[0] == key : -1);
    }
    int32_t missing = 10000;
    /* 10000 lies outside -500..499, so bsearch returns null and this prints 1. */
    printf("%d\n", bsearch(&missing, values, 24, sizeof values[0], compare_ints) == 0);

    struct Person people[] = {{"dora", 31, 1}, {"abe", 45, 2}, {"carl", 31, 3}, {"bea", 19, 4},
                              {"ed", 45, 5},   {"flo", 31, 6}, {"al", 19, 7}};
    enum { PEOPLE = sizeof people / sizeof people[0] };
    /* Sorted by age, then by name: al, bea, carl, dora, flo, abe, ed. */
    qsort(people, PEOPLE, sizeof people[0], compare_people);
    for (int i = 0; i < PEOPLE; ++i) printf("%s/%d/%d ", people[i].name, people[i].age, people[i].id);
    printf("\n");

    const char *words[] = {"pear", "apple", "fig", "banana", "cherry", "apricot", "date"};
    /* The callback receives pointers to the array's char pointers, so compare_strings dereferences
       once before strcmp; the bsearch key is passed as &key for the same shape. */
    qsort(words, 7, sizeof words[0], compare_strings);
    for (int i = 0; i < 7; ++i) printf("%s ", words[i]);
    printf("\n");
    const char *key = "date";
    const char **hit = bsearch(&key, words, 7, sizeof words[0], compare_strings);
    /* After sorting, "date" sits at index 4. */
    printf("%s at %d\n", hit ? *hit : "none", hit ? (int)(hit - words) : -1);
    return 0;
}
