// quarvel-run's traces: the writer of their blocks, the instruction trace's lines
// from per-address caches, and the bus trace's line of a cycle.
#pragma once

#include <fmt/format.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quarvel/models.hpp"
#include "quarvel/registers.hpp"
#include "report.hpp"

namespace quarvel::machine {
class lineEnds;
}

namespace quarvel::cli {

// Writes text in large blocks, a long run's trace being most of its cost, from a
// thread of its own, so that the file's writes and the run take their time side
// by side; or line by line where the program prints to the same stream, so that
// what it prints comes between the lines where it does. `lines` learns how what
// is written to standard output ends.
class blockWriter {
 public:
  blockWriter(std::FILE* out, bool lineByLine, machine::lineEnds* lines);
  blockWriter(const blockWriter&) = delete;
  blockWriter& operator=(const blockWriter&) = delete;
  ~blockWriter();

  fmt::memory_buffer& buffer() { return buffers_[filling_]; }
  // After a line: the block goes when it is full, or at once, line by line.
  void done() {
    if (lineByLine_ || buffers_[filling_].size() >= blockSize) handOff(lineByLine_);
  }
  // Everything given so far written, when it returns.
  void flush();

 private:
  static constexpr std::size_t blockSize = std::size_t{1} << 20;

  void handOff(bool here);
  void writeBlocks();

  std::FILE* out_;
  bool lineByLine_;
  machine::lineEnds* lines_;
  std::array<fmt::memory_buffer, 2> buffers_;
  std::size_t filling_ = 0;  // the buffer that lines go to; the other is being written
  std::mutex mutex_;
  std::condition_variable changed_;
  bool writing_ = false;  // the other buffer is the thread's to write
  bool quit_ = false;
  std::thread thread_;  // started by the first block
};

// Writes trace lines, one an instruction before it executes, in fixed columns:
// "C000  A9 42     LDA #$42    A:00 X:00 Y:00 P:24 SP:FD CYC:7". With labels, an
// operand that has one is written as it, in a wider column, and the label of the
// instruction's own address follows the cycles; with a debug file, then its
// source line ("t.c:5").
// What an address shows is worked out once: its bytes and disassembly again only
// when the bytes there have changed, its label and source line never again, as
// neither the labels nor the debug file change in a run.
class traceFormatter {
 public:
  traceFormatter(model m, naming n);

  void line(fmt::memory_buffer& out, const registers& r,
            const std::array<std::uint8_t, 0x10000>& memory, std::uint64_t cycles);

 private:
  // An address's columns before the registers, and the bytes they were made from.
  struct head {
    std::uint32_t bytes = ~std::uint32_t{0};  // the instruction's bytes, the first lowest
    std::string text;                         // "C000  A9 42     LDA #$42    "
  };
  // An address's columns after the cycles, to the line's end: "  done  t.c:5\n".
  struct tail {
    bool known = false;
    std::string text;
  };

  const std::string& headAt(std::uint16_t pc, const std::array<std::uint8_t, 0x10000>& memory);
  const std::string& tailAt(std::uint16_t pc);

  model model_;
  naming naming_;
  bool named_;                               // labels given: operands by name, a wider column
  std::array<std::uint8_t, 256> lengths_{};  // an opcode's bytes, at least 1
  std::vector<head> heads_;
  std::vector<tail> tails_;
};

// The bus trace's line of one cycle: its number, address, value and 'r' or 'w',
// "         0  0400  A2  r".
void busTraceLine(fmt::memory_buffer& out, std::uint64_t cycle, std::uint16_t address,
                  std::uint8_t value, char direction);

}  // namespace quarvel::cli
