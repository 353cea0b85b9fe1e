// The processor apart from its memory: registers, interrupt lines and what the
// hardware keeps between instructions.
#pragma once

#include <cstdint>

#include "quarvel/registers.hpp"

namespace quarvel {

// Whether the processor fetches instructions.
enum class runState : std::uint8_t {
  running,
  waiting,  // after the 65C02's WAI: until IRQ or NMI
  stopped,  // after the 65C02's STP: until reset
  jammed,   // after one of the NMOS part's JAM opcodes: until reset
};

// An interrupt the processor has decided to take.
enum class interrupt : std::uint8_t { none, irq, nmi };

// The processor: plain data, so that a copy is a save state. A value-initialised
// cpu is all zero but for RDY, which is high, and running; reset() starts it as the hardware does.
//
// P's bit 5 has no flag on the part: it reads as 1. reset() sets it, and nothing
// that changes P on a bus clears it (PLP and RTI set it whatever they pull), so a
// processor on a bus shows P = $24 after reset, as quarvel-run, the Python module
// and the C interface do. A host that stores P itself keeps bit 5 set. The
// register file's text form (registers::String()) shows the byte as stored, in
// the self-check's lower-case "0x" hex; the tools print upper-case columns.
struct cpu {
  quarvel::registers registers;

  // The input lines, as the host drives them (true is asserted, the pin low;
  // RDY is the other way round, true while the processor may go on).
  // IRQ is a level: the processor takes it while it is asserted and I is clear.
  // NMI is an edge: each change to asserted is one interrupt, whatever I holds.
  // The edge detector samples NMI at the end of every cycle and keeps an edge
  // until the interrupt is taken, so a pulse of one cycle counts. A line changed
  // inside a bus call counts from that cycle on. The lines are decided on where
  // the processor polls them, once an instruction: an edge seen by the end of
  // an instruction's second-to-last cycle is taken after it, a later one after
  // the next instruction.
  // RDY low stops the processor: the NMOS parts in their next read cycle (a
  // write goes through), the 65C02 in the cycle it is in; the stopped access is
  // made again, one bus call a cycle, until RDY is high at the end of one.
  bool rdy = true;
  bool irq = false;
  bool nmi = false;

  // Kept by the processor between instructions.
  bool nmiEdge = false;                 // an NMI edge seen and not yet taken
  bool nmiSampled = false;              // the NMI line as last sampled
  interrupt pending = interrupt::none;  // polled at the end of the last instruction: next
  // The opcode read of the next instruction (or the first read of the polled
  // interrupt sequence), when run stopped after making it: the next step or run
  // goes on from it without reading it again, as long as PC is still fetchedAt.
  bool fetched = false;
  std::uint8_t fetchedOpcode = 0;
  std::uint16_t fetchedAt = 0;
  runState execution = runState::running;

  // The cycles run, a count for the host's clock that nothing in the processor
  // reads. (A tool that wants instructions counts them: run with runLimits does.)
  std::uint64_t cycles = 0;

  // True after JAM or STP: only reset restarts the processor.
  [[nodiscard]] constexpr bool halted() const {
    return execution == runState::jammed || execution == runState::stopped;
  }
};

}  // namespace quarvel
