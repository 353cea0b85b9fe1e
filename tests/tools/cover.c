/* The tools tests' C program: lines, branches and calls whose counts are known.
   square runs 10 times; the loop body 10 times; the if's body never. Exits 0. */
static int total;

int square(int x) {
  int y = x * x;
  return y;
}

int main(void) {
  int i;
  for (i = 0; i < 10; ++i) {
    total += square(i);
  }
  if (total == 0) {
    total = -1;
  }
  return total == 285 ? 0 : 1;
}
