/* quarvel's C interface: a 6502 on a mapped bus, for C and any language with a C FFI. */
#ifndef QUARVEL_H
#define QUARVEL_H

#include <stddef.h>
#include <stdint.h>

#include "quarvel/export.hpp" /* QUARVEL_API: plain preprocessor, C as well */

#ifdef __cplusplus
extern "C" {
#endif
/* C's names, in C's style. NOLINTBEGIN(readability-identifier-naming) */

/* What every function that can fail returns. No C++ exception leaves the library:
 * one raised inside becomes one of these. A function that fails changes nothing,
 * but quarvel_run, which keeps what it ran before the failure. */
typedef enum quarvel_error {
  QUARVEL_OK = 0,
  QUARVEL_ERROR_NULL = 1,           /* a pointer that may not be null is */
  QUARVEL_ERROR_ARGUMENT = 2,       /* an argument out of its range */
  QUARVEL_ERROR_MODEL = 3,          /* no model has that name */
  QUARVEL_ERROR_OUT_OF_MEMORY = 4,  /* an allocation failed */
  QUARVEL_ERROR_NO_INSTRUCTION = 5, /* the model has no instruction for the opcode at PC */
  QUARVEL_ERROR_BUFFER = 6,         /* the caller's buffer is too small; nothing written */
  QUARVEL_ERROR_TRUNCATED = 7,      /* the text did not fit: what fits is written */
  QUARVEL_ERROR_STATE_VERSION = 8,  /* a save state of another version */
  QUARVEL_ERROR_STATE_SIZE = 9,     /* a save state of another size */
  QUARVEL_ERROR_STATE_DATA = 10,    /* not a save state, or one with a field out of range */
  QUARVEL_ERROR_INTERNAL = 11       /* an unexpected failure inside the library */
} quarvel_error;

/* A sentence for an error code (a quarvel_error), "no model has that name"; never
 * null, also for a number that is no code. */
QUARVEL_API const char* quarvel_error_message(int error);

/* A processor on a bus of 256 pages, with its 64 KiB of memory. */
typedef struct quarvel_machine quarvel_machine;

/* Creates a machine running `model`: "nmos6502" (with the undocumented opcodes),
 * "nmos6502-documented", "2a03" or "65c02". Its memory is `memory`, 65536 bytes of
 * the caller's that outlive the machine, or 64 KiB of its own, zeroed, when
 * `memory` is null; every page is mapped to it as RAM. The processor's registers
 * are zero but P's bit 5: call quarvel_reset to start it as the hardware does. */
QUARVEL_API quarvel_error quarvel_create(const char* model, uint8_t* memory,
                                         quarvel_machine** machine);
/* Frees a machine; null does nothing. */
QUARVEL_API void quarvel_destroy(quarvel_machine* machine);
/* The machine's 64 KiB (its own or the caller's); null for a null machine. */
QUARVEL_API uint8_t* quarvel_memory(quarvel_machine* machine);

/* Chooses the model by name, as quarvel_create does; the processor stays as it is. */
QUARVEL_API quarvel_error quarvel_set_model(quarvel_machine* machine, const char* model);
/* The machine's model's name; null for a null machine. */
QUARVEL_API const char* quarvel_model(const quarvel_machine* machine);

/* The memory map, by ranges of whole pages: `first` at the start of a page, `last`
 * at the end of one ($C000, $DFFF), else QUARVEL_ERROR_ARGUMENT. RAM and ROM are
 * `memory`, at least `size` bytes covering the range, its first byte at `first`,
 * or, when `memory` is null, the machine's own memory at the same addresses. Writes
 * to ROM and to unmapped pages are lost; unmapped pages read $FF. A device's
 * functions are called for every access to its pages, one call a bus cycle; a
 * function left null reads $FF or ignores writes. The functions may drive the
 * lines and request stops, but must not throw. A mapping made inside a run takes
 * effect from the next access. */
typedef uint8_t (*quarvel_read_function)(void* context, uint16_t address);
typedef void (*quarvel_write_function)(void* context, uint16_t address, uint8_t value);
QUARVEL_API quarvel_error quarvel_map_ram(quarvel_machine* machine, uint16_t first, uint16_t last,
                                          uint8_t* memory, size_t size);
QUARVEL_API quarvel_error quarvel_map_rom(quarvel_machine* machine, uint16_t first, uint16_t last,
                                          const uint8_t* memory, size_t size);
QUARVEL_API quarvel_error quarvel_map_device(quarvel_machine* machine, uint16_t first,
                                             uint16_t last, quarvel_read_function read,
                                             quarvel_write_function write, void* context);
QUARVEL_API quarvel_error quarvel_unmap(quarvel_machine* machine, uint16_t first, uint16_t last);

/* The reset sequence (7 cycles): S drops by 3, I is set, P's bit 5 reads 1, PC
 * is the word at $FFFC; it ends a halt or a wait. `cycles`, if not null, receives
 * the cycles. */
QUARVEL_API quarvel_error quarvel_reset(quarvel_machine* machine, int* cycles);
/* One instruction, or the interrupt sequence polled at the end of the last one;
 * `cycles`, if not null, receives its cycles: 0 when the processor is halted or
 * waits with no line to wake it. An opcode without an instruction in the model
 * gives QUARVEL_ERROR_NO_INSTRUCTION, the processor before it. */
QUARVEL_API quarvel_error quarvel_step(quarvel_machine* machine, int* cycles);
/* Runs until `budget` cycles are spent (ending at the first instruction boundary
 * at or past them), the processor halts, a stop is requested or PC reaches a
 * breakpoint (but for the first instruction of the call). `cycles`, if not null,
 * receives the cycles run. A budget below 0 is QUARVEL_ERROR_ARGUMENT. A run that
 * fails keeps the instructions it completed before the failure (quarvel_cycles
 * counts them) and leaves the processor before the instruction that failed. */
QUARVEL_API quarvel_error quarvel_run(quarvel_machine* machine, int64_t budget, int64_t* cycles);
/* The cycles run since the machine was created or loaded, through `cycles`. */
QUARVEL_API quarvel_error quarvel_cycles(const quarvel_machine* machine, uint64_t* cycles);

/* The input lines, `line` one of quarvel_line (another number is
 * QUARVEL_ERROR_ARGUMENT). IRQ is a level, asserted while nonzero; NMI an edge,
 * each change to asserted one interrupt; RDY is nonzero when ready (the default),
 * zero to stall the processor. */
typedef enum quarvel_line { QUARVEL_IRQ = 0, QUARVEL_NMI = 1, QUARVEL_RDY = 2 } quarvel_line;
QUARVEL_API quarvel_error quarvel_set_line(quarvel_machine* machine, int line, int asserted);
QUARVEL_API quarvel_error quarvel_line_state(const quarvel_machine* machine, int line,
                                             int* asserted);

/* The registers. P's bit 5 has no flag on the part and reads as 1: the machine
 * keeps it set, quarvel_set_registers and quarvel_load_state included. A run keeps
 * the registers to itself until it returns: read or written from a device function
 * during a run (as a save state taken there), they need not be current. */
typedef struct quarvel_registers {
  uint8_t a, x, y, p, s;
  uint16_t pc;
} quarvel_registers;
QUARVEL_API quarvel_error quarvel_get_registers(const quarvel_machine* machine,
                                                quarvel_registers* registers);
QUARVEL_API quarvel_error quarvel_set_registers(quarvel_machine* machine,
                                                const quarvel_registers* registers);

/* Breakpoints: a run stops before executing at one, unless it is the first
 * instruction of the call. A stop request (from a device, or the host) makes a run
 * return before the next instruction, and stays until cleared. */
QUARVEL_API quarvel_error quarvel_set_breakpoint(quarvel_machine* machine, uint16_t address);
QUARVEL_API quarvel_error quarvel_clear_breakpoint(quarvel_machine* machine, uint16_t address);
QUARVEL_API quarvel_error quarvel_request_stop(quarvel_machine* machine);
QUARVEL_API quarvel_error quarvel_clear_stop(quarvel_machine* machine);
QUARVEL_API quarvel_error quarvel_stop_requested(const quarvel_machine* machine, int* requested);

/* A save state: the processor, the model and the machine's 64 KiB, in this byte
 * layout, every multi-byte field little-endian:
 *
 *   offset  size   field
 *   0       4      "QVST"
 *   4       4      version: QUARVEL_STATE_VERSION
 *   8       4      size of the whole state: QUARVEL_STATE_SIZE
 *   12      1      model: 0 nmos6502, 1 nmos6502-documented, 2 2a03, 3 65c02
 *   13      5      A, X, Y, P, S
 *   18      2      PC
 *   20      1      lines: bit 0 IRQ, 1 NMI, 2 RDY, 3 an NMI edge not yet taken,
 *                  4 the NMI line as last sampled; the other bits 0
 *   21      1      interrupt polled for next: 0 none, 1 IRQ, 2 NMI
 *   22      1      execution: 0 running, 1 waiting (WAI), 2 stopped (STP), 3 jammed
 *   23      1      bit 0: the next opcode is read already (a run stopped after its
 *                  read); the other bits 0
 *   24      8      cycles run
 *   32      1      that opcode (0 when bit 0 of 23 is clear)
 *   33      2      the address it was read from (0 when bit 0 of 23 is clear)
 *   35      1      0
 *   36      65536  the machine's memory, $0000 first
 *
 * The memory map, devices and breakpoints are the host's and not in it. Saving
 * into fewer than QUARVEL_STATE_SIZE bytes gives QUARVEL_ERROR_BUFFER. Loading
 * refuses a buffer of another size (QUARVEL_ERROR_STATE_SIZE), another version
 * (QUARVEL_ERROR_STATE_VERSION) and one that is not a state or holds a field out
 * of range (QUARVEL_ERROR_STATE_DATA), and then changes nothing. */
#define QUARVEL_STATE_VERSION 1
#define QUARVEL_STATE_SIZE 65572
QUARVEL_API quarvel_error quarvel_save_state(const quarvel_machine* machine, uint8_t* buffer,
                                             size_t size);
QUARVEL_API quarvel_error quarvel_load_state(quarvel_machine* machine, const uint8_t* buffer,
                                             size_t size);

/* The instruction at the start of `line` (`length` bytes, at address `pc`) as an
 * assembler writes it for `model`: "LDA #$42", "BNE $0402", ".byte $02" for an
 * opcode without an instruction. The text and its terminating zero go into `text`
 * of `size` bytes; `needed`, if not null, receives the text's length without the
 * zero, and `bytes`, if not null, the instruction's length (1 for an opcode
 * without an instruction, `length` for a line too short for its instruction,
 * which is shown as data), where the next one starts. A text that does not fit is
 * cut to size - 1 characters and gives QUARVEL_ERROR_TRUNCATED (`text` may be null
 * when `size` is 0). An empty line is QUARVEL_ERROR_ARGUMENT. */
QUARVEL_API quarvel_error quarvel_disassemble(const char* model, const uint8_t* line, size_t length,
                                              uint16_t pc, char* text, size_t size, size_t* needed,
                                              size_t* bytes);

/* NOLINTEND(readability-identifier-naming) */
#ifdef __cplusplus
}
#endif

#endif /* QUARVEL_H */
