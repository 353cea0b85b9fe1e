/* The C interface from C: registers, cycles against the documented table, a
 * device that sees every access, ROM, save states, the disassembler and errors. */
#include <quarvel.h>

#include <stdio.h>
#include <string.h>

/* Runs small hand-assembled 6502 programs through the C functions and compares registers, cycle
   counts, memory and returned text with fixed values. Each test creates its own machines, writes
   code into their memory, sets the registers, steps or runs, and destroys them, so the tests don't
   depend on each other's order. The check macros print a mismatch to stderr, add to this counter
   and carry on, so one run shows all the mismatches it reaches. main turns the total into the exit
   status. */
static int failures = 0;

/* Both sides are evaluated once and compared as long long, so a pointer has to be turned into a
   truth value first, as in `m == NULL`. The do/while (0) makes the macro one statement that takes
   a semicolon, also after an if without braces. */
#define CHECK_EQ(actual, expected)                                                                \
  do {                                                                                            \
    long long a_ = (long long)(actual), e_ = (long long)(expected);                               \
    if (a_ != e_) {                                                                               \
      fprintf(stderr, "%s:%d: %s is %lld (0x%llX), not %s = %lld (0x%llX)\n", __FILE__, __LINE__, \
              #actual, a_, (unsigned long long)a_, #expected, e_, (unsigned long long)e_);        \
      ++failures;                                                                                 \
    }                                                                                             \
  } while (0)

/* Neither side may be NULL, since both go to strcmp. On a mismatch the arguments are evaluated a
   second time for the message, so they must have no side effects. */
#define CHECK_TEXT(actual, expected)                                                              \
  do {                                                                                            \
    if (strcmp((actual), (expected)) != 0) {                                                      \
      fprintf(stderr, "%s:%d: %s is \"%s\", not \"%s\"\n", __FILE__, __LINE__, #actual, (actual), \
              (expected));                                                                        \
      ++failures;                                                                                 \
    }                                                                                             \
  } while (0)

/* The caller owns the result and must pass it to quarvel_destroy. If creation fails, the check
   counts it and NULL comes back. */
static quarvel_machine* machineOf(const char* model) {
  quarvel_machine* m = NULL;
  CHECK_EQ(quarvel_create(model, NULL, &m), QUARVEL_OK);
  return m;
}

/* Copies straight into the machine's own memory, past the page map: bytes put under a page mapped
   to ROM or a device would not be what the processor reads there. address + n must stay within the
   64 KB. */
static void put(quarvel_machine* m, uint16_t address, const uint8_t* bytes, size_t n) {
  memcpy(quarvel_memory(m) + address, bytes, n);
}

/* Reads the registers first so that A, X, Y and S keep their values; P is replaced whole. The
   cycle count goes on from where it was, so tests that check the total rely on what ran before. */
static void setPc(quarvel_machine* m, uint16_t pc, uint8_t p) {
  quarvel_registers r;
  quarvel_get_registers(m, &r);
  r.pc = pc;
  r.p = p;
  quarvel_set_registers(m, &r);
}

/* Goes from calls without a machine to refused arguments, refused mappings, a refused opcode and
   refused budgets. After the refusals on a live machine it checks that model, memory, PC or cycle
   count is as it was, since an error must change nothing. */
static void testErrors(void) {
  /* Starts as NULL so that the check after the unknown model shows a failed create leaves no
     machine behind. */
  quarvel_machine* m = NULL;
  quarvel_registers r;
  int codes[] = {QUARVEL_OK,
                 QUARVEL_ERROR_NULL,
                 QUARVEL_ERROR_ARGUMENT,
                 QUARVEL_ERROR_MODEL,
                 QUARVEL_ERROR_OUT_OF_MEMORY,
                 QUARVEL_ERROR_NO_INSTRUCTION,
                 QUARVEL_ERROR_BUFFER,
                 QUARVEL_ERROR_TRUNCATED,
                 QUARVEL_ERROR_STATE_VERSION,
                 QUARVEL_ERROR_STATE_SIZE,
                 QUARVEL_ERROR_STATE_DATA,
                 QUARVEL_ERROR_INTERNAL};
  /* INT64_MIN is here because it has no positive counterpart: code that negated the budget would
     overflow on it. */
  const int64_t budgets[] = {-1, -1000, INT64_MIN};
  size_t i, j;
  int asserted;
  uint64_t cycles;

  CHECK_EQ(quarvel_create("z80", NULL, &m), QUARVEL_ERROR_MODEL);
  CHECK_EQ(m == NULL, 1);
  CHECK_EQ(quarvel_create(NULL, NULL, &m), QUARVEL_ERROR_NULL);
  CHECK_EQ(quarvel_create("65c02", NULL, NULL), QUARVEL_ERROR_NULL);
  /* Every entry point refuses a null machine. */
  CHECK_EQ(quarvel_step(NULL, NULL), QUARVEL_ERROR_NULL);
  CHECK_EQ(quarvel_run(NULL, 10, NULL), QUARVEL_ERROR_NULL);
  CHECK_EQ(quarvel_reset(NULL, NULL), QUARVEL_ERROR_NULL);
  CHECK_EQ(quarvel_get_registers(NULL, &r), QUARVEL_ERROR_NULL);
  CHECK_EQ(quarvel_set_line(NULL, QUARVEL_IRQ, 1), QUARVEL_ERROR_NULL);
  CHECK_EQ(quarvel_map_ram(NULL, 0, 0xFF, NULL, 0), QUARVEL_ERROR_NULL);
  CHECK_EQ(quarvel_save_state(NULL, NULL, 0), QUARVEL_ERROR_NULL);
  CHECK_EQ(quarvel_memory(NULL) == NULL, 1);
  CHECK_EQ(quarvel_model(NULL) == NULL, 1);
  /* There is no result to check; returning at all is the test. */
  quarvel_destroy(NULL);

  m = machineOf("2a03");
  CHECK_TEXT(quarvel_model(m), "2a03");
  /* A refused name must leave the current model in place, which the next check reads back. */
  CHECK_EQ(quarvel_set_model(m, "6809"), QUARVEL_ERROR_MODEL);
  CHECK_TEXT(quarvel_model(m), "2a03");
  CHECK_EQ(quarvel_set_model(m, "65c02"), QUARVEL_OK);
  CHECK_TEXT(quarvel_model(m), "65c02");
  CHECK_EQ(quarvel_get_registers(m, NULL), QUARVEL_ERROR_NULL);
  CHECK_EQ(quarvel_cycles(m, NULL), QUARVEL_ERROR_NULL);
  /* 3 and -1 are no line numbers for setting, nor is 7 for reading. */
  CHECK_EQ(quarvel_set_line(m, 3, 1), QUARVEL_ERROR_ARGUMENT);
  CHECK_EQ(quarvel_set_line(m, -1, 1), QUARVEL_ERROR_ARGUMENT);
  CHECK_EQ(quarvel_line_state(m, 7, &asserted), QUARVEL_ERROR_ARGUMENT);
  /* Ranges that are not whole pages, or memory too small for them, map nothing. */
  CHECK_EQ(quarvel_map_ram(m, 0x0010, 0x00FF, NULL, 0), QUARVEL_ERROR_ARGUMENT);
  CHECK_EQ(quarvel_map_rom(m, 0x0000, 0x0080, NULL, 0), QUARVEL_ERROR_ARGUMENT);
  /* The range is two whole pages, $0000 to $01FF, and so needs 0x200 bytes where 0x100 are given.
     The call after it has its last address below its first. */
  CHECK_EQ(quarvel_map_ram(m, 0x0000, 0x01FF, quarvel_memory(m), 0x100), QUARVEL_ERROR_ARGUMENT);
  CHECK_EQ(quarvel_map_device(m, 0x1000, 0x0FFF, NULL, NULL, NULL), QUARVEL_ERROR_ARGUMENT);
  CHECK_EQ(quarvel_unmap(m, 0x2001, 0x20FF), QUARVEL_ERROR_ARGUMENT);
  /* Page 0 was the target of several refused mappings, so a load from $10 shows whether it still
     reads the machine's memory. The total of 3 cycles is that one LDA: the refused calls and the
     change of model added none. */
  quarvel_memory(m)[0x0010] = 0x77;
  setPc(m, 0x0400, 0);
  put(m, 0x0400, (const uint8_t[]){0xA5, 0x10}, 2); /* LDA $10: still the RAM */
  CHECK_EQ(quarvel_step(m, NULL), QUARVEL_OK);
  quarvel_get_registers(m, &r);
  CHECK_EQ(r.a, 0x77);
  quarvel_cycles(m, &cycles);
  CHECK_EQ(cycles, 3);
  quarvel_destroy(m);

  /* The documented model refuses an undocumented opcode, before it. */
  m = machineOf("nmos6502-documented");
  setPc(m, 0x0400, 0);
  quarvel_memory(m)[0x0400] = 0x02;
  CHECK_EQ(quarvel_step(m, NULL), QUARVEL_ERROR_NO_INSTRUCTION);
  quarvel_get_registers(m, &r);
  CHECK_EQ(r.pc, 0x0400);
  /* run hands on the error from the instruction and also leaves PC at the opcode, so a caller can
     find out what was refused. */
  CHECK_EQ(quarvel_run(m, 100, NULL), QUARVEL_ERROR_NO_INSTRUCTION);
  quarvel_get_registers(m, &r);
  CHECK_EQ(r.pc, 0x0400);
  /* A budget below zero is out of range, the most negative one too, and runs nothing. */
  quarvel_memory(m)[0x0400] = 0xEA;
  for (i = 0; i < sizeof budgets / sizeof budgets[0]; ++i) {
    /* A value run would not produce by itself, so a write to it on failure would show. With a NOP
       now at PC, a run that did start would also move PC and the cycle count. */
    int64_t ran = -7;
    CHECK_EQ(quarvel_run(m, budgets[i], &ran), QUARVEL_ERROR_ARGUMENT);
    CHECK_EQ(ran, -7);
  }
  quarvel_get_registers(m, &r);
  CHECK_EQ(r.pc, 0x0400);
  quarvel_cycles(m, &cycles);
  /* Zero also covers the refused opcode above: neither step nor run counted cycles for it. */
  CHECK_EQ(cycles, 0);
  quarvel_destroy(m);

  /* A message for each code, each its own, and one for a number that is none. */
  for (i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
    CHECK_EQ(quarvel_error_message(codes[i]) != NULL, 1);
    CHECK_EQ(strlen(quarvel_error_message(codes[i])) > 5, 1);
    /* Comparing with the earlier codes alone takes each pair once: 12 codes make 66 pairs. A new
       error code has to be added to the array by hand to be covered. */
    for (j = 0; j < i; ++j) {
      CHECK_EQ(strcmp(quarvel_error_message(codes[i]), quarvel_error_message(codes[j])) != 0, 1);
    }
  }
  /* The message lists the model names, so this text must follow if the list changes. */
  CHECK_TEXT(quarvel_error_message(QUARVEL_ERROR_MODEL),
             "no model has that name (nmos6502, nmos6502-documented, 2a03, 65c02)");
  CHECK_TEXT(quarvel_error_message(999), "unknown error code");
  CHECK_TEXT(quarvel_error_message(-1), "unknown error code");
}

static void testRegistersAndReset(void) {
  /* Static because 64 KB is much for a stack, and because C then starts it as zeros. The machine
     works in this array itself, so the test can write and read it directly; it must outlive the
     machine. */
  static uint8_t own[0x10000];
  quarvel_machine* m = NULL;
  quarvel_registers r = {0x12, 0x34, 0x56, 0xC3, 0x78, 0x9ABC};
  quarvel_registers back;
  int cycles = 0;

  CHECK_EQ(quarvel_create("nmos6502", own, &m), QUARVEL_OK);
  CHECK_EQ(quarvel_memory(m) == own, 1);
  quarvel_get_registers(m, &back);
  CHECK_EQ(back.p, 0x20); /* bit 5 reads as 1 from the start */
  CHECK_EQ(quarvel_set_registers(m, &r), QUARVEL_OK);
  quarvel_get_registers(m, &back);
  CHECK_EQ(back.a, 0x12);
  CHECK_EQ(back.x, 0x34);
  CHECK_EQ(back.y, 0x56);
  CHECK_EQ(back.p, 0xE3); /* 0xC3 with bit 5 */
  CHECK_EQ(back.s, 0x78);
  CHECK_EQ(back.pc, 0x9ABC);

  /* Reset from S = $78: S drops by 3, I set, bit 5 set, PC from $FFFC; 7 cycles. */
  own[0xFFFC] = 0x00;
  /* The vector is stored low byte first: $00 at $FFFC and $04 at $FFFD give $0400. */
  own[0xFFFD] = 0x04;
  r.p = 0x00;
  quarvel_set_registers(m, &r);
  CHECK_EQ(quarvel_reset(m, &cycles), QUARVEL_OK);
  CHECK_EQ(cycles, 7);
  quarvel_get_registers(m, &back);
  CHECK_EQ(back.pc, 0x0400);
  CHECK_EQ(back.s, 0x75);
  CHECK_EQ(back.p, 0x24);
  CHECK_EQ(back.a, 0x12);

  /* PLP of $00 keeps bit 5: LDA #0; PHA; PLP. The machine's writes land in `own`. */
  memcpy(own + 0x0400, (const uint8_t[]){0xA9, 0x00, 0x48, 0x28}, 4);
  quarvel_step(m, NULL);
  /* PHA stores at $0100 + S, and S is $75 after the reset, hence the look at 0x0175. PLP then
     pulls that $00 and clears I, which leaves 0x20. */
  quarvel_step(m, NULL);
  CHECK_EQ(own[0x0175], 0x00);
  quarvel_step(m, NULL);
  quarvel_get_registers(m, &back);
  CHECK_EQ(back.p, 0x20);
  quarvel_destroy(m);
}

/* Instructions and their cycles as the NMOS datasheet gives them, each run alone
 * from its address with the registers shown. */
struct timedCase {
  const char* text;
  uint16_t at;
  /* Shorter instructions are filled up with zeros, and all three bytes are copied in each case. */
  uint8_t bytes[3];
  /* 0x20 is bit 5 alone; 0x22 adds Z, which keeps BNE from branching. */
  uint8_t x, p;
  int cycles;
  uint16_t next;
};

/* Each row gets a new machine with zeroed memory, and some rows rely on that: JMP ($0200) and BRK
   read a zero vector, so their next PC is $0000. For page crossings, $12F0 + $0F = $12FF stays in
   the page and takes 4 cycles, while + $10 gives $1300 and takes 5. The branch at $04F0 counts
   from $04F2, so + $20 lands at $0512, a page on, for 4 cycles. */
static void testStepCycles(void) {
  static const struct timedCase cases[] = {
      {"LDA #$42", 0x0400, {0xA9, 0x42}, 0, 0x20, 2, 0x0402},
      {"LDA $10", 0x0400, {0xA5, 0x10}, 0, 0x20, 3, 0x0402},
      {"LDA $1234", 0x0400, {0xAD, 0x34, 0x12}, 0, 0x20, 4, 0x0403},
      {"LDA $12F0,X in page", 0x0400, {0xBD, 0xF0, 0x12}, 0x0F, 0x20, 4, 0x0403},
      {"LDA $12F0,X across", 0x0400, {0xBD, 0xF0, 0x12}, 0x10, 0x20, 5, 0x0403},
      {"STA $12F0,X", 0x0400, {0x9D, 0xF0, 0x12}, 0x0F, 0x20, 5, 0x0403},
      {"INC $10", 0x0400, {0xE6, 0x10}, 0, 0x20, 5, 0x0402},
      {"INC $1234,X", 0x0400, {0xFE, 0x34, 0x12}, 1, 0x20, 7, 0x0403},
      {"JSR $1234", 0x0400, {0x20, 0x34, 0x12}, 0, 0x20, 6, 0x1234},
      {"JMP $1234", 0x0400, {0x4C, 0x34, 0x12}, 0, 0x20, 3, 0x1234},
      {"JMP ($0200)", 0x0400, {0x6C, 0x00, 0x02}, 0, 0x20, 5, 0x0000},
      {"BNE not taken", 0x0400, {0xD0, 0x10}, 0, 0x22, 2, 0x0402},
      {"BNE taken", 0x0400, {0xD0, 0x10}, 0, 0x20, 3, 0x0412},
      {"BNE taken across", 0x04F0, {0xD0, 0x20}, 0, 0x20, 4, 0x0512},
      {"PHA", 0x0400, {0x48}, 0, 0x20, 3, 0x0401},
      {"PLA", 0x0400, {0x68}, 0, 0x20, 4, 0x0401},
      {"BRK", 0x0400, {0x00}, 0, 0x20, 7, 0x0000},
      {"NOP", 0x0400, {0xEA}, 0, 0x20, 2, 0x0401},
  };
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const struct timedCase* c = &cases[i];
    quarvel_machine* m = machineOf("nmos6502");
    quarvel_registers r = {0, 0, 0, 0, 0xFF, 0};
    /* No instruction takes -1 cycles, so a step that failed to write the count would be caught. */
    int cycles = -1;
    r.x = c->x;
    r.p = c->p;
    r.pc = c->at;
    quarvel_set_registers(m, &r);
    put(m, c->at, c->bytes, 3);
    CHECK_EQ(quarvel_step(m, &cycles), QUARVEL_OK);
    quarvel_get_registers(m, &r);
    /* The checks below have the same source line for each row, so the row's text is printed to
       tell which one failed. */
    if (cycles != c->cycles || r.pc != c->next) fprintf(stderr, "in case %s\n", c->text);
    CHECK_EQ(cycles, c->cycles);
    CHECK_EQ(r.pc, c->next);
    quarvel_destroy(m);
  }
}

