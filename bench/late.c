/* The debugger benchmark's C program: main adds up work(100) in a loop without end,
   so that a stop late in its run finds main's frame entered long before. */
static unsigned int work(unsigned int n)
{
    unsigned int i;
    unsigned int s = 0;

    for (i = 0; i < n; ++i) {
        s += i;
    }
    return s;
}

int main(void)
{
    unsigned long r;
    unsigned int total = 0;

    for (r = 0; r != 0xFFFFFFFFul; ++r) {
        total += work(100);
    }
    return total;
}
