/* Uses the installed C interface from C, as a C program outside the project does:
 * each function it calls must be exported and its header C99. */
#include <quarvel.h>

#include <stdio.h>
#include <string.h>

/* deviceRead leaves the high byte of its address here, $D0 for $D000, so main can tell that the
   callback got the right one. */
static uint8_t seen = 0;

static uint8_t deviceRead(void* context, uint16_t address) {
  (void)context;
  seen = (uint8_t)(address >> 8);
  return 0x42;
}

int main(void) {
  static uint8_t state[QUARVEL_STATE_SIZE];
  static const uint8_t rom[256] = {0xAD, 0x00, 0xD0}; /* LDA $D000 */
  quarvel_machine* m = NULL;
  quarvel_registers r;
  char text[16];
  int cycles = 0;
  int64_t ran = 0;
  quarvel_error e = quarvel_create("nmos6502", NULL, &m);
  if (e != QUARVEL_OK) {
    fprintf(stderr, "create: %s\n", quarvel_error_message(e));
    return 1;
  }
  /* The reset vector, low byte first: $E000, where the ROM is mapped below. It must be in place
     before quarvel_reset. */
  quarvel_memory(m)[0xFFFC] = 0x00;
  quarvel_memory(m)[0xFFFD] = 0xE0;
  /* The order counts, and || stops at the first failure. The registers are read between the single
     step and the run, so r shows LDA alone. */
  if (quarvel_map_rom(m, 0xE000, 0xE0FF, rom, sizeof rom) != QUARVEL_OK ||
      quarvel_map_device(m, 0xD000, 0xD0FF, deviceRead, NULL, NULL) != QUARVEL_OK ||
      quarvel_reset(m, NULL) != QUARVEL_OK || quarvel_step(m, &cycles) != QUARVEL_OK ||
      quarvel_get_registers(m, &r) != QUARVEL_OK || quarvel_save_state(m, state, sizeof state) ||
      quarvel_run(m, 10, &ran) != QUARVEL_OK || quarvel_load_state(m, state, sizeof state) ||
      quarvel_disassemble("nmos6502", rom, sizeof rom, 0xE000, text, sizeof text, NULL, NULL)) {
    fprintf(stderr, "a call failed\n");
    return 1;
  }
  quarvel_destroy(m);
  if (cycles != 4 || r.a != 0x42 || r.p != 0x24 || seen != 0xD0 || strcmp(text, "LDA $D000") != 0) {
    fprintf(stderr, "C consumer: %d cycles, A $%02X, P $%02X, %s\n", cycles, r.a, r.p, text);
    return 1;
  }
  return 0;
}
