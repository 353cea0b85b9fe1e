/* Prints the sum of the decimal digits of each argument. */
#include <stdio.h>
#include <stdlib.h>

int digit_sum(unsigned n) {
  int sum = 0;
  while (n != 0) {
    sum += n % 10;
    n /= 10;
  }
  return sum;
}

int main(int argc, char* argv[]) {
  int i;
  for (i = 1; i < argc; ++i) {
    printf("%s: %d\n", argv[i], digit_sum(atoi(argv[i])));
  }
  return 0;
}
