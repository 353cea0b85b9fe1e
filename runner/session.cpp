// Loading a program image and running it: run in stretches between the events a
// run waits for, one step at a time where an event needs the lines timed or the
// trace asks for each instruction.
#include "session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "quarvel/execute.hpp"
#include "quarvel/run.hpp"
#include "quarvel/step.hpp"
#include "report.hpp"

namespace quarvel::runner {

namespace {

using clock = std::chrono::steady_clock;

constexpr std::uint8_t bit5 = 0x20;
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

// Writes text in large blocks; the trace of a long run is most of its cost.
class blockWriter {
 public:
  explicit blockWriter(std::FILE* out) : out_(out) {}
  blockWriter(const blockWriter&) = delete;
  blockWriter& operator=(const blockWriter&) = delete;
  ~blockWriter() { flush(); }

  fmt::memory_buffer& buffer() { return buffer_; }
  void done() {
    if (buffer_.size() > (1 << 16)) flush();
  }
  void flush() {
    if (out_ != nullptr && buffer_.size() > 0) std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
    buffer_.clear();
  }

 private:
  std::FILE* out_;
  fmt::memory_buffer buffer_;
};

// One run: the machine, the schedules, and the probing bus, whose every page is
// a device that forwards to the machine's bus, so that each cycle is seen: for
// the bus trace, and to raise a line in the cycle it is due.
class session {
 public:
  session(machine& m, const options& o, const sinks& out)
      : m_(m),
        o_(o),
        c_(m.processor),
        irqs_(o.irqAt),
        nmis_(o.nmiAt),
        irqEvery_(o.irqEvery),
        nmiEvery_(o.nmiEvery) {
    if (out.trace != nullptr) trace_.emplace(out.trace);
    // Both traces to one stream share a writer, so that their lines interleave.
    if (out.busTrace != nullptr && out.busTrace == out.trace) {
      busTrace_ = &*trace_;
    } else if (out.busTrace != nullptr) {
      busTraceOwn_.emplace(out.busTrace);
      busTrace_ = &*busTraceOwn_;
    }
    progress_ = out.progress;
    probe_.mapDevice(0x0000, 0xFFFF, {&probeRead, &probeWrite, this});
    if (o.stopAt) m.bus.setBreakpoint(*o.stopAt);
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
    fmt::format_to(std::back_inserter(busTrace_->buffer()), "{:>10}  {:04X}  {:02X}  {}\n",
                   probeCycle_ - 1, address, value, direction);
    busTrace_->done();
  }
  void raiseNmi() {
    // An edge needs the line seen high once: a new edge drops it first when the
    // processor has not yet sampled it low since the last.
    nmiHeld_ = true;
    c_.nmi = true;
  }

  // One step on the probing bus or the plain one, with the lines it held dropped
  // once the processor has started to serve them.
  int stepOnce(bool probing);
  [[nodiscard]] bool interruptCanCome() const;
  [[nodiscard]] std::uint64_t nextCycleEvent() const {
    return std::min(irqEvery_.next, nmiEvery_.next);
  }
  void showProgress();

