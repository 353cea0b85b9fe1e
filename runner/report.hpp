// What quarvel-run writes: trace lines, memory dumps and the closing summary.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "quarvel/memory.hpp"
#include "session.hpp"

namespace quarvel::runner {

// One trace line for the instruction at PC, before it executes, in fixed columns:
// "C000  A9 42     LDA #$42    A:00 X:00 Y:00 P:24 SP:FD CYC:7"
void traceLine(fmt::memory_buffer& out, const state& s, std::uint64_t cycles);

// Memory as hex lines of 16 bytes, each led by its address: "0400: A9 42 …".
void dumpLines(fmt::memory_buffer& out, const memory& m, range r);

// The summary for standard error: why the run stopped, the registers,
// instructions, cycles and speed.
std::string summary(const outcome& o, const state& s);

}  // namespace quarvel::runner
