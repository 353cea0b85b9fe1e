/* The debug adapter's C program of every C type, run by dap.test.mjs: main has
   the parameters argc and argv and a local of each type, counts 1000 squares by sq
   into the global outer, then prints sum_to(300), 45150, which does not fit a
   signed int. It exits with 0 when its arguments and results are right. */
#include <stdio.h>

struct point {
    int x;
    unsigned char tag;
    long big;
};

unsigned int outer;
int counter = 3;
char letter = 'A';
struct point origin = {4, 5, 6};
int table[4] = {1, 2, 3, 4};

unsigned int sum_to(unsigned int n)
{
    unsigned int total = 0;

    while (n > 0) {
        total += n--;
    }
    return total;
}

static int sq(int v)
{
    int r = v * v;

    return r;
}

int main(int argc, char **argv)
{
    unsigned char n = 1;
    signed char s = -3;
    char c = 'A';
    short sh = -300;
    int total = 1225;
    unsigned int u = 60000U;
    long l = -100000L;
    unsigned long ul = 70000UL;
    struct point p;
    struct point *pp = &p;
    int arr[3];
    char *text = "hi";
    int i;

    p.x = 7;
    p.tag = 8;
    p.big = -9;
    arr[0] = 10;
    arr[1] = 11;
    arr[2] = 12;
    for (i = 0; i < 1000; ++i) {
        outer = outer + (sq(i % 100) >= 0);
    }
    printf("%u\n", sum_to(300));
    return argc == 2 && argv[1][0] == 'x' && outer == 1000 && pp->x + n + s + c + sh + total +
                                                                 (int)(u + l + ul) + arr[1] +
                                                                 *text != 0
               ? 0
               : 1;
}
