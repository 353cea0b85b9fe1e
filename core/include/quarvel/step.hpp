// Running programs one step at a time: on a state's flat memory with its cycle
// count, or on a processor attached to a bus, exact to every bus cycle.
#pragma once

#include <type_traits>

#include "quarvel/bus.hpp"
#include "quarvel/cpu.hpp"
#include "quarvel/detail/bus_run.hpp"
#include "quarvel/execute.hpp"
#include "quarvel/export.hpp"
#include "quarvel/models.hpp"

namespace quarvel {

// ---------------------------------------------------------------------------
// A state: registers and 64 KiB of plain memory, the documented instructions.

// Executes the instruction at PC and returns the cycles it took: the slot's
// documented count, plus one when an indexed read crosses into another page (on
// the slots that pay it), plus one for a taken branch and one more when its
// target lies in another page than the next instruction. The bytes after PC wrap
// at 0xFFFF to 0x0000. The instruction runs as on the bus below, over the state's
// memory; executeLine gives the same result for its line. An opcode with no
// instruction throws lineError and changes nothing, PC included.
QUARVEL_API int step(state& s);

// The IRQ sequence, when I is clear: pushes PC and P (B clear, bit 5 set), sets
// I and continues at the word at vectorIRQ; 7 cycles. While I is set it does
// nothing and returns 0: the caller keeps the request pending.
QUARVEL_API int irq(state& s);

// The NMI sequence: as irq, through vectorNMI, whatever I holds; 7 cycles.
QUARVEL_API int nmi(state& s);

// The reset sequence: SP drops by 3 with nothing stored, I and P's bit 5 (which
// has no flag and reads as 1) are set and PC is the word at vectorReset; A, X, Y
// and the other flags stay. 7 cycles.
QUARVEL_API int reset(state& s);

// ---------------------------------------------------------------------------
// A processor on a bus (bus.hpp), running a model (models.hpp): the documented
// NMOS instructions unless another is named, as in step<nmos6502>(cpu, bus).

class mappedBus;

// The next instruction, or the interrupt sequence when one was polled at the end
// of the previous instruction; returns its cycles, each one bus access in the
// hardware's order. Interrupts come from the cpu's lines, polled where the
// hardware polls them. Returns 0 and changes nothing when the processor is
// halted, or waiting (WAI) with no line to wake it. An opcode that the model has
// no instruction for throws lineError and changes nothing but the opcode read.
template <class Model = nmos6502Documented, bus B>
int step(cpu& c, B& bus);

// The reset sequence on the bus (three reads where an interrupt pushes, then the
// vector at $FFFC): ends a halt or a wait and drops any polled interrupt, sets I
// and P's bit 5, which reads as 1 on the part; 7 cycles.
template <class Model = nmos6502Documented, bus B>
int reset(cpu& c, B& bus);

// The same on a mapped bus, compiled into the library, with the model chosen at
// run time.
QUARVEL_API int step(cpu& c, mappedBus& bus, model m = model::nmos6502Documented);
QUARVEL_API int reset(cpu& c, mappedBus& bus, model m = model::nmos6502Documented);

template <class Model, bus B>
int step(cpu& c, B& bus) {
  if constexpr (std::is_same_v<B, mappedBus>) {
    return step(c, bus, Model::id);
  } else {
    return detail::stepOn<Model>(c, bus);
  }
}

template <class Model, bus B>
int reset(cpu& c, B& bus) {
  if constexpr (std::is_same_v<B, mappedBus>) {
    return reset(c, bus, Model::id);
  } else {
    const int cycles = detail::resetOn<Model>(c, bus);
    c.registers.setFlag(detail::bit5);  // no flag on the part: it reads as 1
    return cycles;
  }
}

}  // namespace quarvel