/* A device over page $D0 that holds bytes and records every access. */
struct access {
  /* The full address as the callback received it, not the offset in the page. */
  uint16_t address;
  uint8_t value;
  char kind; /* 'r' or 'w' */
};
/* Must be zeroed before use. count never passes 64: later accesses still reach bytes but are no
   longer logged, so a test that compares the log has to stay below that. */
struct recorder {
  uint8_t bytes[256];
  struct access log[64];
  int count;
};

/* context is the pointer given to quarvel_map_device. The low byte of the address picks the cell,
   so $D010 reads bytes[0x10]. */
static uint8_t recordRead(void* context, uint16_t address) {
  struct recorder* d = context;
  uint8_t v = d->bytes[address & 0xFF];
  if (d->count < 64) {
    struct access a;
    a.address = address;
    a.value = v;
    a.kind = 'r';
    d->log[d->count++] = a;
  }
  return v;
}

/* Stores on each call, also when the log is full. INC therefore writes the cell twice, first the
   old value and then the new one, and both appear in the log. */
static void recordWrite(void* context, uint16_t address, uint8_t value) {
  struct recorder* d = context;
  d->bytes[address & 0xFF] = value;
  if (d->count < 64) {
    struct access a;
    a.address = address;
    a.value = value;
    a.kind = 'w';
    d->log[d->count++] = a;
  }
}

