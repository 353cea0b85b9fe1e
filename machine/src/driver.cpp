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

std::optional<stop> driver::serveHostCall(runOutcome& out) {
  simHost::result done = host_->call(m_);
  if (done.failure) {
    out.failure = std::move(*done.failure);
    return stop::failed;
  }
  if (done.exitStatus) {
    out.exitStatus = *done.exitStatus;
    return stop::exited;
  }
  return std::nullopt;
}

driver::slice driver::runSlice(const runRequest& r, std::int64_t cyclesLeft,
                               std::uint64_t instructionsLeft) {
  cpu& c = m_.processor;
  const std::int64_t budget = r.cycles ? std::min(cyclesLeft, cycleSlice) : cyclesLeft;
  const std::uint64_t count =
      r.cycles ? instructionsLeft : std::min(instructionsLeft, instructionSlice);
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

runOutcome driver::run(const runRequest& r, const std::function<void()>& betweenSlices) {
  cpu& c = m_.processor;
  mappedBus& bus = m_.bus;
  runOutcome out;
  if (c.halted()) {
    out.reason = stop::halted;
    return out;
  }
  // The core run hands over at a host call's address.
  for (auto a = simHost::firstHole; host_ != nullptr && a <= simHost::lastCall; ++a) {
    bus.setBreakpoint(a);
  }
  const bool hadBreakpoint = r.stopAt && bus.breakpointAt(*r.stopAt);
  if (r.stopAt) bus.setBreakpoint(*r.stopAt);
  const auto clearStopAt = [&] {
    if (r.stopAt && !hadBreakpoint) bus.clearBreakpoint(*r.stopAt);
  };
  std::int64_t cyclesLeft = r.cycles ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                           *r.cycles, static_cast<std::uint64_t>(noCycleBudget)))
                                     : noCycleBudget;
  std::uint64_t instructionsLeft =
      r.instructions.value_or(std::numeric_limits<std::uint64_t>::max());
  try {
    for (bool first = true;; first = false) {
      // A host call is served before anything runs there, also when the last run's
      // budget ended on it; a budget that it ends returns then.
      if (host_ != nullptr && simHost::at(c)) {
        if (const auto ended = serveHostCall(out)) {
          out.reason = *ended;
          break;
        }
        first = true;  // back in the program, where the run may go on from
        if (r.cycles && out.cycles >= *r.cycles && out.cycles > 0) {
          out.reason = stop::cycleLimit;
          break;
        }
        if (r.instructions && out.instructions > 0 && out.instructions >= *r.instructions) {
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
      const slice s = runSlice(r, cyclesLeft, instructionsLeft);
      out.cycles += static_cast<std::uint64_t>(s.cycles);
      out.instructions += s.instructions;
      cyclesLeft -= s.cycles;
      instructionsLeft -= s.instructions;
      std::optional<stop> ended;
      switch (s.reason) {
        case stopReason::cycles:
          if (cyclesLeft <= 0) ended = stop::cycleLimit;
          break;
        case stopReason::instructions:
          if (instructionsLeft == 0) ended = stop::instructionLimit;
          break;
        case stopReason::waiting:
          // Waiting while time is given passes it; with none to pass, it ends the run.
          if (!r.cycles || cyclesLeft <= 0) ended = stop::waiting;
          break;
        case stopReason::breakpoint:
          break;  // a host call or the stop address: seen above
        case stopReason::stopRequest:
          bus.clearStop();
          ended = stop::stopRequest;
          break;
        case stopReason::halted:
          ended = stop::halted;
          break;
        case stopReason::trap:
          ended = stop::trap;
          break;
        case stopReason::refused:
          ended = stop::noInstruction;
          break;
      }
      if (ended) {
        out.reason = *ended;
        break;
      }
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
