// The run loop: run in stretches between the events a run waits for, one step at
// a time where an event needs the lines timed or a trace asks for each
// instruction; the counts for coverage and the profile are kept in both.
#include "session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>

#include "profile.hpp"
#include "quarvel/execute.hpp"
#include "quarvel/machine/console.hpp"
#include "quarvel/machine/driver.hpp"
#include "quarvel/machine/labels.hpp"
#include "quarvel/machine/sim_host.hpp"
#include "quarvel/run.hpp"
#include "quarvel/step.hpp"
#include "report.hpp"
#include "trace.hpp"

namespace quarvel::cli {

namespace {

using clock = std::chrono::steady_clock;

constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();
// No instruction or interrupt sequence takes more cycles than this.
constexpr std::uint64_t longestStep = 8;

// The instruction counts of one kind of interrupt, taken in order.
class schedule {
 public:
  explicit schedule(std::vector<std::uint64_t> at) : at_(std::move(at)) {
    std::sort(at_.begin(), at_.end());
  }
  // Whether a request falls due by `instructions`; requests at one boundary are
  // taken together, and each only once.
  bool due(std::uint64_t instructions) {
    const std::size_t first = next_;
    while (next_ < at_.size() && at_[next_] <= instructions) ++next_;
    return next_ != first;
  }
  [[nodiscard]] std::uint64_t nextAt() const { return next_ < at_.size() ? at_[next_] : never; }

 private:
  std::vector<std::uint64_t> at_;
  std::size_t next_ = 0;
};

// A request every `period` cycles, the first at cycle `period`.
struct periodic {
  std::uint64_t period;
  std::uint64_t next;
  explicit periodic(std::uint64_t p) : period(p), next(p == 0 ? never : p) {}
  [[nodiscard]] bool on() const { return period != 0; }
};

// One run: the machine, the schedules, and the probing bus, whose every page is
// a device that forwards to the machine's bus, so that each cycle is seen: for
// the bus trace, and to raise a line in the cycle it is due.
class session {
 public:
  session(machine::computer& m, const plan& p, const runHooks& out)
      : m_(m),
        p_(p),
        out_(out),
        c_(m.processor),
        irqs_(p.irqAt),
        nmis_(p.nmiAt),
        irqEvery_(p.irqEvery),
        nmiEvery_(p.nmiEvery) {
    const bool programPrints = out.host != nullptr || out.devices != nullptr;
    if (out.trace != nullptr) {
      trace_.emplace(out.trace, programPrints && out.trace == stdout, out.lines);
      traceLines_ = std::make_unique<traceFormatter>(m.cpuModel, naming{out.names, out.debug});
    }
    // Both traces to one stream share a writer, so that their lines interleave.
    if (out.busTrace != nullptr && trace_ && out.busTrace == out.trace) {
      busTrace_ = &*trace_;
    } else if (out.busTrace != nullptr) {
      busTraceOwn_.emplace(out.busTrace, programPrints && out.busTrace == stdout, out.lines);
      busTrace_ = &*busTraceOwn_;
    }
    probe_.mapDevice(0x0000, 0xFFFF, {&probeRead, &probeWrite, this});
    // Where run must hand over: the stop address, the host calls, the return of --call.
    if (p.stopAt) m.bus.setBreakpoint(*p.stopAt);
    if (out.host != nullptr) {
      for (auto a = machine::simHost::firstHole; a <= machine::simHost::lastCall; ++a)
        m.bus.setBreakpoint(a);
    }
    if (p.call) m.bus.setBreakpoint(machine::callReturn);
  }
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  outcome run();