/* The code runs from the device page itself, so opcode and operand fetches are logged along with
   the data accesses. That gives 6 entries for INC and 2 for NOP, as many as their cycles. */
static void testDeviceSeesEveryAccess(void) {
  /* INC $D010 at $D000: opcode, operand low, high, the read, the unmodified write
   * and the modified one: one access a cycle. */
  static const struct access expected[] = {
      {0xD000, 0xEE, 'r'}, {0xD001, 0x10, 'r'}, {0xD002, 0xD0, 'r'}, {0xD010, 0x41, 'r'},
      {0xD010, 0x41, 'w'}, {0xD010, 0x42, 'w'}, {0xD003, 0xEA, 'r'}, {0xD004, 0x00, 'r'}};
  struct recorder d;
  quarvel_machine* m = machineOf("nmos6502");
  int cycles = 0, i;
  /* The recorder is on the stack, so count has to be zeroed, and the NOP's dummy read at $D004 is
     expected to see $00. */
  memset(&d, 0, sizeof d);
  memcpy(d.bytes, (const uint8_t[]){0xEE, 0x10, 0xD0, 0xEA}, 4); /* INC $D010; NOP */
  d.bytes[0x10] = 0x41;
  CHECK_EQ(quarvel_map_device(m, 0xD000, 0xD0FF, recordRead, recordWrite, &d), QUARVEL_OK);
  setPc(m, 0xD000, 0x20);
  CHECK_EQ(quarvel_step(m, &cycles), QUARVEL_OK);
  CHECK_EQ(cycles, 6);
  CHECK_EQ(quarvel_step(m, &cycles), QUARVEL_OK); /* NOP: opcode and a dummy read */
  CHECK_EQ(cycles, 2);
  CHECK_EQ(d.count, 8);
  /* Both bounds are needed: d.count limits the filled part of the log, and 8 is the length of
     expected, should more accesses than that be recorded. */
  for (i = 0; i < d.count && i < 8; ++i) {
    CHECK_EQ(d.log[i].address, expected[i].address);
    CHECK_EQ(d.log[i].value, expected[i].value);
    CHECK_EQ(d.log[i].kind, expected[i].kind);
  }
  /* Through run as well, and none of it in the machine's own memory. */
  d.count = 0;
  setPc(m, 0xD000, 0x20);
  quarvel_set_breakpoint(m, 0xD003); /* stops before the NOP */
  {
    int64_t ran = 0;
    CHECK_EQ(quarvel_run(m, 1000, &ran), QUARVEL_OK);
    CHECK_EQ(ran, 6);
  }
  CHECK_EQ(d.count, 6);
  CHECK_EQ(d.bytes[0x10], 0x43);
  /* The page under the device was never written, so writes go to the callback instead of to both. */
  CHECK_EQ(quarvel_memory(m)[0xD010], 0);
  quarvel_destroy(m);
}

