/* The tools tests' program built twice, with VALUE 3 and 4: two builds of one layout. */
int main(void) { return VALUE; }
