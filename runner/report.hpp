// What quarvel-run writes: trace lines, memory dumps and the closing summary.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "quarvel/models.hpp"
#include "quarvel/registers.hpp"
#include "session.hpp"

namespace quarvel::runner {

// One trace line for the instruction at PC, before it executes, in fixed columns:
// "C000  A9 42     LDA #$42    A:00 X:00 Y:00 P:24 SP:FD CYC:7"
void traceLine(fmt::memory_buffer& out, const registers& r,
               const std::array<std::uint8_t, 0x10000>& memory, std::uint64_t cycles, model m);

// Memory as hex lines of 16 bytes, each led by its address: "0400: A9 42 …".
void dumpLines(fmt::memory_buffer& out, const std::array<std::uint8_t, 0x10000>& memory, range r);

// The summary for standard error: why the run stopped, the registers,
// instructions, cycles and speed.
std::string summary(const outcome& o, const machine& m);

}  // namespace quarvel::runner