/* The program stores 0x33 to ROM, loads the same address and keeps what it got in $10, so $10
   tells what the processor read. 0x5A there means that the ROM answered and the store had no
   effect. */
static void testRomAndRun(void) {
  static const uint8_t rom[256] = {0x5A, 0xA5};
  quarvel_machine* m = machineOf("65c02");
  quarvel_registers r;
  int64_t ran = 0;
  int stopped = 0;
  /* LDA #$33; STA $E000; LDA $E000; STA $10; loop: JMP loop */
  put(m, 0x0400,
      (const uint8_t[]){0xA9, 0x33, 0x8D, 0x00, 0xE0, 0xAD, 0x00, 0xE0, 0x85, 0x10, 0x4C, 0x0A,
                        0x04},
      13);
  CHECK_EQ(quarvel_map_rom(m, 0xE000, 0xE0FF, rom, sizeof rom), QUARVEL_OK);
  setPc(m, 0x0400, 0x20);
  CHECK_EQ(quarvel_run(m, 1000, &ran), QUARVEL_OK);
  /* The lead-in takes 2 + 4 + 4 + 3 = 13 cycles and each JMP 3, so 329 jumps reach exactly 1000.
     The upper bound allows for a 3-cycle instruction that begins just below the budget. */
  CHECK_EQ(ran >= 1000 && ran < 1003, 1); /* the first boundary at or past the budget */
  CHECK_EQ(rom[0], 0x5A);
  CHECK_EQ(quarvel_memory(m)[0x0010], 0x5A);
  CHECK_EQ(quarvel_memory(m)[0xE000], 0x00); /* the write to ROM is lost, not here */
  quarvel_get_registers(m, &r);
  /* The loop is a single instruction that jumps to itself, so PC is $040A at whichever boundary
     the run ends. */
  CHECK_EQ(r.pc, 0x040A);

  /* A stop request: run returns before the next instruction until it is cleared. */
  CHECK_EQ(quarvel_request_stop(m), QUARVEL_OK);
  quarvel_stop_requested(m, &stopped);
  CHECK_EQ(stopped, 1);
  CHECK_EQ(quarvel_run(m, 1000, &ran), QUARVEL_OK);
  /* ran still held at least 1000 from the run before, so this also shows that a stopped run writes
     its count. */
  CHECK_EQ(ran < 1000, 1);
  quarvel_clear_stop(m);
  quarvel_stop_requested(m, &stopped);
  CHECK_EQ(stopped, 0);

  /* Unmapped pages read $FF. */
  CHECK_EQ(quarvel_unmap(m, 0xE000, 0xE0FF), QUARVEL_OK);
  /* The unmapped address had two other values behind it, $5A in the ROM and $00 in the machine's
     memory, so $FF can come from neither. */
  put(m, 0x0500, (const uint8_t[]){0xAD, 0x00, 0xE0}, 3);
  setPc(m, 0x0500, 0x20);
  quarvel_step(m, NULL);
  quarvel_get_registers(m, &r);
  CHECK_EQ(r.a, 0xFF);
  quarvel_destroy(m);
}