  machine& m_;
  const options& o_;
  cpu& c_;
  schedule irqs_;
  schedule nmis_;
  periodic irqEvery_;
  periodic nmiEvery_;
  std::uint64_t instructions_ = 0;
  bool irqHeld_ = false;  // the IRQ line is held until the processor takes it
  bool nmiHeld_ = false;  // the NMI line is up until the processor takes it
  mappedBus probe_;
  std::uint64_t probeCycle_ = 0;
  std::optional<blockWriter> trace_;
  std::optional<blockWriter> busTraceOwn_;
  blockWriter* busTrace_ = nullptr;
  std::FILE* progress_ = nullptr;
  clock::time_point start_ = clock::now();
  clock::time_point lastProgress_ = start_;
};

int session::stepOnce(bool probing) {
  const interrupt serving = c_.pending;
  probeCycle_ = c_.cycles;
  const int cycles = probing ? step(c_, probe_, m_.part) : step(c_, m_.bus, m_.part);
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
  const bool nmiComes = nmiHeld_ || nmiEvery_.on() || nmis_.nextAt() < o_.maxInstructions;
  const bool irqComes = irqHeld_ || irqEvery_.on() || irqs_.nextAt() < o_.maxInstructions;
  return nmiComes || (irqComes && !c_.registers.getFlag(flagI));
}

void session::showProgress() {
  if (progress_ == nullptr || clock::now() - lastProgress_ < std::chrono::seconds(1)) return;
  lastProgress_ = clock::now();
  const double seconds = std::chrono::duration<double>(lastProgress_ - start_).count();
  fmt::print(progress_, "\rquarvel-run: {} instructions, {:.1f} million per second\x1b[K",
             instructions_, static_cast<double>(instructions_) / seconds / 1e6);
  std::fflush(progress_);
}

outcome session::run() {
  registers& r = c_.registers;
  outcome result;
  // Power-on: every register zero but bit 5 of P, which reads 1 on the processor.
  c_ = cpu{};
  r.setP(bit5);
  if (o_.reset) {
    probeCycle_ = 0;
    if (busTrace_ != nullptr) {
      reset(c_, probe_, m_.part);
    } else {
      reset(c_, m_.bus, m_.part);
    }
  } else {
    r.setPC(o_.start.value_or(o_.load));
  }

  // A trap is looked for until one is found that an interrupt may still leave;
  // then not until an interrupt has come.
  bool watchTraps = true;
  const auto trapped = [&](std::uint16_t pc) {
    if ((o_.expect && pc == *o_.expect) || !interruptCanCome()) {
      result.reason = stopReason::trap;
      return true;
    }
    watchTraps = false;
    return false;
  };

  for (;;) {
    const std::uint64_t count = instructions_;
    // Requests raised "after instruction N" are seen from the boundary after it;
    // N = 0 is the boundary before the first instruction.
    if (nmis_.due(count)) raiseNmi();
    if (irqs_.due(count)) {
      irqHeld_ = true;
      c_.irq = true;
    }
    if (r.getPC() == o_.stopAt) {
      result.reason = stopReason::stopAddress;
      break;
    }
    if (count >= o_.maxInstructions) {
      result.reason = stopReason::instructionLimit;
      break;
    }
    showProgress();

    const bool tracing = trace_ && count + 1 >= o_.traceFrom;
    const std::uint64_t cycleEvent = nextCycleEvent();
    const bool eventNear = cycleEvent != never && cycleEvent < c_.cycles + longestStep + 1;
    const bool linesHeld = irqHeld_ || nmiHeld_;
    if (tracing || busTrace_ != nullptr || eventNear || linesHeld) {
      // One step, seen; the trace shows instructions, not interrupt sequences.
      if (tracing && c_.pending == interrupt::none) {
        traceLine(trace_->buffer(), r, m_.memory, c_.cycles, m_.part);
        trace_->done();
      }
      const std::uint16_t pc = r.getPC();
      const bool instruction = c_.pending == interrupt::none;
      try {
        const bool probing = busTrace_ != nullptr || eventNear;
        const int cycles = stepOnce(probing);
        if (instruction && (cycles > 0 || c_.halted())) ++instructions_;
        if (cycles == 0 && c_.execution == runState::waiting) {
          // Waiting with nothing on the lines: time passes to the next request
          // by cycle. Requests by instruction cannot come: none runs.
          if (cycleEvent == never) {
            result.reason = stopReason::waiting;
            break;
          }
          c_.cycles = cycleEvent;
          probeCycle_ = cycleEvent;
          tick();
        }
      } catch (const lineError&) {
        result.reason = stopReason::noInstruction;
        break;
      }
      if (c_.halted()) {
        result.reason = stopReason::halted;
        break;
      }
      if (!instruction) watchTraps = true;  // an interrupt came
      if (instruction && watchTraps && r.getPC() == pc && trapped(pc)) break;
      continue;
    }

    // A stretch of run up to the next event: an instruction-scheduled request,
    // the start of the trace, the limit, or a cycle-scheduled request (stopping
    // short of it so that its cycle can be stepped).
    std::uint64_t until = std::min(
        {o_.maxInstructions, irqs_.nextAt(), nmis_.nextAt(), count + (std::uint64_t{1} << 22)});
    if (trace_) until = std::min(until, o_.traceFrom - 1);
    runLimits limits{.instructions = until - count, .stopAtTrap = watchTraps};
    if (cycleEvent != never) {
      limits.cycles = static_cast<std::int64_t>(cycleEvent - longestStep - c_.cycles);
    }
    const runResult done = quarvel::run(c_, m_.bus, limits, m_.part);
    instructions_ += done.instructions;
    if (done.reason == quarvel::stopReason::refused) {
      result.reason = stopReason::noInstruction;
      break;
    }
    if (done.reason == quarvel::stopReason::halted) {
      result.reason = stopReason::halted;
      break;
    }
    if (done.reason == quarvel::stopReason::breakpoint) continue;  // the stop address, above
    if (done.reason == quarvel::stopReason::trap && trapped(r.getPC())) break;
    if (done.reason == quarvel::stopReason::waiting && cycleEvent == never) {
      result.reason = stopReason::waiting;
      break;
    }
  }
  result.seconds = std::chrono::duration<double>(clock::now() - start_).count();
  result.instructions = instructions_;
  result.cycles = c_.cycles;
  result.pc = r.getPC();
  if (progress_ != nullptr && lastProgress_ != start_) {
    std::fputs("\r\x1b[K", progress_);  // the summary takes the progress line's place
  }
  return result;
}

}  // namespace

std::optional<std::string> loadImage(machine& m, const std::string& path, std::uint16_t at) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fmt::format("cannot read image {}: {}", path, std::strerror(errno));
  const std::size_t room = 0x10000 - at;
  // One byte more than fits is enough to know the image is too large.
  std::vector<char> bytes(room + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return fmt::format("cannot read image {}: {}", path, std::strerror(errno));
  const auto size = static_cast<std::size_t>(in.gcount());
  if (size == 0) return fmt::format("image {} is empty", path);
  if (size > room) {
    return fmt::format("image {} does not fit at ${:04X}: {} bytes from there to the end of memory",
                       path, at, room);
  }
  m.memory.fill(0);
  std::memcpy(&m.memory[at], bytes.data(), size);
  return std::nullopt;
}

outcome run(machine& m, const options& o, const sinks& out) {
  session s(m, o, out);
  return s.run();
}

}  // namespace quarvel::runner
