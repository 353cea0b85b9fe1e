// The run of a program in slices, with its host calls.
#include "quarvel/machine/driver.hpp"

#include <algorithm>
#include <limits>

#include "quarvel/run.hpp"

namespace quarvel::machine {

namespace {

// A slice is short enough for a front end to take a signal between two.
constexpr std::int64_t cycleSlice = std::int64_t{1} << 22;
constexpr std::uint64_t instructionSlice = std::uint64_t{1} << 20;
constexpr std::int64_t noCycleBudget = std::numeric_limits<std::int64_t>::max();

// Why the emulator's loop returned, which says only how many cycles it ran.
stopReason plainReason(const computer& m) {
  const cpu& c = m.processor;
  if (c.halted()) return stopReason::halted;
  if (m.bus.stopRequested()) return stopReason::stopRequest;
  if (c.execution == runState::waiting) return stopReason::waiting;
  if (c.pending == interrupt::none && m.bus.breakpointAt(c.registers.getPC())) {
    return stopReason::breakpoint;
  }
  return stopReason::cycles;
}

}  // namespace

struct driver::slice {
  std::int64_t cycles;
  std::uint64_t instructions;
  stopReason reason;
};

void enterRoutine(computer& m, std::uint16_t routine, std::uint8_t s) {
  constexpr std::uint16_t pushed = callReturn - 1;
  m.memory[0x0100 | s] = static_cast<std::uint8_t>(pushed >> 8);
  m.memory[0x0100 | static_cast<std::uint8_t>(s - 1)] = static_cast<std::uint8_t>(pushed);
  m.processor.registers.setSP(static_cast<std::uint8_t>(s - 2));
  m.processor.registers.setPC(routine);
}

bool driver::serveHostCall(runOutcome& out) {
  simHost::result done = host_->serve(m_, out.instructions);
  if (done.failure) {
    out.failure = std::move(*done.failure);
    out.reason = stop::failed;
    return true;
  }
  if (done.exitStatus) {
    out.exitStatus = *done.exitStatus;
    out.reason = stop::exited;
    return true;
  }
  return false;
}

driver::slice driver::runSlice(const runRequest& r, bool byCycles, std::int64_t cyclesLeft,
                               std::uint64_t instructionsLeft) {
  cpu& c = m_.processor;
  const std::int64_t budget = byCycles ? std::min(cyclesLeft, cycleSlice) : cyclesLeft;
  const std::uint64_t count =
      byCycles ? instructionsLeft : std::min(instructionsLeft, instructionSlice);
  if (r.countInstructions || r.counters != nullptr) {
    const runResult done = quarvel::run(c, m_.bus,
                                        runLimits{.cycles = budget,
                                                  .instructions = count,
                                                  .stopAtTrap = r.stopAtTrap,
                                                  .counters = r.counters},
                                        m_.cpuModel);
    return {done.cycles, done.instructions, done.reason};
  }
  const std::int64_t ran = quarvel::run(c, m_.bus, budget, m_.cpuModel);
  return {ran, 0, plainReason(m_)};
}

bool driver::serveHostCalls(runOutcome& out) {
  while (host_ != nullptr && simHost::at(m_.processor)) {
    if (serveHostCall(out)) return true;
  }
  return false;
}

namespace {

// Whether a slice that returned for `reason` ends the run, and how; the budgets
// left after it decide whether a spent slice's budget was the run's.
bool endsRun(stopReason reason, const runRequest& r, std::int64_t cyclesLeft,
             std::uint64_t instructionsLeft, stop& ending) {
  const bool byCycles = r.cycles.has_value();
  switch (reason) {
    case stopReason::cycles:
      ending = stop::cycleLimit;
      return cyclesLeft <= 0;
    case stopReason::instructions:
      ending = stop::instructionLimit;
      return instructionsLeft == 0;
    case stopReason::waiting:
      // Waiting while time is given passes it; with none to pass, it ends the run.
      ending = stop::waiting;
      return !byCycles || !r.waitOutBudget || cyclesLeft <= 0;
    case stopReason::breakpoint:
      return false;  // a host call or the stop address, which the loop looks at next
    case stopReason::stopRequest:
      ending = stop::stopRequest;
      return true;
    case stopReason::halted:
      ending = stop::halted;
      return true;
    case stopReason::trap:
      ending = stop::trap;
      return true;
    case stopReason::refused:
      ending = stop::noInstruction;
      return true;
  }
  return true;
}

}  // namespace

runOutcome driver::run(const runRequest& r, const std::function<void()>& betweenSlices) {
  cpu& c = m_.processor;
  mappedBus& bus = m_.bus;
  runOutcome out;
  if (c.halted()) {
    out.reason = stop::halted;
    return out;
  }
  // The request as plain values, which the loop reads at every slice.
  const bool byCycles = r.cycles.has_value();
  const std::uint64_t cycleBudget = r.cycles.value_or(0);
  const bool byInstructions = r.instructions.has_value();
  const std::uint64_t instructionBudget = r.instructions.value_or(0);
  const bool stops = r.stopAt.has_value();
  const std::uint16_t stopAt = r.stopAt.value_or(0);
  // The core run hands over at a host call's address.
  for (auto a = simHost::firstHole; host_ != nullptr && a <= simHost::lastCall; ++a) {
    bus.setBreakpoint(a);
  }
  const bool hadBreakpoint = stops && bus.breakpointAt(stopAt);
  if (stops) bus.setBreakpoint(stopAt);
  const auto clearStopAt = [&] {
    if (stops && !hadBreakpoint) bus.clearBreakpoint(stopAt);
  };
  std::int64_t cyclesLeft = byCycles ? static_cast<std::int64_t>(std::min(
                                           cycleBudget, static_cast<std::uint64_t>(noCycleBudget)))
                                     : noCycleBudget;
  std::uint64_t instructionsLeft =
      byInstructions ? instructionBudget : std::numeric_limits<std::uint64_t>::max();
  try {
    for (bool first = true;; first = false) {
      // A host call is served before anything runs there, also when the last run's
      // budget ended on it; a budget that it ends returns then.
      if (host_ != nullptr && simHost::at(c)) {
        if (serveHostCall(out)) break;
        if (byCycles && out.cycles >= cycleBudget && out.cycles > 0) {
          out.reason = stop::cycleLimit;
          break;
        }
        if (byInstructions && out.instructions > 0 && out.instructions >= instructionBudget) {
          out.reason = stop::instructionLimit;
          break;
        }
        continue;
      }
      // A slice that ended at a breakpoint has reached it; the first may leave it.
      if (!first && c.pending == interrupt::none && bus.breakpointAt(c.registers.getPC())) {
        out.reason = stop::stopAddress;
        break;
      }
      const slice s = runSlice(r, byCycles, cyclesLeft, instructionsLeft);
      out.cycles += static_cast<std::uint64_t>(s.cycles);
      out.instructions += s.instructions;
      cyclesLeft -= s.cycles;
      instructionsLeft -= s.instructions;
      if (s.reason == stopReason::stopRequest) bus.clearStop();
      if (endsRun(s.reason, r, cyclesLeft, instructionsLeft, out.reason)) break;
      if (betweenSlices) betweenSlices();
    }
  } catch (...) {
    clearStopAt();
    throw;
  }
  clearStopAt();
  return out;
}

runOutcome driver::call(std::uint16_t routine, std::uint8_t s, runRequest r,
                        const std::function<void()>& betweenSlices) {
  enterRoutine(m_, routine, s);
  r.stopAt = callReturn;
  runOutcome out = run(r, betweenSlices);
  const registers& now = m_.processor.registers;
  if (out.reason == stop::stopAddress && now.getPC() == callReturn && now.getSP() == s) {
    out.reason = stop::returned;
  }
  return out;
}

}  // namespace quarvel::machine