static void testLines(void) {
  quarvel_machine* m = machineOf("nmos6502");
  uint8_t* mem = quarvel_memory(m);
  quarvel_registers r;
  int asserted = -1, cycles = 0;
  CHECK_EQ(quarvel_line_state(m, QUARVEL_RDY, &asserted), QUARVEL_OK);
  CHECK_EQ(asserted, 1); /* ready unless pulled low */
  CHECK_EQ(quarvel_line_state(m, QUARVEL_IRQ, &asserted), QUARVEL_OK);
  CHECK_EQ(asserted, 0);
  quarvel_set_line(m, QUARVEL_RDY, 0);
  quarvel_line_state(m, QUARVEL_RDY, &asserted);
  CHECK_EQ(asserted, 0);
  /* Ready again before the steps below, whose cycle counts are those of a processor that isn't
     held. */
  quarvel_set_line(m, QUARVEL_RDY, 1);

  /* IRQ with I clear: the NOP, then the 7 cycles of the sequence to $FFFE's word. */
  mem[0xFFFE] = 0x00;
  /* The vector is low byte first, $00 then $80, so the sequence ends at $8000. */
  mem[0xFFFF] = 0x80;
  mem[0x0400] = 0xEA;
  setPc(m, 0x0400, 0x20);
  /* Any non-zero level counts as asserted: 5 goes in and 1 is read back. */
  quarvel_set_line(m, QUARVEL_IRQ, 5);
  quarvel_line_state(m, QUARVEL_IRQ, &asserted);
  CHECK_EQ(asserted, 1);
  /* The request is already there, but this step still runs the NOP. The interrupt sequence is a
     step of its own, and it sets I, so the still asserted line doesn't interrupt again at once. */
  quarvel_step(m, &cycles);
  CHECK_EQ(cycles, 2);
  quarvel_step(m, &cycles);
  CHECK_EQ(cycles, 7);
  quarvel_get_registers(m, &r);
  CHECK_EQ(r.pc, 0x8000);
  CHECK_EQ(r.p & 0x04, 0x04);
  quarvel_destroy(m);
}

