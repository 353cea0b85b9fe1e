// What quarvel-run writes: trace lines, memory dumps and the closing summary.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "quarvel/models.hpp"
#include "quarvel/registers.hpp"
#include "session.hpp"

namespace quarvel::runner {

class labels;

// Where the last bytes written to standard output and standard error left their
// lines, so that the runner's own text (a dump, the summary) starts on a line of
// its own after a program's output that did not end one.
class lineEnds {
 public:
  // sameFile: standard output and standard error are one file (a terminal, or
  // 2>&1), where a line left open by either is open for both.
  explicit lineEnds(bool sameFile) : sameFile_(sameFile) {}
  // Descriptor `fd` was written, `last` the last byte; only 1 and 2 count.
  void wrote(int fd, std::uint8_t last);
  // Whether text written now to `fd` (1 or 2) would continue an unfinished line.
  [[nodiscard]] bool midLine(int fd) const { return fd == 1 ? outOpen_ : errOpen_; }

 private:
  bool sameFile_;
  bool outOpen_ = false;
  bool errOpen_ = false;
};

// A memory range for --dump.
struct range {
  std::uint16_t start;
  std::uint32_t length;  // 1 to 65536 - start
};

// The registers as every line of quarvel-run shows them: "A:00 X:00 Y:00 P:24 SP:FD".
std::string registerColumns(const registers& r);

// One trace line for the instruction at PC, before it executes, in fixed columns:
// "C000  A9 42     LDA #$42    A:00 X:00 Y:00 P:24 SP:FD CYC:7". With labels, an
// operand that has one is written as it, in a wider column, and the label of the
// instruction's own address follows the cycles.
void traceLine(fmt::memory_buffer& out, const registers& r,
               const std::array<std::uint8_t, 0x10000>& memory, std::uint64_t cycles, model m,
               const labels* names);

// Memory as hex lines of 16 bytes, each led by its address: "0400: A9 42 …".
void dumpLines(fmt::memory_buffer& out, const std::array<std::uint8_t, 0x10000>& memory, range r);

// An address as the summary names it: "$0408", with its label "$0408 (done)".
std::string addressText(std::uint16_t address, const labels* names);

// The summary for standard error: why the run stopped (where it stopped and, for
// an --expect it missed, where it should have), the registers, instructions and
// cycles; with stats, the time and speed too.
std::string summary(const outcome& o, const machine& m, const plan& p, const labels* names,
                    bool stats);

}  // namespace quarvel::runner
