/* Ends with the status argv[1] says, the way argv[2] says: "return" from main,
   "exit" from main, or "nested" for exit two calls down. Either way the
   function given to atexit runs first and prints "atexit". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int status;

static void atExit(void) { puts("atexit"); }

static void deeper(void) { exit(status); }

static void nested(void) {
  deeper();
  puts("exit returned");
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fputs("usage: status NUMBER return|exit|nested\n", stderr);
    return EXIT_FAILURE;
  }
  status = atoi(argv[1]);
  atexit(atExit);
  if (strcmp(argv[2], "exit") == 0) exit(status);
  if (strcmp(argv[2], "nested") == 0) nested();
  return status;
}
