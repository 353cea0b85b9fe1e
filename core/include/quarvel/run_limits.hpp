// What a run may do before it returns, and why it returned.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <string_view>

#include "quarvel/export.hpp"

namespace quarvel {

// Why run returned.
enum class stopReason : std::uint8_t {
  cycles,        // the budget of cycles is spent
  instructions,  // the budget of instructions is spent
  halted,        // JAM or STP: only reset restarts the processor
  waiting,       // WAI with no interrupt: the rest of the budget passed waiting; or RDY
                 // low on plain memory, in a run without a budget of cycles
  stopRequest,   // the bus asked to stop
  breakpoint,    // PC reached one of the bus's breakpoints
  trap,          // an instruction left PC where it was, as JMP * does
  refused,       // the model has no instruction for the opcode at PC, which did not run
};

// A stop reason's name, as the enumerator is spelt: "cycles", "stopRequest".
[[nodiscard]] constexpr std::string_view nameOf(stopReason r) {
  switch (r) {
    case stopReason::cycles:
      return "cycles";
    case stopReason::instructions:
      return "instructions";
    case stopReason::halted:
      return "halted";
    case stopReason::waiting:
      return "waiting";
    case stopReason::stopRequest:
      return "stopRequest";
    case stopReason::breakpoint:
      return "breakpoint";
    case stopReason::trap:
      return "trap";
    case stopReason::refused:
      return "refused";
  }
  return "unknown";
}

// fmt 10 and later format a stop reason by its name (format_as, found by
// argument-dependent lookup), and so does a stream; fmt 9 takes format_as only for
// a number, so there fmt::streamed(reason) writes the name.
// NOLINTNEXTLINE(readability-identifier-naming): the name fmt looks up
[[nodiscard]] constexpr std::string_view format_as(stopReason r) { return nameOf(r); }
QUARVEL_API std::ostream& operator<<(std::ostream& out, stopReason r);

// A change of routine that a tools run reports to runCounters' hook.
enum class flow : std::uint8_t {
  call,             // JSR
  interrupt,        // the sequence of an IRQ or NMI taken
  returnRoutine,    // RTS
  returnInterrupt,  // RTI
  breakIn,          // BRK
};

// One call or return, as the hook sees it once it has run.
struct flowEvent {
  flow kind;
  std::uint16_t from;          // the instruction's address; an interrupt's: where it came
  std::uint16_t to;            // PC after it: the routine entered, or where it returned
  std::uint8_t s;              // S after it
  std::uint64_t startCycle;    // the cpu's cycle count before it
  std::uint64_t endCycle;      // and after it
  std::uint64_t instructions;  // runCounters::instructions after it (an interrupt is none)
};

// What a tools run counts at each address of an instruction's first byte, without
// stepping: how often it ran, how often a conditional branch there was taken, and
// the cycles it took (an interrupt sequence's are no instruction's); and a hook
// called after each call and return, for a profiler's shadow stack. Each array,
// when not null, has 65536 entries and is added to. Interrupt sequences, BRK and
// RTI are reported as flows. A JAM, STP or WAI counts as executed once. (On a
// mapped bus, an instruction that meets a device and was itself fetched from a
// device page counts as executed, with its cycles, and nothing more.) The hook
// must not throw; it may change the cpu's lines.
struct runCounters {
  std::uint64_t* executed = nullptr;  // instructions run
  std::uint64_t* taken = nullptr;     // conditional branches taken (BBR, BBS too; BRA is none)
  std::uint64_t* cycles = nullptr;    // cycles of the instructions run
  std::uint64_t instructions = 0;     // instructions counted so far, each run adding its own
  void (*onFlow)(void* context, const flowEvent& e) = nullptr;
  void* context = nullptr;  // given to onFlow
};

// What a run may do before it returns, for tools; an emulator gives cycles alone.
struct runLimits {
  std::int64_t cycles = std::numeric_limits<std::int64_t>::max();
  std::uint64_t instructions = std::numeric_limits<std::uint64_t>::max();
  bool stopAtTrap = false;          // return after an instruction that leaves PC where it was
  runCounters* counters = nullptr;  // counts to keep; none: the run counts nothing more
};

struct runResult {
  std::int64_t cycles = 0;         // run by this call
  std::uint64_t instructions = 0;  // executed by this call
  stopReason reason = stopReason::cycles;
};

}  // namespace quarvel
