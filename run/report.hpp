// What quarvel-run writes: memory dumps and the closing summary.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "quarvel/models.hpp"
#include "quarvel/registers.hpp"
#include "session.hpp"

namespace quarvel::tools {
class debugInfo;
}

namespace quarvel::machine {
class labels;
}

namespace quarvel::cli {

// What names an address in what quarvel-run writes: its label, and the source line
// of the debug file; either may be null.
struct naming {
  const machine::labels* names = nullptr;
  const tools::debugInfo* debug = nullptr;
};

// A memory range for --dump.
struct range {
  std::uint16_t start;
  std::uint32_t length;  // 1 to 65536 - start
};

// The registers as every line of quarvel-run shows them: "A:00 X:00 Y:00 P:24 SP:FD".
std::string registerColumns(const registers& r);

// The source line of an address in the debug file, "t.c:5"; empty without one
// or without a debug file.
std::string sourceOf(std::uint16_t address, const tools::debugInfo* debug);

// Memory as hex lines of 16 bytes, each led by its address: "0400: A9 42 …".
void dumpLines(fmt::memory_buffer& out, const std::array<std::uint8_t, 0x10000>& memory, range r);

// An address as the summary names it: "$0408", with its label "$0408 (done)",
// and its source line "$0408 (done, t.s:31)".
std::string addressText(std::uint16_t address, naming n);

// The summary for standard error: why the run stopped (where it stopped and, for
// an --expect it missed, where it should have), the registers, instructions and
// cycles; with stats, the time and speed too.
std::string summary(const outcome& o, const machine::computer& m, const plan& p, naming names,
                    bool stats);

}  // namespace quarvel::cli
