/* The heap (malloc, calloc, realloc, free) holding a linked list and a
   growing array; then exit() from deep inside calls, whose status is the
   program's. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Builds a linked list of squares with push, reverses it to ascending order, prints and frees it;
   then grows an int array by doubling it with realloc, checks that calloc zeroes its block, and
   ends through exit(3) from five calls deep, so "leaving with 3" is the last line and 3 the exit
   status. */
struct Node {
    int32_t value;
    struct Node *next;
};

static struct Node *push(struct Node *head, int32_t value) {
    struct Node *node = malloc(sizeof *node);
    if (!node) return head;
    node->value = value;
    node->next = head;
    return node;
}

/* Reverses in place by moving each node onto the front of done; an empty list gives null. Pushing
   1 to 100 leaves 100 first, so after reversing the loop prints 1 4 9 ... 100 and sum 385. */
static struct Node *reverse(struct Node *head) {
    struct Node *done = 0;
    while (head) {
        struct Node *next = head->next;
        head->next = done;
        done = head;
        head = next;
    }
    return done;
}

/* Recurses down to depth 0 and exits there; a negative depth returns at once, and the printf after
   the call runs only if exit returned. */
static void leave(int depth, int status) {
    if (depth < 0) return;
    if (depth == 0) {
        printf("leaving with %d\n", status);
        exit(status);
    }
    leave(depth - 1, status);
    printf("not reached\n");
}

int main(void) {
    struct Node *list = 0;
    for (int32_t i = 1; i <= 10; ++i) list = push(list, i * i);
    list = reverse(list);
    int32_t sum = 0;
    for (struct Node *n = list; n; n = n->next) printf("%d ", n->value), sum += n->value;
    printf("sum %d\n", sum);
    while (list) {
        struct Node *next = list->next;
        free(list);
        list = next;
    }

    int32_t *grow = 0;
    int capacity = 0;
    for (int i = 0; i < 50; ++i) {
        if (i == capacity) {
            /* Capacity goes 4, 8, 16, 32, 64, so it is 64 after i = 49, and grow[49] is 147. */
            capacity = capacity ? capacity * 2 : 4;
            grow = realloc(grow, capacity * sizeof *grow);
            if (!grow) return 1;
        }
        grow[i] = i * 3;
    }
    printf("capacity %d last %d\n", capacity, grow[49]);
    free(grow);

    char *zeroed = calloc(16, 1);
    int all_zero = 1;
    for (int i = 0; i < 16; ++i) all_zero &= zeroed[i] == 0;
    strcpy(zeroed, "heap text");
    printf("%d %s\n", all_zero, zeroed);
    free(zeroed);
    leave(5, 3);
    printf("not reached either\n");
    return 0;
}
