/* The debug adapter's C program for the locals of outer frames, run by
   dap.test.mjs: main calls twice, which keeps a sum on the C stack while it
   calls the variadic sum and then pick with a char, an int and a long, so that
   each caller's frame lies under what it pushed for the call; then twice(n, n)
   for n from 0 to 999. It exits with 0 when the results are right, 1 otherwise. */
#include <stdarg.h>

static char pick(char c, int i, long l)
{
    char r;

    r = c + (char)i + (char)l;
    return r;
}

static int sum(int count, ...)
{
    int s = 0;
    va_list ap;

    va_start(ap, count);
    while (count-- > 0) {
        s += va_arg(ap, int);
    }
    va_end(ap);
    return s;
}

static int twice(int a, int b)
{
    int t = a + b;

    return t + sum(2, a, b) + pick(1, t, 3L);
}

int main(void)
{
    int x = 5;
    int y;
    int n;

    y = twice(x, 7) + 2 * twice(1, x);
    /* Long enough for the history to hold many snapshots. */
    for (n = 0; n < 1000; ++n) {
        twice(n, n);
    }
    return y == 40 + 2 * 22 ? 0 : 1;
}
