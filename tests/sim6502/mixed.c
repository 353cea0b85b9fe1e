/* C calling a function written in assembler (mixed.s): --call takes it by its C
   name whether the debug file or the labels alone give it. */
extern int __fastcall__ twice(int x);
extern int __fastcall__ plus(int a, int b);

int thrice(int x) { return twice(x) + x; }
int main(void) { return thrice(1) + plus(1, 2) == 6 ? 0 : 1; }
