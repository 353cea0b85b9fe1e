/* The debug adapter's C program, run by dap.test.mjs: main adds the squares of
   1 to 3 into the global total by the function square, prints "total 14" and
   exits with 0 when the sum is right, 1 otherwise. */
#include <stdio.h>

int total;

static int square(int n)
{
    int result;

    result = n * n;
    return result;
}

int main(void)
{
    int i;

    for (i = 1; i <= 3; ++i) {
        total += square(i);
    }
    printf("total %d\n", total);
    return total == 14 ? 0 : 1;
}
