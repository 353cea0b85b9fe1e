/* A recursive Fibonacci for cc65's sim6502 target: a C program whose run is long
   enough to measure quarvel-run's traces. fib(N), N the argument (default 27),
   checked against a loop's; the exit status is 0 when they agree. */
#include <stdlib.h>

static unsigned fib(unsigned n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

int main(int argc, char* argv[]) {
  unsigned n = argc > 1 ? (unsigned)atoi(argv[1]) : 27;
  unsigned a = 0, b = 1, i;
  for (i = 0; i < n; ++i) {
    unsigned next = a + b;
    a = b;
    b = next;
  }
  return fib(n) == a ? 0 : 1;
}
