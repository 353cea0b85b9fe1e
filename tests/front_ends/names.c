/* Names that every front end resolves alike: the C function sum_to, its source
   lines, and (in names.s) the scoped label inner::done. */
extern void helper(void);

unsigned sum_to(unsigned n)
{
    unsigned total = 0;
    while (n > 0) {
        total += n--;
    }
    return total;
}

int main(void)
{
    helper();
    return sum_to(100) == 5050 ? 0 : 1;
}
