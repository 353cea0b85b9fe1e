/* The debug adapter's long-running C program for the session fuzzer and the soak:
   rounds of a sieve over a table and a checksum of it, through calls with locals on
   the C stack, for as many rounds as fit in an unsigned long, which takes hours. */
static unsigned char table[256];
static unsigned int checksum;
static unsigned long round;

static void mark(unsigned char step)
{
    unsigned int i;

    for (i = step + step; i < sizeof table; i += step) {
        table[i] = 1;
    }
}

static unsigned int sieve(unsigned char seed)
{
    unsigned int i;
    unsigned int sum = seed;

    for (i = 0; i < sizeof table; ++i) {
        table[i] = 0;
    }
    for (i = 2; i < 16; ++i) {
        if (!table[i]) {
            mark((unsigned char)i);
        }
    }
    for (i = 0; i < sizeof table; ++i) {
        if (!table[i]) {
            sum += i;
        }
    }
    return sum;
}

int main(void)
{
    for (round = 0; round != 0xFFFFFFFFul; ++round) {
        checksum += sieve((unsigned char)round);
    }
    return checksum == 0 ? 0 : 1;
}
