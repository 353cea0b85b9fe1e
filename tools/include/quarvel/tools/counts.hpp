// What a run counted, per address: the program counts, the writers format.
#pragma once

#include <cstdint>
#include <vector>

namespace quarvel::tools {

// Counts per address of an instruction's first byte, 64 Ki entries each.
struct executionCounts {
  std::vector<std::uint64_t> executed = std::vector<std::uint64_t>(0x10000);  // instructions run
  std::vector<std::uint64_t> taken = std::vector<std::uint64_t>(0x10000);  // branches that branched
  std::vector<std::uint64_t> cycles = std::vector<std::uint64_t>(0x10000);  // their cycles
};

// A call from one place to a routine, with what it cost including its callees.
struct callArc {
  std::uint16_t site;    // the address of the JSR, or of the instruction an interrupt entered at
  std::uint16_t callee;  // the routine's entry
  std::uint64_t calls;
  std::uint64_t inclusiveCycles;
  std::uint64_t inclusiveInstructions;
};

}  // namespace quarvel::tools
