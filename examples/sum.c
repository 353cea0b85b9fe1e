/* Prints the sum of its arguments; fails on one that is not a number. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char* argv[]) {
  long sum = 0;
  int i;
  for (i = 1; i < argc; ++i) {
    char* end;
    long n = strtol(argv[i], &end, 10);
    if (*end != '\0') {
      fprintf(stderr, "sum: not a number: %s\n", argv[i]);
      return 1;
    }
    printf("%s%ld", i > 1 ? " + " : "", n);
    sum += n;
  }
  printf(" = %ld\n", sum);
  return 0;
}
