/* Copies standard input to standard output with a to z made upper case, and
   tells standard error how many bytes and lines (newlines) it read. argv[1]
   says how it reads: "getchar" a byte a call, anything else fread in blocks. */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

static unsigned long bytes;
static unsigned long lines;

static void put(int c) {
  ++bytes;
  if (c == '\n') ++lines;
  putchar(islower(c) ? toupper(c) : c);
}

int main(int argc, char** argv) {
  static unsigned char block[100];
  size_t got;
  size_t i;
  int c;

  if (argc > 1 && strcmp(argv[1], "getchar") == 0) {
    while ((c = getchar()) != EOF) put(c);
  } else {
    while ((got = fread(block, 1, sizeof block, stdin)) > 0) {
      for (i = 0; i < got; ++i) put(block[i]);
    }
  }
  fprintf(stderr, "%lu bytes, %lu lines\n", bytes, lines);
  return ferror(stdin) ? 1 : 0;
}
