// The routines a profile charges its costs to, one rule for the table and the
// callgrind file: an instruction's costs belong to the routine that holds its
// address, as a native profiler's self cost belongs to the function that holds the
// PC; a routine's inclusive cost is what the calls into it cost.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "quarvel/tools/counts.hpp"
#include "quarvel/tools/debug_info.hpp"

namespace quarvel::tools {

struct cost {
  std::uint64_t cycles = 0;
  std::uint64_t instructions = 0;
};

// A function of the debug file, or the code from an entry up to the next entry or
// function: a callee's entry, a routine entered without a call, or where
// execution first reached code of no routine.
struct routine {
  bool isFunction;
  std::uint32_t id;  // the function's index, or the entry address
  friend auto operator<=>(const routine&, const routine&) = default;
};

struct routineTotals {
  // Calls, BRKs and interrupts into it, entries from outside, and jumps into a C
  // function's first instruction.
  std::uint64_t calls = 0;
  cost own;  // its own instructions' costs
  // What the calls and entries into it cost, from its first instruction to the
  // end of the return that leaves it, each cycle once under recursion; for a
  // routine that none entered (where the run started, code reached by a jump),
  // its own costs and those of the calls it makes.
  cost inclusive;
};

class routineMap {
 public:
  // The routines of a run: `calls` are its calls, `entered` the routines entered
  // from outside the program (the routine of quarvel-run's --call), with what
  // their entries cost (their site is not used).
  routineMap(const debugInfo* info, const executionCounts& counts, std::span<const callArc> calls,
             std::span<const callArc> entered);

  [[nodiscard]] routine at(std::uint16_t address) const;
  [[nodiscard]] std::uint16_t entryOf(const routine& r) const;
  // A function's name, else that of its entry by `nameOfAddress`.
  [[nodiscard]] std::string nameOf(
      const routine& r, const std::function<std::string(std::uint16_t)>& nameOfAddress) const;
  // Every routine that ran or was called, with its totals.
  [[nodiscard]] const std::map<routine, routineTotals>& totals() const { return totals_; }
  // The C functions entered by a jump to their first instruction (main from cc65's
  // startup), which count as calls: how often, with what those entries cost.
  [[nodiscard]] const std::vector<callArc>& jumpedInto() const { return jumpedInto_; }

 private:
  void countJumpsIn(const debugInfo& info, const executionCounts& counts,
                    std::span<const callArc> calls, std::span<const callArc> entered);

  const debugInfo* info_;
  std::vector<std::uint32_t> routineOf_;  // per address: a function's index, or 0x10000 + entry
  std::map<routine, routineTotals> totals_;
  std::vector<callArc> jumpedInto_;
};

}  // namespace quarvel::tools