/* Saves after one INX with two lines changed, checks the bytes, moves the machine away from that
   point and loads it back. Then come states with one thing wrong each, which must leave the
   machine as it is. */
static void testSaveState(void) {
  /* One byte longer than a state, so that the load with a length of one too many is still given
     that much real storage. */
  static uint8_t state[QUARVEL_STATE_SIZE + 1];
  static uint8_t changed[QUARVEL_STATE_SIZE];
  quarvel_machine* m = machineOf("65c02");
  /* P = 0x81 becomes 0xA1 with bit 5; the INX to 0x23 clears N and leaves 0x21. That makes the
     saved X, P and PC differ from the values set here. */
  quarvel_registers r = {0x11, 0x22, 0x33, 0x81, 0xF0, 0x0400};
  quarvel_registers back;
  uint64_t cycles = 0;
  int asserted = 0;
  quarvel_set_registers(m, &r);
  put(m, 0x0400, (const uint8_t[]){0xE8, 0xE8}, 2); /* INX; INX */
  quarvel_step(m, NULL);
  /* Set after the step and with no step before the save, so the lines are saved as levels that no
     instruction has seen. */
  quarvel_set_line(m, QUARVEL_NMI, 1);
  quarvel_set_line(m, QUARVEL_RDY, 0);

  /* One byte too few is refused; the next call shows that a buffer larger than needed is accepted. */
  CHECK_EQ(quarvel_save_state(m, state, QUARVEL_STATE_SIZE - 1), QUARVEL_ERROR_BUFFER);
  CHECK_EQ(quarvel_save_state(m, state, sizeof state), QUARVEL_OK);
  /* The layout, field by field. */
  CHECK_EQ(memcmp(state, "QVST", 4), 0);
  /* Fields of more than one byte are low byte first, read here byte by byte so that the check
     doesn't depend on the host's byte order. */
  CHECK_EQ(state[4] | state[5] << 8, QUARVEL_STATE_VERSION);
  CHECK_EQ(state[6] | state[7], 0);
  CHECK_EQ(state[8] | state[9] << 8 | (long)state[10] << 16, QUARVEL_STATE_SIZE);
  /* The number for the 65c02; 4 is refused as out of range further down. */
  CHECK_EQ(state[12], 3);
  CHECK_EQ(state[13], 0x11);
  CHECK_EQ(state[14], 0x23);
  CHECK_EQ(state[15], 0x33);
  CHECK_EQ(state[16], 0x21); /* INX cleared N */
  CHECK_EQ(state[17], 0xF0);
  CHECK_EQ(state[18], 0x01);
  CHECK_EQ(state[19], 0x04);
  CHECK_EQ(state[20], 0x02); /* NMI asserted, RDY low, nothing sampled yet */
  /* The cycle count takes bytes 24 to 31, low byte first, and is 2 after one INX. */
  CHECK_EQ(state[24], 2);
  CHECK_EQ(state[25] | state[31], 0);
  CHECK_EQ(state[23] | state[32] | state[33] | state[34] | state[35], 0); /* no opcode kept */
  /* Memory starts at byte 36, so address $0401 is at 36 + 1025 = 1061. */
  CHECK_EQ(state[36 + 0x0401], 0xE8);

  /* Away from it, and back. */
  quarvel_set_line(m, QUARVEL_NMI, 0);
  quarvel_set_line(m, QUARVEL_RDY, 1);
  quarvel_set_model(m, "2a03");
  quarvel_step(m, NULL);
  quarvel_memory(m)[0x0401] = 0xEA;
  CHECK_EQ(quarvel_load_state(m, state, QUARVEL_STATE_SIZE), QUARVEL_OK);
  quarvel_get_registers(m, &back);
  CHECK_EQ(back.x, 0x23);
  CHECK_EQ(back.pc, 0x0401);
  CHECK_EQ(back.p, 0x21);
  quarvel_cycles(m, &cycles);
  CHECK_EQ(cycles, 2);
  CHECK_TEXT(quarvel_model(m), "65c02");
  CHECK_EQ(quarvel_memory(m)[0x0401], 0xE8);
  quarvel_line_state(m, QUARVEL_NMI, &asserted);
  CHECK_EQ(asserted, 1);
  quarvel_line_state(m, QUARVEL_RDY, &asserted);
  CHECK_EQ(asserted, 0);

  /* Refusals, each changing nothing: another size, another version, not a state,
   * a field out of range. */
  quarvel_set_line(m, QUARVEL_RDY, 1);
  quarvel_step(m, NULL); /* X = $24, PC $0402 */
  CHECK_EQ(quarvel_load_state(m, state, QUARVEL_STATE_SIZE - 1), QUARVEL_ERROR_STATE_SIZE);
  CHECK_EQ(quarvel_load_state(m, state, QUARVEL_STATE_SIZE + 1), QUARVEL_ERROR_STATE_SIZE);
  CHECK_EQ(quarvel_load_state(m, state, 8), QUARVEL_ERROR_STATE_SIZE);
  /* A fresh copy before each changed byte, so that each refusal has one cause. */
  memcpy(changed, state, QUARVEL_STATE_SIZE);
  changed[8] = 0x21; /* a size field of another size */
  CHECK_EQ(quarvel_load_state(m, changed, QUARVEL_STATE_SIZE), QUARVEL_ERROR_STATE_SIZE);
  memcpy(changed, state, QUARVEL_STATE_SIZE);
  changed[4] = 2;
  CHECK_EQ(quarvel_load_state(m, changed, QUARVEL_STATE_SIZE), QUARVEL_ERROR_STATE_VERSION);
  /* Both the version and the length are wrong here, and the version is what gets reported: it is
     checked before the size. The 8 bytes above had the right version and gave the size error. */
  CHECK_EQ(quarvel_load_state(m, changed, 100), QUARVEL_ERROR_STATE_VERSION);
  memcpy(changed, state, QUARVEL_STATE_SIZE);
  changed[0] = 'X';
  CHECK_EQ(quarvel_load_state(m, changed, QUARVEL_STATE_SIZE), QUARVEL_ERROR_STATE_DATA);
  memcpy(changed, state, QUARVEL_STATE_SIZE);
  changed[12] = 4;
  CHECK_EQ(quarvel_load_state(m, changed, QUARVEL_STATE_SIZE), QUARVEL_ERROR_STATE_DATA);
  memcpy(changed, state, QUARVEL_STATE_SIZE);
  changed[22] = 4;
  CHECK_EQ(quarvel_load_state(m, changed, QUARVEL_STATE_SIZE), QUARVEL_ERROR_STATE_DATA);
  memcpy(changed, state, QUARVEL_STATE_SIZE);
  /* A bit outside those the line byte may have; the saved value was 0x02. */
  changed[20] = 0x20;
  CHECK_EQ(quarvel_load_state(m, changed, QUARVEL_STATE_SIZE), QUARVEL_ERROR_STATE_DATA);
  memcpy(changed, state, QUARVEL_STATE_SIZE);
  changed[23] = 2; /* a kept opcode's flag byte with other bits */
  CHECK_EQ(quarvel_load_state(m, changed, QUARVEL_STATE_SIZE), QUARVEL_ERROR_STATE_DATA);
  memcpy(changed, state, QUARVEL_STATE_SIZE);
  changed[32] = 0xEA; /* an opcode where none is kept */
  CHECK_EQ(quarvel_load_state(m, changed, QUARVEL_STATE_SIZE), QUARVEL_ERROR_STATE_DATA);
  CHECK_EQ(quarvel_load_state(m, NULL, QUARVEL_STATE_SIZE), QUARVEL_ERROR_NULL);
  quarvel_get_registers(m, &back);
  CHECK_EQ(back.x, 0x24);
  CHECK_EQ(back.pc, 0x0402);
  quarvel_cycles(m, &cycles);
  CHECK_EQ(cycles, 4);
  quarvel_destroy(m);
}

