// Loading a program image and running it, one step at a time.
#include "session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "quarvel/step.hpp"
#include "report.hpp"

namespace quarvel::runner {

namespace {

using clock = std::chrono::steady_clock;

constexpr std::uint8_t bit5 = 0x20;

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
  [[nodiscard]] std::uint64_t nextAt() const {
    return next_ < at_.size() ? at_[next_] : UINT64_MAX;
  }

 private:
  std::vector<std::uint64_t> at_;
  std::size_t next_ = 0;
};

// Writes trace text in large blocks; the trace of a long run is most of its cost.
class traceWriter {
 public:
  explicit traceWriter(std::FILE* out) : out_(out) {}
  traceWriter(const traceWriter&) = delete;
  traceWriter& operator=(const traceWriter&) = delete;
  ~traceWriter() { flush(); }

  void line(const state& s, std::uint64_t cycles) {
    traceLine(buffer_, s, cycles);
    if (buffer_.size() > (1 << 16)) flush();
  }
  void flush() {
    if (out_ != nullptr && buffer_.size() > 0) {
      std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
    }
    buffer_.clear();
  }

 private:
  std::FILE* out_;
  fmt::memory_buffer buffer_;
};

}  // namespace

std::optional<std::string> loadImage(state& s, const std::string& path, std::uint16_t at) {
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
  s.memory = memory{};
  std::memcpy(&s.memory.cells[at], bytes.data(), size);
  return std::nullopt;
}

outcome run(state& s, const options& o, std::FILE* trace, std::FILE* progress) {
  registers& r = s.registers;
  outcome result;
  // Power-on: every register zero but bit 5 of P, which reads 1 on the processor.
  r = registers{};
  r.setP(bit5);
  if (o.reset) {
    result.cycles += static_cast<std::uint64_t>(reset(s));
  } else {
    r.setPC(o.start.value_or(o.load));
  }

  schedule irqs(o.irqAt);
  schedule nmis(o.nmiAt);
  bool irqPending = false;
  std::optional<traceWriter> tracer;
  if (trace != nullptr) tracer.emplace(trace);
  const int stopAt = o.stopAt ? *o.stopAt : -1;
  // Kept in locals, not in the result, so that the loop keeps them in registers.
  std::uint64_t count = 0;
  std::uint64_t cycles = result.cycles;

  const clock::time_point start = clock::now();
  clock::time_point lastProgress = start;
  std::uint64_t progressCount = 0;  // the clock is read once in many instructions
  const auto elapsed = [&] { return std::chrono::duration<double>(clock::now() - start).count(); };

  // A trapped program can change only through an interrupt that still comes
  // before the last instruction the run may execute.
  const auto interruptCanCome = [&] {
    const bool irqComes = irqPending || irqs.nextAt() < o.maxInstructions;
    return nmis.nextAt() < o.maxInstructions || (irqComes && !r.getFlag(flagI));
  };

  for (;;) {
    // Requests raised "after instruction N" are seen at the boundary after it;
    // N = 0 is the boundary before the first instruction.
    // NMI is an edge: requests at one boundary make one.
    if (nmis.due(count)) cycles += static_cast<std::uint64_t>(nmi(s));
    if (irqs.due(count)) irqPending = true;
    if (irqPending && !r.getFlag(flagI)) {
      cycles += static_cast<std::uint64_t>(irq(s));
      irqPending = false;
    }
    if (r.getPC() == stopAt) {
      result.reason = stopReason::stopAddress;
      break;
    }
    if (count >= o.maxInstructions) {
      result.reason = stopReason::instructionLimit;
      break;
    }
    if (progress != nullptr && count - progressCount >= (std::uint64_t{1} << 20) &&
        clock::now() - lastProgress >= std::chrono::seconds(1)) {
      progressCount = count;
      lastProgress = clock::now();
      fmt::print(progress, "\rquarvel-run: {} instructions, {:.1f} million per second\x1b[K", count,
                 static_cast<double>(count) / elapsed() / 1e6);
      std::fflush(progress);
    }

    // Up to the next event, nothing but the steps and their stop checks: one
    // instruction at a time while something is to be seen at every boundary.
    const bool tracing = tracer && count + 1 >= o.traceFrom;
    std::uint64_t until = std::min(
        {o.maxInstructions, irqs.nextAt(), nmis.nextAt(), count + (std::uint64_t{1} << 22)});
    if (tracer && !tracing) until = std::min(until, o.traceFrom - 1);
    if (tracing || irqPending) until = count + 1;
    bool stopped = false;
    while (count < until) {
      if (r.getPC() == stopAt) {
        result.reason = stopReason::stopAddress;
        stopped = true;
        break;
      }
      if (tracing) tracer->line(s, cycles);
      const std::uint16_t pc = r.getPC();
      try {
        cycles += static_cast<std::uint64_t>(step(s));
      } catch (const lineError&) {
        result.reason = stopReason::noInstruction;
        stopped = true;
        break;
      }
      ++count;
      if (r.getPC() == pc && !interruptCanCome()) [[unlikely]] {
        result.reason = stopReason::trap;
        stopped = true;
        break;
      }
    }
    if (stopped) break;
  }
  result.seconds = elapsed();
  result.instructions = count;
  result.cycles = cycles;
  result.pc = r.getPC();
  if (progress != nullptr && lastProgress != start) {
    std::fputs("\r\x1b[K", progress);  // the summary takes the progress line's place
  }
  return result;
}

}  // namespace quarvel::runner
