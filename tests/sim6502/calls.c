/* C functions for quarvel-run --call, each called alone after the startup code:
   ints, chars, negative values, pointers, cdecl, and data the runtime sets up. */
#include <stdlib.h>

static const int primes[] = {2, 3, 5, 7, 11, 13, 17, 19};
int counter = 40;
char greeting[] = "hello";
extern int _argc; /* the runtime's __argc, which its startup code fills in */

int sq(int x) { return x * x; }
int add(int a, int b) { return a + b; }
int add3(int a, int b, int c) { return a + b + c; }
unsigned char bump(unsigned char c) { return c + 1; }
signed char negate(signed char c) { return -c; }
int mix(unsigned char a, int b, unsigned char c) { return a * 100 + b - c; }
int __cdecl__ sub(int a, int b) { return a - b; }
int pick(unsigned char c, int i) { return c * 2 + i; }
int lastc(int i, unsigned char c) { return c * 2 + i; }
int onlyc(unsigned char c) { return c * 2; }
int __cdecl__ firstc(unsigned char c, int i) { return c * 2 + i; }
unsigned umax(unsigned a, unsigned b) { return a > b ? a : b; }
int sum(const int* p, unsigned char n) {
  int s = 0;
  while (n--) s += *p++;
  return s;
}
int prime(unsigned char i) { return primes[i]; }
int next(void) { return ++counter; }
int letters(const char* s) {
  int n = 0;
  while (*s++) ++n;
  return n;
}
int arguments(void) { return _argc; }
/* 1 when malloc has a heap: its bounds are set by a constructor of the startup code. */
int heap(void) {
  char* p = malloc(100);
  free(p);
  return p != 0;
}
int main(int argc, char* argv[]) { return sq(argc) + add(1, 2) + next() + (argv[0] != 0); }