 private:
  static std::uint8_t probeRead(void* self, std::uint16_t address) {
    auto& s = *static_cast<session*>(self);
    s.tick();
    const std::uint8_t v = s.m_.bus.read(address);
    s.logCycle(address, v, 'r');
    return v;
  }
  static void probeWrite(void* self, std::uint16_t address, std::uint8_t value) {
    auto& s = *static_cast<session*>(self);
    s.tick();
    s.m_.bus.write(address, value);
    s.logCycle(address, value, 'w');
  }
  // The cycle that the next access makes: raises the lines due in it.
  void tick() {
    if (probeCycle_ == irqEvery_.next) {
      irqEvery_.next += irqEvery_.period;
      irqHeld_ = true;
      c_.irq = true;
    }
    if (probeCycle_ == nmiEvery_.next) {
      nmiEvery_.next += nmiEvery_.period;
      raiseNmi();
    }
    ++probeCycle_;
  }
  void logCycle(std::uint16_t address, std::uint8_t value, char direction) {
    if (busTrace_ == nullptr) return;
    busTraceLine(busTrace_->buffer(), probeCycle_ - 1, address, value, direction);
    busTrace_->done();
  }
  void raiseNmi() {
    nmiHeld_ = true;
    c_.nmi = true;
  }

  void powerOn();
  std::optional<machine::stop> atBoundary(outcome& result);
  int stepOnce(bool probing);
  [[nodiscard]] bool interruptCanCome() const;
  [[nodiscard]] std::uint64_t nextCycleEvent() const {
    return std::min(irqEvery_.next, nmiEvery_.next);
  }
  void showProgress();

