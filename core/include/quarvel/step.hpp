// Running programs: the fetch-execute step with its cycle count, and the interrupts.
#pragma once

#include "quarvel/execute.hpp"
#include "quarvel/export.hpp"

namespace quarvel {

// Executes the instruction at PC and returns the cycles it took. Reads the line
// from memory (the bytes after PC wrap at 0xFFFF to 0x0000), advances PC past it
// and executes it with executeLine. The count is the slot's documented one, plus
// one when an indexed read crosses into another page (on the slots that pay it),
// plus one for a taken branch and one more when its target lies in another page
// than the next instruction. An opcode with no instruction throws lineError and
// changes nothing, PC included.
QUARVEL_API int step(state& s);

// The IRQ sequence, when I is clear: pushes PC and P (B clear, bit 5 set), sets
// I and continues at the word at vectorIRQ; 7 cycles. While I is set it does
// nothing and returns 0: the caller keeps the request pending.
QUARVEL_API int irq(state& s);

// The NMI sequence: as irq, through vectorNMI, whatever I holds; 7 cycles.
QUARVEL_API int nmi(state& s);

// The reset sequence: SP drops by 3 with nothing stored, I is set and PC is the
// word at vectorReset; A, X, Y and the other flags stay. 7 cycles.
QUARVEL_API int reset(state& s);

}  // namespace quarvel
