/* printf's conversions, flags, widths and precisions on ints, unsigned
   values, characters and strings (sprintf and the return values too).
   Integers only up to 32 bits: the client's printf formats 4 bytes. */
#include <limits.h>
#include <stdio.h>

static volatile int ints[] = {0, 1, -1, 42, -42, 1000000, INT_MAX, INT_MIN};

int main(void) {
    for (unsigned i = 0; i < sizeof ints / sizeof ints[0]; ++i) {
        int v = ints[i];
        printf("[%d][%i][%u][%x][%X][%o]\n", v, v, (unsigned)v, (unsigned)v, (unsigned)v, (unsigned)v);
        printf("[%5d][%-5d|][%05d][%+d][% d][%.3d][%8.4d]\n", v, v, v, v, v, v, v);
        printf("[%#x][%#o][%-#10X|][%*d][%-*d|][%.*d]\n", (unsigned)v, (unsigned)v, (unsigned)v, 7, v, 6, v, 4, v);
    }
    printf("[%hd][%hu][%hhd][%hhu]\n", 70000, 70000, 300, 300);
    printf("[%c][%3c][%-3c|][%c]\n", 'a', 'b', 'c', 65);
    const char *s = "string";
    printf("[%s][%10s][%-10s|][%.3s][%8.2s][%*.*s]\n", s, s, s, s, s, 5, 4, s);
    printf("[%%][100%%]\n");
    char buffer[80];
    int n = sprintf(buffer, "%d-%s-%x", 255, "ff", 255);
    printf("%s %d\n", buffer, n);
    n = printf("%s\n", "counted");
    printf("%d\n", n);
    n = sprintf(buffer, "%s", "");
    printf("[%s] %d\n", buffer, n);
    return 0;
}
