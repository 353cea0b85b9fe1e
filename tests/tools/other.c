/* The tools tests' other C program: a build that cover.c's debug file does not describe. */
int main(void) { return 0; }
