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

// fmt formats a stop reason by its name (found by argument-dependent lookup), and
// so does a stream.
[[nodiscard]] constexpr std::string_view format_as(stopReason r) { return nameOf(r); }
QUARVEL_API std::ostream& operator<<(std::ostream& out, stopReason r);

// What a run may do before it returns, for tools; an emulator gives cycles alone.
struct runLimits {
  std::int64_t cycles = std::numeric_limits<std::int64_t>::max();
  std::uint64_t instructions = std::numeric_limits<std::uint64_t>::max();
  bool stopAtTrap = false;  // return after an instruction that leaves PC where it was
};

struct runResult {
  std::int64_t cycles = 0;         // run by this call
  std::uint64_t instructions = 0;  // executed by this call
  stopReason reason = stopReason::cycles;
};

}  // namespace quarvel
