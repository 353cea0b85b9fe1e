// The run loop: a processor on a bus for a budget of cycles, as an emulator runs
// it once per frame or scan line.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>

#include "quarvel/bus.hpp"
#include "quarvel/cpu.hpp"
#include "quarvel/detail/bus_run.hpp"
#include "quarvel/export.hpp"
#include "quarvel/models.hpp"
#include "quarvel/run_limits.hpp"
#include "quarvel/step.hpp"

namespace quarvel {

// Runs until `cycles` are spent, ending at the first instruction boundary at or
// past them, until the processor halts, or until the bus asks to stop (bus.hpp);
// returns the cycles run. A processor waiting after WAI with no line to wake it
// spends the rest of the budget waiting. Interrupts are taken from the cpu's lines
// as step takes them. The registers stay in locals between instructions and go
// back into the cpu when run returns; an exception from the bus leaves the cpu as
// it was at the start of the instruction that made the access.
template <class Model = nmos6502Documented, bus B>
std::int64_t run(cpu& c, B& bus, std::int64_t cycles);

// For tools: the same with an instruction budget and a stop at traps as well, and
// why it returned. An opcode without an instruction ends it with the reason
// refused, where the run above throws lineError; either way the processor is left
// before that opcode.
template <class Model = nmos6502Documented, bus B>
runResult run(cpu& c, B& bus, const runLimits& limits);

// On a mapped bus, compiled into the library, the model chosen at run time. These
// also stop before an instruction at one of the bus's breakpoints, unless it is
// the first that the call runs.
QUARVEL_API std::int64_t run(cpu& c, mappedBus& bus, std::int64_t cycles,
                             model m = model::nmos6502Documented);
QUARVEL_API runResult run(cpu& c, mappedBus& bus, const runLimits& limits,
                          model m = model::nmos6502Documented);

// Counts in `k` a step that step took rather than run, as a tools run counts
// its own: the opcode at `pc` as read before it (none: an interrupt sequence),
// the cpu after it, and its cycle count before it.
QUARVEL_API void countStep(runCounters& k, model m, std::uint16_t pc,
                           std::optional<std::uint8_t> opcode, const cpu& after,
                           std::uint64_t startCycle);

template <class Model, bus B>
std::int64_t run(cpu& c, B& bus, std::int64_t cycles) {
  if constexpr (std::is_same_v<B, mappedBus>) {
    return run(c, bus, cycles, Model::id);
  } else {
    return detail::runOn<Model, false>(c, bus, runLimits{.cycles = cycles}).cycles;
  }
}

template <class Model, bus B>
runResult run(cpu& c, B& bus, const runLimits& limits) {
  if constexpr (std::is_same_v<B, mappedBus>) {
    return run(c, bus, limits, Model::id);
  } else {
    return detail::runOn<Model, true>(c, bus, limits);
  }
}

}  // namespace quarvel
