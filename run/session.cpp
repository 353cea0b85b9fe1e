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

// The simulator's host calls, each ending, as RTS would, the profile's frame for it.
class profiledHost final : public machine::hostCalls {
 public:
  profiledHost(machine::simHost& host, const runHooks& out) : host_(host), out_(out) {}
  machine::simHost::result serve(machine::computer& m, std::uint64_t /*ran*/) override {
    const std::uint8_t s = m.processor.registers.getSP();
    machine::simHost::result call = host_.call(m);
    if (out_.cycles != nullptr && !call.failure && !call.exitStatus) {
      out_.cycles->returned(s, m.processor.cycles,
                            out_.counters != nullptr ? out_.counters->instructions : 0);
    }
    return call;
  }

 private:
  machine::simHost& host_;
  const runHooks& out_;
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
        nmiEvery_(p.nmiEvery),
        host_(out.host != nullptr ? std::optional<profiledHost>(std::in_place, *out.host, out)
                                  : std::nullopt),
        drive_(host_ ? machine::driver(m, *host_) : machine::driver(m, nullptr)) {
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
    // Where a stretch must hand over, besides the host calls, which the driver
    // serves: the stop address and the return of --call.
    if (p.stopAt) m.bus.setBreakpoint(*p.stopAt);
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
  // Runs a stretch on the driver; the run's end when it came to one.
  std::optional<machine::stop> runStretch(outcome& result);
  bool stepSeen(blockWriter* trace, std::uint64_t cycleEvent, outcome& result);
  bool trapped(std::uint16_t pc, outcome& result);
  [[nodiscard]] bool exited(outcome& result) const;
  // What the outcome says of the whole run, and the outputs finished.
  void finish(outcome& result);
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
  std::optional<profiledHost> host_;
  machine::driver drive_;
  std::uint64_t instructions_ = 0;
  std::uint8_t callS_ = 0;  // S in the routine of --call: back here, it has returned
  // A trap is looked for until one is found that an interrupt may still leave;
  // then not until an interrupt has come.
  bool watchTraps_ = true;
  bool irqHeld_ = false;  // the IRQ line is held until the processor takes it
  bool nmiHeld_ = false;  // the NMI line is up until the processor takes it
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
  const registers& r = c_.registers;
  machine::runOutcome served;
  if (drive_.serveHostCalls(served)) {
    result.failure = served.failure;
    result.exitStatus = served.exitStatus;
    return served.reason;
  }
  const std::uint16_t pc = r.getPC();
  if (p_.call && pc == machine::callReturn && r.getSP() == callS_) return machine::stop::returned;
  if (pc == p_.stopAt && c_.pending == interrupt::none) return machine::stop::stopAddress;
  if (instructions_ >= p_.maxInstructions) return machine::stop::instructionLimit;
  if (p_.maxCycles && c_.cycles >= *p_.maxCycles) return machine::stop::cycleLimit;
  return std::nullopt;
}

// A stretch of run up to the next event: an instruction-scheduled request, the
// start of the trace, the limits, or a cycle-scheduled request (stopping short of
// it so that its cycle can be stepped). None: the loop goes on, at a boundary
// where atBoundary looks first.
std::optional<machine::stop> session::runStretch(outcome& result) {
  std::uint64_t until = std::min({p_.maxInstructions, irqs_.nextAt(), nmis_.nextAt(),
                                  instructions_ + (std::uint64_t{1} << 22)});
  // Up to the start of the trace; after its end, nothing stops for it.
  if (trace_ && instructions_ + 1 < p_.traceFrom) until = std::min(until, p_.traceFrom - 1);
  machine::runRequest request{
      .instructions = until - instructions_, .stopAtTrap = watchTraps_, .counters = out_.counters};
  const std::uint64_t cycleEvent = nextCycleEvent();
  std::uint64_t cycleLimit = p_.maxCycles.value_or(never);
  if (cycleEvent != never) cycleLimit = std::min(cycleLimit, cycleEvent - longestStep);
  if (cycleLimit != never) request.cycles = cycleLimit - c_.cycles;
  const machine::runOutcome done = drive_.run(request);
  instructions_ += done.instructions;
  switch (done.reason) {
    case machine::stop::exited:
    case machine::stop::failed:
      result.exitStatus = done.exitStatus;
      result.failure = done.failure;
      return done.reason;
    case machine::stop::noInstruction:
    case machine::stop::halted:
    case machine::stop::trap:
      return done.reason;
    case machine::stop::waiting:
      // With a request by cycle to come or a cycle limit, time passes to it.
      if (cycleEvent == never && !p_.maxCycles) return done.reason;
      return std::nullopt;
    default:
      return std::nullopt;  // a budget spent, an address reached, a stop request
  }
}

// Whether a trap at `pc` ends the run: one that no interrupt may still leave, or
// the expected one. Otherwise traps are not looked for until an interrupt comes.
bool session::trapped(std::uint16_t pc, outcome& result) {
  if ((p_.expect && pc == *p_.expect) || !interruptCanCome()) {
    result.reason = machine::stop::trap;
    return true;
  }
  watchTraps_ = false;
  return false;
}

bool session::exited(outcome& result) const {
  const std::optional<int> status =
      out_.devices != nullptr ? out_.devices->exitStatus() : std::nullopt;
  if (!status) return false;
  result.exitStatus = *status;
  result.reason = machine::stop::exited;
  return true;
}

// One step, seen: traced to `trace` (when not null), on the probing bus where a
// line is due in a cycle, its counts kept. True when it ended the run.
bool session::stepSeen(blockWriter* trace, std::uint64_t cycleEvent, outcome& result) {
  const registers& r = c_.registers;
  const bool eventNear = cycleEvent != never && cycleEvent < c_.cycles + longestStep + 1;
  // The trace shows instructions, not interrupt sequences.
  const bool instruction = c_.pending == interrupt::none;
  const std::uint16_t pc = r.getPC();
  const std::uint8_t opcode = m_.memory[pc];
  const std::uint64_t before = c_.cycles;
  if (trace != nullptr && instruction) {
    traceLines_->line(trace->buffer(), r, m_.memory, c_.cycles);
    trace->done();
  }
  int cycles = 0;
  try {
    cycles = stepOnce(busTrace_ != nullptr || eventNear);
  } catch (const lineError&) {
    result.reason = machine::stop::noInstruction;
    return true;
  }
  if (instruction && (cycles > 0 || c_.halted())) ++instructions_;
  if (out_.counters != nullptr && cycles > 0) {
    countStep(*out_.counters, m_.cpuModel, pc, instruction ? std::optional(opcode) : std::nullopt,
              c_, before);
  }
  if (cycles == 0 && c_.execution == runState::waiting) {
    // Waiting with nothing on the lines: time passes to the next request by
    // cycle. Requests by instruction cannot come: none runs.
    if (cycleEvent == never) {
      result.reason = machine::stop::waiting;
      return true;
    }
    c_.cycles = cycleEvent;
    probeCycle_ = cycleEvent;
    tick();
  }
  if (exited(result)) return true;
  if (c_.halted()) {
    result.reason = machine::stop::halted;
    return true;
  }
  if (!instruction) watchTraps_ = true;  // an interrupt came
  return instruction && watchTraps_ && r.getPC() == pc && cycles > 0 && trapped(pc, result);
}

outcome session::run() {
  outcome result;
  powerOn();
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
    const bool traced = instructions_ + 1 >= p_.traceFrom && instructions_ < p_.traceTo;
    blockWriter* tracing = trace_ && traced ? &*trace_ : nullptr;
    const std::uint64_t cycleEvent = nextCycleEvent();
    const bool eventNear = cycleEvent != never && cycleEvent < c_.cycles + longestStep + 1;
    if (tracing != nullptr || busTrace_ != nullptr || eventNear || irqHeld_ || nmiHeld_) {
      if (stepSeen(tracing, cycleEvent, result)) break;
    } else if (const auto stop = runStretch(result)) {
      if (*stop != machine::stop::trap || trapped(c_.registers.getPC(), result)) {
        result.reason = *stop;
        break;
      }
    } else if (exited(result)) {
      break;
    }
  }
  finish(result);
  return result;
}

void session::finish(outcome& result) {
  if (out_.cycles != nullptr) {
    out_.cycles->finish(c_.cycles, out_.counters != nullptr ? out_.counters->instructions : 0);
  }
  if (trace_) trace_->flush();
  if (busTraceOwn_) busTraceOwn_->flush();
  result.seconds = std::chrono::duration<double>(clock::now() - start_).count();
  result.instructions = instructions_;
  result.cycles = c_.cycles;
  result.pc = c_.registers.getPC();
  if (out_.progress != nullptr && lastProgress_ != start_) {
    std::fputs("\r\x1b[K", out_.progress);  // the summary takes the progress line's place
  }
}

}  // namespace

outcome run(machine::computer& m, const plan& p, const runHooks& out) {
  session s(m, p, out);
  return s.run();
}

}  // namespace quarvel::cli
