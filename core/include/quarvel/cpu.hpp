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
// cpu is all zero but RDY (ready) and running; reset() starts it as the hardware does.
//
// P's bit 5 has no flag on the part: it reads as 1. reset() sets it, and nothing
// that changes P on a bus clears it (PLP and RTI set it whatever they pull), so a
// processor on a bus shows P = $24 after reset, as quarvel-run, the Python module
// and the C interface do. A host that stores P itself keeps bit 5 set. The
// register file's text form (registers::String()) shows the byte as stored, in
// the self-check's lower-case "0x" hex; the tools print upper-case columns.
struct cpu {
  quarvel::registers registers;

  // The input lines, as the host drives them (true is asserted, the pin low).
  // IRQ is a level: the processor takes it while it is asserted and I is clear.
  // NMI is an edge: each change to asserted is one interrupt, whatever I holds.
  // A line changed inside a bus call counts from that cycle on. The lines are
  // sampled where the processor polls them, once an instruction, so an NMI pulse
  // must last until then; the NMI and IRQ sources of real machines hold theirs
  // until they are acknowledged.
  bool irq = false;
  bool nmi = false;

  // Kept by the processor between instructions.
  bool nmiEdge = false;                 // an NMI edge seen and not yet taken
  bool nmiSampled = false;              // the NMI line as last sampled
  bool rdy = true;                      // the RDY line: true is ready, low stalls reads
  interrupt pending = interrupt::none;  // polled at the end of the last instruction: next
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