  machine::computer& m_;
  const plan& p_;
  const runHooks& out_;
  cpu& c_;
  schedule irqs_;
  schedule nmis_;
  periodic irqEvery_;
  periodic nmiEvery_;
  std::uint64_t instructions_ = 0;
  std::uint8_t callS_ = 0;  // S in the routine of --call: back here, it has returned
  bool irqHeld_ = false;    // the IRQ line is held until the processor takes it
  bool nmiHeld_ = false;    // the NMI line is up until the processor takes it
  mappedBus probe_;
  std::uint64_t probeCycle_ = 0;
  std::optional<blockWriter> trace_;
  std::unique_ptr<traceFormatter> traceLines_;  // with trace_
  std::optional<blockWriter> busTraceOwn_;
  blockWriter* busTrace_ = nullptr;
  clock::time_point start_ = clock::now();
  clock::time_point lastProgress_ = start_;
};

// Power-on: every register zero but bit 5 of P, which reads 1 on the processor;
// then the reset sequence or the start address (or, resuming, the processor as
// it is), the registers --set gives, and for --call a return address that ends
// the run.
void session::powerOn() {
  registers& r = c_.registers;
  if (p_.resume) {
    c_.cycles = 0;
  } else {
    m_.powerOn();
    if (!p_.start) {
      probeCycle_ = 0;
      if (busTrace_ != nullptr) {
        reset(c_, probe_, m_.cpuModel);
      } else {
        reset(c_, m_.bus, m_.cpuModel);
      }
      // The reset sequence is part of the run: its cycles are counted as an
      // interrupt's are, at the first instruction of its handler, so that the
      // profile's total is the run's.
      if (out_.counters != nullptr && out_.counters->cycles != nullptr) {
        out_.counters->cycles[r.getPC()] += c_.cycles;
      }
    } else {
      r.setPC(*p_.start);
    }
    if (p_.call) r.setSP(0xFF);
  }
  for (const registerSet& set : p_.sets) {
    switch (set.name) {
      case 'A':
        r.setA(set.value);
        break;
      case 'X':
        r.setX(set.value);
        break;
      case 'Y':
        r.setY(set.value);
        break;
      case 'P':
        r.setP(set.value | machine::pBit5);  // which no processor can clear
        break;
      default:
        r.setSP(set.value);
        break;
    }
  }
  if (p_.call) {
    // The return address, pushed as JSR pushes it: no cycle of the routine's.
    callS_ = r.getSP();
    machine::enterRoutine(m_, *p_.call, callS_);
    if (out_.cycles != nullptr) {
      out_.cycles->entered(*p_.call, r.getSP(), c_.cycles,
                           out_.counters != nullptr ? out_.counters->instructions : 0);
    }
  }
}

int session::stepOnce(bool probing) {
  const interrupt serving = c_.pending;
  probeCycle_ = c_.cycles;
  const int cycles = probing ? step(c_, probe_, m_.cpuModel) : step(c_, m_.bus, m_.cpuModel);
  if (serving == interrupt::irq) {
    irqHeld_ = false;
    c_.irq = false;
  } else if (serving == interrupt::nmi) {
    nmiHeld_ = false;
    c_.nmi = false;
  }
  return cycles;
}

// Whether a trapped program may still change: an interrupt that comes before the
// last instruction the run may execute (an IRQ only with I clear).
bool session::interruptCanCome() const {
  const bool nmiComes = nmiHeld_ || nmiEvery_.on() || nmis_.nextAt() < p_.maxInstructions;
  const bool irqComes = irqHeld_ || irqEvery_.on() || irqs_.nextAt() < p_.maxInstructions;
  return nmiComes || (irqComes && !c_.registers.getFlag(flagI));
}

void session::showProgress() {
  if (out_.progress == nullptr || clock::now() - lastProgress_ < std::chrono::seconds(1)) return;
  lastProgress_ = clock::now();
  const double seconds = std::chrono::duration<double>(lastProgress_ - start_).count();
  fmt::print(out_.progress, "\rquarvel-run: {} instructions, {:.1f} million per second\x1b[K",
             instructions_, static_cast<double>(instructions_) / seconds / 1e6);
  std::fflush(out_.progress);
}

// What ends or changes the run at an instruction boundary, before the
// instruction there: the host calls, the return of --call, the stop address,
// the limits.
std::optional<machine::stop> session::atBoundary(outcome& result) {
  registers& r = c_.registers;
  for (;;) {
    const std::uint16_t pc = r.getPC();
    if (out_.host != nullptr && machine::simHost::at(c_)) {
      const std::uint8_t s = r.getSP();
      const machine::simHost::result call = out_.host->call(m_);
      // A host call returns as RTS does, in no cycle: the profile's frame for it ends.
      if (out_.cycles != nullptr && !call.failure && !call.exitStatus) {
        out_.cycles->returned(s, c_.cycles,
                              out_.counters != nullptr ? out_.counters->instructions : 0);
      }
      if (call.failure) {
        result.failure = *call.failure;
        return machine::stop::failed;
      }
      if (call.exitStatus) {
        result.exitStatus = *call.exitStatus;
        return machine::stop::exited;
      }
      continue;  // back in the program, where another call may wait
    }
    if (p_.call && pc == machine::callReturn && r.getSP() == callS_) return machine::stop::returned;
    if (pc == p_.stopAt && c_.pending == interrupt::none) return machine::stop::stopAddress;
    if (instructions_ >= p_.maxInstructions) return machine::stop::instructionLimit;
    if (p_.maxCycles && c_.cycles >= *p_.maxCycles) return machine::stop::cycleLimit;
    return std::nullopt;
  }
}

outcome session::run() {
  registers& r = c_.registers;
  outcome result;
  powerOn();

  // A trap is looked for until one is found that an interrupt may still leave;
  // then not until an interrupt has come.
  bool watchTraps = true;
  const auto trapped = [&](std::uint16_t pc) {
    if ((p_.expect && pc == *p_.expect) || !interruptCanCome()) {
      result.reason = machine::stop::trap;
      return true;
    }
    watchTraps = false;
    return false;
  };
  const auto exited = [&] {
    if (out_.devices == nullptr || !out_.devices->exitStatus()) return false;
    result.exitStatus = *out_.devices->exitStatus();
    result.reason = machine::stop::exited;
    return true;
  };

  for (;;) {
    // Requests raised "after instruction N" are seen from the boundary after it;
    // N = 0 is the boundary before the first instruction.
    if (nmis_.due(instructions_)) raiseNmi();
    if (irqs_.due(instructions_)) {
      irqHeld_ = true;
      c_.irq = true;
    }
    if (const auto stop = atBoundary(result)) {
      result.reason = *stop;
      break;
    }
    showProgress();

    const bool tracing = trace_ && instructions_ + 1 >= p_.traceFrom && instructions_ < p_.traceTo;
    const std::uint64_t cycleEvent = nextCycleEvent();
    const bool eventNear = cycleEvent != never && cycleEvent < c_.cycles + longestStep + 1;
    const bool linesHeld = irqHeld_ || nmiHeld_;
    if (tracing || busTrace_ != nullptr || eventNear || linesHeld) {
      // One step, seen; the trace shows instructions, not interrupt sequences.
      const bool instruction = c_.pending == interrupt::none;
      const std::uint16_t pc = r.getPC();
      const std::uint8_t opcode = m_.memory[pc];
      const std::uint64_t before = c_.cycles;
      if (tracing && instruction) {
        traceLines_->line(trace_->buffer(), r, m_.memory, c_.cycles);
        trace_->done();
      }
      int cycles = 0;
      try {
        cycles = stepOnce(busTrace_ != nullptr || eventNear);
      } catch (const lineError&) {
        result.reason = machine::stop::noInstruction;
        break;
      }
      if (instruction && (cycles > 0 || c_.halted())) ++instructions_;
      if (out_.counters != nullptr && cycles > 0) {
        countStep(*out_.counters, m_.cpuModel, pc,
                  instruction ? std::optional(opcode) : std::nullopt, c_, before);
      }
      if (cycles == 0 && c_.execution == runState::waiting) {
        // Waiting with nothing on the lines: time passes to the next request
        // by cycle. Requests by instruction cannot come: none runs.
        if (cycleEvent == never) {
          result.reason = machine::stop::waiting;
          break;
        }
        c_.cycles = cycleEvent;
        probeCycle_ = cycleEvent;
        tick();
      }
      if (exited()) break;
      if (c_.halted()) {
        result.reason = machine::stop::halted;
        break;
      }
      if (!instruction) watchTraps = true;  // an interrupt came
      if (instruction && watchTraps && r.getPC() == pc && cycles > 0 && trapped(pc)) break;
      continue;
    }

    // A stretch of run up to the next event: an instruction-scheduled request,
    // the start of the trace (after its end, none), the limits, or a cycle-scheduled request
    // (stopping short of it so that its cycle can be stepped).
    std::uint64_t until = std::min({p_.maxInstructions, irqs_.nextAt(), nmis_.nextAt(),
                                    instructions_ + (std::uint64_t{1} << 22)});
    if (trace_ && instructions_ + 1 < p_.traceFrom) until = std::min(until, p_.traceFrom - 1);
    runLimits limits{
        .instructions = until - instructions_, .stopAtTrap = watchTraps, .counters = out_.counters};
    std::uint64_t cycleLimit = p_.maxCycles.value_or(never);
    if (cycleEvent != never) cycleLimit = std::min(cycleLimit, cycleEvent - longestStep);
    if (cycleLimit != never) limits.cycles = static_cast<std::int64_t>(cycleLimit - c_.cycles);
    const runResult done = quarvel::run(c_, m_.bus, limits, m_.cpuModel);
    instructions_ += done.instructions;
    if (done.reason == quarvel::stopReason::stopRequest) {
      m_.bus.clearStop();
      if (exited()) break;
      continue;
    }
    if (done.reason == quarvel::stopReason::refused) {
      result.reason = machine::stop::noInstruction;
      break;
    }
    if (done.reason == quarvel::stopReason::halted) {
      result.reason = machine::stop::halted;
      break;
    }
    if (done.reason == quarvel::stopReason::trap && trapped(r.getPC())) break;
    if (done.reason == quarvel::stopReason::waiting && cycleEvent == never && !p_.maxCycles) {
      result.reason = machine::stop::waiting;
      break;
    }
  }
  if (out_.cycles != nullptr) {
    out_.cycles->finish(c_.cycles, out_.counters != nullptr ? out_.counters->instructions : 0);
  }
  if (trace_) trace_->flush();
  if (busTraceOwn_) busTraceOwn_->flush();
  result.seconds = std::chrono::duration<double>(clock::now() - start_).count();
  result.instructions = instructions_;
  result.cycles = c_.cycles;
  result.pc = r.getPC();
  if (out_.progress != nullptr && lastProgress_ != start_) {
    std::fputs("\r\x1b[K", out_.progress);  // the summary takes the progress line's place
  }
  return result;
}

}  // namespace

outcome run(machine::computer& m, const plan& p, const runHooks& out) {
  session s(m, p, out);
  return s.run();
}

}  // namespace quarvel::cli
