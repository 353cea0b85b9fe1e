// A cycle profile: the calls from each place to each subroutine entered by JSR (or
// by BRK or an interrupt), with the cycles spent inside them, kept on a shadow
// stack from the run loop's calls and returns; the table and the callgrind file
// charge each instruction's own cycles to its routine as tools::routineMap tells
// it. An interrupt's sequence is no instruction's: its cycles go to the handler's
// first instruction.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "quarvel/machine/labels.hpp"
#include "quarvel/run_limits.hpp"
#include "quarvel/tools/counts.hpp"
#include "quarvel/tools/debug_info.hpp"

namespace quarvel::cli {

class profile {
 public:
  // With the functions of `info` (or none) as routines however entered, and the
  // cycles counted per address, which the interrupts' sequences are added to.
  profile(const tools::debugInfo* info, std::uint64_t* cycles) : info_(info), cycles_(cycles) {}
  // The hook for runCounters: onFlow = &profile::flowed, context = the profile.
  static void flowed(void* self, const flowEvent& e);
  // A routine entered without a JSR (the routine of --call), with S inside it.
  void entered(std::uint16_t routine, std::uint8_t s, std::uint64_t cycle,
               std::uint64_t instructions);
  // A return that pulls from S `pulled` + 1 up, made without an RTS (a host call's).
  void returned(std::uint8_t pulled, std::uint64_t cycle, std::uint64_t instructions);
  // The subroutines still running at the end count to the end.
  void finish(std::uint64_t cycles, std::uint64_t instructions);
  // The table: each routine's calls, inclusive and exclusive (own) cycles and
  // name, by inclusive cycles; then the instructions executed at each address.
  void write(std::FILE* out, const machine::labels& names, const tools::debugInfo* info,
             const tools::executionCounts& counts) const;
  // The calls by their place and routine, with their inclusive costs.
  [[nodiscard]] std::vector<tools::callArc> calls() const;
  // The routines entered without a call, with their costs (their site is theirs).
  [[nodiscard]] std::vector<tools::callArc> entries() const;

 private:
  struct frame {
    std::uint16_t routine;
    std::uint16_t key;   // its function's entry where it has one: what recursion is counted by
    std::uint16_t site;  // where it was entered from
    std::uint8_t s;      // S inside it: a return that leaves S above it leaves it
    bool called;         // entered by a call or an interrupt, which makes an arc
    std::uint64_t cycle;
    std::uint64_t instructions;
  };
  struct arcTotals {
    std::uint64_t calls = 0;
    std::uint64_t cycles = 0;
    std::uint64_t instructions = 0;
  };
  void enter(std::uint16_t routine, std::uint16_t site, std::uint8_t s, bool called,
             std::uint64_t cycle, std::uint64_t instructions);
  void leave(std::uint64_t cycle, std::uint64_t instructions);

  const tools::debugInfo* info_;
  std::uint64_t* cycles_;
  std::vector<frame> frames_;
  std::vector<std::uint32_t> active_ = std::vector<std::uint32_t>(0x10000);  // frames per key
  std::map<std::uint16_t, arcTotals> entered_;                               // by routine
  std::map<std::pair<std::uint16_t, std::uint16_t>, arcTotals> arcs_;        // (site, routine)
};

}  // namespace quarvel::cli
