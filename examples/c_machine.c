/* The toy machine of mapped_machine.cpp through the C interface: the memory map,
 * a device page, the timer's IRQ driven by the host, a listing and a save state. */
#include <quarvel.h>

#include <stdio.h>
#include <string.h>

/* The same ROM page as in machine.cpp: "Ticks: ", three timer interrupts, the count. */
static const uint8_t program[0x39] = {
    0xA2, 0xFF, 0x9A, 0xA0, 0x00, 0xB9, 0x31, 0xFF, 0xF0, 0x06, 0x8D, 0x00, 0xD0, 0xC8, 0xD0,
    0xF5, 0x58, 0xA5, 0x00, 0xC9, 0x03, 0xD0, 0xFA, 0x78, 0x18, 0x69, 0x30, 0x8D, 0x00, 0xD0,
    0xA9, 0x0A, 0x8D, 0x00, 0xD0, 0x8D, 0x02, 0xD0, 0x4C, 0x26, 0xFF, 0x48, 0xAD, 0x01, 0xD0,
    0xE6, 0x00, 0x68, 0x40, 'T',  'i',  'c',  'k',  's',  ':',  ' ',  0x00};
static const uint8_t vectors[6] = {0x29, 0xFF, 0x00, 0xFF, 0x29, 0xFF};

/* The I/O page at $D000: the character output, the timer's acknowledgement and
 * the done register. */
struct io {
  quarvel_machine* machine;
  char printed[32];
  size_t length;
};

static uint8_t ioRead(void* context, uint16_t address) {
  struct io* d = context;
  if (address == 0xD001) quarvel_set_line(d->machine, QUARVEL_IRQ, 0);
  return 0xFF;
}

static void ioWrite(void* context, uint16_t address, uint8_t value) {
  struct io* d = context;
  if (address == 0xD000 && d->length + 1 < sizeof d->printed) d->printed[d->length++] = (char)value;
  if (address == 0xD002) quarvel_request_stop(d->machine); /* run returns before the next one */
}

static int fail(const char* what, quarvel_error e) {
  fprintf(stderr, "%s: %s\n", what, quarvel_error_message(e));
  return 1;
}

int main(void) {
  static uint8_t state[QUARVEL_STATE_SIZE];
  struct io devices;
  quarvel_machine* machine = NULL;
  quarvel_registers r;
  quarvel_error e = quarvel_create("nmos6502", NULL, &machine); /* 64 KiB of RAM of its own */
  uint8_t* memory;
  uint64_t cycles = 0, nextTick = 5000;
  uint16_t pc;
  int frames = 0, stopped = 0, i;
  char text[32];
  size_t bytes;

  if (e != QUARVEL_OK) return fail("create", e);
  memory = quarvel_memory(machine);
  memcpy(memory + 0xFF00, program, sizeof program);
  memcpy(memory + 0xFFFA, vectors, sizeof vectors);
  memset(&devices, 0, sizeof devices);
  devices.machine = machine;
  quarvel_unmap(machine, 0x8000, 0xFEFF);
  quarvel_map_device(machine, 0xD000, 0xD0FF, ioRead, ioWrite, &devices);
  quarvel_map_rom(machine, 0xFF00, 0xFFFF, NULL, 0); /* its own memory, read-only */

  /* The timer is the host's: between frames, IRQ every 5000 cycles. */
  quarvel_reset(machine, NULL);
  quarvel_get_registers(machine, &r);
  printf("reset: PC $%04X, S $%02X, P $%02X\n", r.pc, r.s, r.p);
  while (!stopped && frames < 100) {
    e = quarvel_run(machine, 500, NULL);
    if (e != QUARVEL_OK) return fail("run", e);
    quarvel_cycles(machine, &cycles);
    if (cycles >= nextTick) {
      quarvel_set_line(machine, QUARVEL_IRQ, 1);
      nextTick += 5000;
    }
    quarvel_stop_requested(machine, &stopped);
    ++frames;
  }
  printf("%s%d frames, %llu cycles\n", devices.printed, frames, (unsigned long long)cycles);

  /* The program's first lines, each from where the last one ended. */
  for (pc = 0xFF00, i = 0; i < 3; ++i, pc = (uint16_t)(pc + bytes)) {
    quarvel_disassemble("nmos6502", memory + pc, 0x10000u - pc, pc, text, sizeof text, NULL,
                        &bytes);
    printf("%04X  %s\n", pc, text);
  }

  /* A save state, and the machine back to it after a few more instructions. */
  quarvel_save_state(machine, state, sizeof state);
  quarvel_clear_stop(machine);
  quarvel_run(machine, 100, NULL);
  e = quarvel_load_state(machine, state, sizeof state);
  quarvel_get_registers(machine, &r);
  quarvel_cycles(machine, &cycles);
  printf("state of %u bytes loaded back: %s, PC $%04X at %llu cycles\n", (unsigned)sizeof state,
         quarvel_error_message(e), r.pc, (unsigned long long)cycles);
  quarvel_destroy(machine);
  return stopped ? 0 : 1;
}
