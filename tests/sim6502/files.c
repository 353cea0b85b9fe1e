/* Writes the file argv[1] with "w", adds a line with "a", and reads it back
   twice, with fgets and with fread, comparing it with what was written. Then
   tries to open each further argument for reading, and prints its first line
   or that it cannot. The status is 0 when the file read back as written. */
#include <stdio.h>
#include <string.h>

#define LINES 3
#define LONGEST_NAME 200

static char line[LONGEST_NAME + 20];
static char expected[(LINES + 1) * sizeof line];
static char whole[sizeof expected];

/* The text of line n (from 1) of the file `name`. */
static const char* lineOf(int n, const char* name) {
  static char text[sizeof line];

  if (n > LINES) return "appended\n";
  sprintf(text, "line %d of %s\n", n, name);
  return text;
}

static int writeFile(const char* name) {
  FILE* f;
  int n;

  f = fopen(name, "w");
  if (f == NULL) return 0;
  for (n = 1; n <= LINES; ++n) fputs(lineOf(n, name), f);
  if (fclose(f) != 0) return 0;
  f = fopen(name, "a");
  if (f == NULL) return 0;
  fputs(lineOf(LINES + 1, name), f);
  return fclose(f) == 0;
}

/* The number of lines that read back as written, by fgets; -1 when more
   came than were written. */
static int readLines(const char* name) {
  FILE* f;
  int n = 0;

  f = fopen(name, "r");
  if (f == NULL) return 0;
  while (fgets(line, sizeof line, f) != NULL) {
    if (++n > LINES + 1 || strcmp(line, lineOf(n, name)) != 0) {
      n = -1;
      break;
    }
  }
  if (n >= 0 && !feof(f)) n = -1;
  fclose(f);
  return n;
}

/* Whether fread gives the whole file as written, and nothing after it. */
static int readWhole(const char* name) {
  FILE* f;
  size_t got;
  int n;

  expected[0] = '\0';
  for (n = 1; n <= LINES + 1; ++n) strcat(expected, lineOf(n, name));
  f = fopen(name, "rb");
  if (f == NULL) return 0;
  got = fread(whole, 1, sizeof whole, f);
  fclose(f);
  return got == strlen(expected) && memcmp(whole, expected, got) == 0;
}

int main(int argc, char** argv) {
  FILE* f;
  int lines;
  int whole;
  int i;

  if (argc < 2 || strlen(argv[1]) > LONGEST_NAME) {
    fputs("usage: files NAME [OTHER...], NAME at most 200 characters\n", stderr);
    return 2;
  }
  if (!writeFile(argv[1])) {
    printf("%s: cannot write\n", argv[1]);
    return 1;
  }
  lines = readLines(argv[1]);
  whole = readWhole(argv[1]);
  printf("%s: %d lines by fgets, %s by fread\n", argv[1], lines, whole ? "same" : "different");
  for (i = 2; i < argc; ++i) {
    f = fopen(argv[i], "r");
    if (f == NULL) {
      printf("%s: cannot open\n", argv[i]);
      continue;
    }
    if (fgets(line, sizeof line, f) == NULL) strcpy(line, "(empty)\n");
    fclose(f);
    printf("%s: %s", argv[i], line);
  }
  return lines == LINES + 1 && whole ? 0 : 1;
}