/* Checks text, needed length and bytes used for whole instructions, then short buffers, short
   input and refused arguments. needed leaves out the terminating zero: "LDA #$42" is 8, so a
   buffer of 9 is the smallest that holds it. */
static void testDisassemble(void) {
  static const uint8_t lda[] = {0xA9, 0x42};
  /* The offset $FD is -3, counted from the address after the instruction: $0403 + 2 - 3 = $0402. */
  static const uint8_t bne[] = {0xD0, 0xFD};
  static const uint8_t jam[] = {0x02};
  /* Three bytes long, so its branch counts from $0303: + $10 gives $0313. */
  static const uint8_t bbr[] = {0x3F, 0x12, 0x10};
  /* $AD needs two operand bytes and $A9 one, so each of these lines ends too soon for its
     instruction. */
  static const struct {
    uint8_t line[2];
    size_t length;
    const char* text;
  } shortLines[] = {
      {{0xAD, 0x34}, 2, ".byte $AD, $34"}, {{0xAD}, 1, ".byte $AD"}, {{0xA9}, 1, ".byte $A9"}};
  char text[16];
  size_t needed = 0, bytes = 0, i;
  CHECK_EQ(quarvel_disassemble("nmos6502", lda, 2, 0x0400, text, sizeof text, &needed, &bytes),
           QUARVEL_OK);
  CHECK_TEXT(text, "LDA #$42");
  CHECK_EQ(needed, 8);
  CHECK_EQ(bytes, 2);
  CHECK_EQ(quarvel_disassemble("nmos6502", bne, 2, 0x0403, text, sizeof text, NULL, NULL),
           QUARVEL_OK);
  CHECK_TEXT(text, "BNE $0402");
  CHECK_EQ(quarvel_disassemble("nmos6502-documented", jam, 1, 0, text, sizeof text, NULL, &bytes),
           QUARVEL_OK);
  CHECK_TEXT(text, ".byte $02");
  CHECK_EQ(bytes, 1);
  /* The same byte that the documented model shows as data is an instruction here, so the model
     decides the text. */
  CHECK_EQ(quarvel_disassemble("nmos6502", jam, 1, 0, text, sizeof text, NULL, NULL), QUARVEL_OK);
  CHECK_TEXT(text, "JAM");
  CHECK_EQ(quarvel_disassemble("65c02", bbr, 3, 0x0300, text, sizeof text, NULL, &bytes),
           QUARVEL_OK);
  CHECK_TEXT(text, "BBR3 $12,$0313");
  CHECK_EQ(bytes, 3);

  /* Truncation is reported, with what fits and the length it needs. */
  memset(text, '*', sizeof text);
  CHECK_EQ(quarvel_disassemble("nmos6502", lda, 2, 0, text, 5, &needed, NULL),
           QUARVEL_ERROR_TRUNCATED);
  CHECK_TEXT(text, "LDA ");
  /* With a size of 5, four characters and the zero fill text[0] to text[4]. The star behind them
     shows that nothing was written past the given size. */
  CHECK_EQ(text[5], '*');
  CHECK_EQ(needed, 8);
  CHECK_EQ(quarvel_disassemble("nmos6502", lda, 2, 0, text, 9, NULL, NULL), QUARVEL_OK);
  /* A line too short for its instruction is data: the next line starts after it,
   * not past its end. */
  for (i = 0; i < sizeof shortLines / sizeof shortLines[0]; ++i) {
    bytes = 0;
    CHECK_EQ(quarvel_disassemble("nmos6502", shortLines[i].line, shortLines[i].length, 0, text,
                                 sizeof text, NULL, &bytes),
             QUARVEL_OK);
    CHECK_TEXT(text, shortLines[i].text);
    CHECK_EQ(bytes, shortLines[i].length);
  }
  /* No buffer and size 0 is how to ask for the length: the result is still the truncation error,
     but needed is filled in. NULL with a size above 0, tried at the end, is refused. */
  needed = 0;
  CHECK_EQ(quarvel_disassemble("nmos6502", lda, 2, 0, NULL, 0, &needed, NULL),
           QUARVEL_ERROR_TRUNCATED);
  CHECK_EQ(needed, 8);

  CHECK_EQ(quarvel_disassemble("nmos6502", lda, 0, 0, text, sizeof text, NULL, NULL),
           QUARVEL_ERROR_ARGUMENT);
  CHECK_EQ(quarvel_disassemble("8080", lda, 2, 0, text, sizeof text, NULL, NULL),
           QUARVEL_ERROR_MODEL);
  CHECK_EQ(quarvel_disassemble("nmos6502", NULL, 2, 0, text, sizeof text, NULL, NULL),
           QUARVEL_ERROR_NULL);
  CHECK_EQ(quarvel_disassemble("nmos6502", lda, 2, 0, NULL, 4, NULL, NULL), QUARVEL_ERROR_NULL);
}

/* The tests run in turn whatever the earlier ones found. The exit status of 1 is what tells a
   build or test runner of a failure. */
int main(void) {
  testErrors();
  testRegistersAndReset();
  testStepCycles();
  testDeviceSeesEveryAccess();
  testRomAndRun();
  testLines();
  testSaveState();
  testDisassemble();
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("all checks passed\n");
  return 0;
}
