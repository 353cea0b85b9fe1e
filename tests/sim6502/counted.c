/* Source lines with known counts, for coverage and profiles: the loop body runs
   10 times, the test in it is true 3 times of 10, and fib recurses (fib(7) makes
   41 calls). Returns 0 when each result is as expected. */
static unsigned char multiples;

unsigned fib(unsigned char n) {
  if (n < 2) return n;
  return fib(n - 1) + fib(n - 2);
}

int main(void) {
  unsigned char i;
  unsigned total = 0;
  for (i = 0; i < 10; ++i) {
    total += i;
    if (i % 4 == 0) ++multiples;
  }
  return fib(7) == 13 && total == 45 && multiples == 3 ? 0 : 1;
}
