/* The arguments main receives: argc, then each argv[i] between brackets on a
   line of its own. The status is 0 when argv[argc] is a null pointer, as C has
   it, and 1 when it is not. */
#include <stdio.h>

int main(int argc, char** argv) {
  int i;

  printf("argc=%d\n", argc);
  for (i = 0; i < argc; ++i) printf("argv[%d]=[%s]\n", i, argv[i]);
  return argv[argc] == NULL ? 0 : 1;
}
