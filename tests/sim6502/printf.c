/* printf's conversions, each on a line of its own: the format, a bar, what it
   printed, a bar. int is 16 bits here and long 32.

   The cases are those cc65's printf prints as C has them. Left out: a precision
   on an integer (ignored), zeros with a sign or a # prefix (they go ahead of
   it, "00-42"), zeros with - (they pad on the right), %#x of 0 ("0x0"), %.0s
   (taken as no precision), a negative * width (taken as a large one), %o of
   0x8000 and up (widened as a signed int) and %#o of 0 (which leaves a byte on
   the 6502 stack and returns to nowhere). */
#include <limits.h>
#include <stdio.h>

struct intCase {
  const char* format;
  int value;
};

struct unsignedCase {
  const char* format;
  unsigned value;
};

struct longCase {
  const char* format;
  long value;
};

struct unsignedLongCase {
  const char* format;
  unsigned long value;
};

struct stringCase {
  const char* format;
  const char* value;
};

/* A case a line. */
/* clang-format off */
static const struct intCase ints[] = {
    {"%d", 0},
    {"%d", 42},
    {"%d", -42},
    {"%d", INT_MAX},
    {"%d", INT_MIN},
    {"%i", -7},
    {"%i", 1000},
    {"%c", 'A'},
    {"%c", '0'},
    {"%%", 0},
    {"%5d", 42},
    {"%-5d", 42},
    {"%05d", 42},
    {"%2d", 12345},
    {"%+d", 42},
    {"%+d", -42},
    {"%+d", 0},
    {"%+5d", 42},
    {"%-+5d", 42},
    {"% d", 42},
    {"% d", -42},
    {"% 5d", 42},
    {"%+ d", 42},
    {"%3c", 'A'},
    {"%-3c", 'A'},
    {"%hd", -1},
    {"[%d,%d]", 1},
};

static const struct unsignedCase unsigneds[] = {
    {"%u", 0},
    {"%u", 40000u},
    {"%u", UINT_MAX},
    {"%7u", 65535u},
    {"%hu", 65535u},
    {"%o", 8},
    {"%o", 077777},
    {"%#o", 8},
    {"%x", 0},
    {"%x", 0xbeef},
    {"%X", 0xbeef},
    {"%x", UINT_MAX},
    {"%#x", 255},
    {"%#X", 255},
    {"%08X", 0xabc},
    {"%-8x", 0xabc},
};

static const struct longCase longs[] = {
    {"%ld", 0L},
    {"%ld", 100000L},
    {"%ld", -100000L},
    {"%ld", LONG_MAX},
    {"%ld", LONG_MIN},
    {"%li", -65536L},
    {"%12ld", -123456789L},
    {"%-12ld", 123456789L},
    {"%+ld", 65536L},
    {"% ld", 65536L},
};

static const struct unsignedLongCase unsignedLongs[] = {
    {"%lu", ULONG_MAX},
    {"%lu", 65536UL},
    {"%lx", 0xdeadbeefUL},
    {"%lX", 0xdeadbeefUL},
    {"%lo", 017777777777UL},
    {"%lo", ULONG_MAX},
    {"%#lx", 0x10000UL},
};

static const struct stringCase strings[] = {
    {"%s", "hello"},
    {"%s", ""},
    {"%8s", "hello"},
    {"%-8s", "hello"},
    {"%.3s", "hello"},
    {"%8.3s", "hello"},
    {"%-8.3s", "hello"},
    {"%.10s", "hello"},
    {"%2s", "hello"},
};
/* clang-format on */

#define COUNT(table) (sizeof table / sizeof table[0])

int main(void) {
  unsigned i;
  int count;

  /* The 2 is one argument more than most formats use: printf leaves it. */
  for (i = 0; i < COUNT(ints); ++i) {
    printf("%s|", ints[i].format);
    printf(ints[i].format, ints[i].value, 2);
    puts("|");
  }
  for (i = 0; i < COUNT(unsigneds); ++i) {
    printf("%s|", unsigneds[i].format);
    printf(unsigneds[i].format, unsigneds[i].value);
    puts("|");
  }
  for (i = 0; i < COUNT(longs); ++i) {
    printf("%s|", longs[i].format);
    printf(longs[i].format, longs[i].value);
    puts("|");
  }
  for (i = 0; i < COUNT(unsignedLongs); ++i) {
    printf("%s|", unsignedLongs[i].format);
    printf(unsignedLongs[i].format, unsignedLongs[i].value);
    puts("|");
  }
  for (i = 0; i < COUNT(strings); ++i) {
    printf("%s|", strings[i].format);
    printf(strings[i].format, strings[i].value);
    puts("|");
  }

  /* A width and a precision from the arguments. */
  printf("%%*d 6|");
  printf("%*d", 6, 42);
  puts("|");
  printf("%%-*d 6|");
  printf("%-*d", 6, 42);
  puts("|");
  printf("%%.*s 3|");
  printf("%.*s", 3, "hello");
  puts("|");
  printf("%%*.*s 6 2|");
  printf("%*.*s", 6, 2, "hello");
  puts("|");

  /* What printf returns, and what %n stores: the characters written so far. */
  count = printf("%s %d", "abc", -100);
  printf("|%d|\n", count);
  count = -1;
  printf("abc%n", &count);
  printf("|%d|\n", count);
  count = -1;
  printf("%5s%n", "x", &count);
  printf("|%d|\n", count);
  return 0;
}
