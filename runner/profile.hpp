// A cycle profile: for every subroutine entered by JSR (or by an interrupt), its
// calls and the cycles spent inside it, inclusive and exclusive of the
// subroutines it calls, kept on a shadow stack from the run loop's calls and
// returns; and the calls from each place, for the callgrind format.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "labels.hpp"
#include "quarvel/run_limits.hpp"
#include "quarvel/tools/counts.hpp"

namespace quarvel::runner {

class profile {
 public:
  // The hook for runCounters: onFlow = &profile::flowed, context = the profile.
  static void flowed(void* self, const flowEvent& e);
  // A routine entered without a JSR (the routine of --call), with S inside it.
  void entered(std::uint16_t routine, std::uint8_t s, std::uint64_t cycle,
               std::uint64_t instructions);
  // The subroutines still running at the end count to the end.
  void finish(std::uint64_t cycles, std::uint64_t instructions);
  // The table: calls, inclusive, exclusive and name, by inclusive cycles; then
  // the instructions executed at each address.
  void write(std::FILE* out, const labels& names, std::span<const std::uint64_t> executed) const;
  // The calls by their place and routine, with their inclusive costs.
  [[nodiscard]] std::vector<tools::callArc> calls() const;

 private:
  struct frame {
    std::uint16_t routine;
    std::uint16_t site;  // where it was entered from
    std::uint8_t s;      // S inside it: a return that leaves S above it leaves it
    bool called;         // entered by a call or an interrupt, which makes an arc
    std::uint64_t cycle;
    std::uint64_t instructions;
    std::uint64_t inCallees = 0;
  };
  struct totals {
    std::uint64_t calls = 0;
    std::uint64_t inclusive = 0;
    std::uint64_t exclusive = 0;
  };
  struct arcTotals {
    std::uint64_t calls = 0;
    std::uint64_t cycles = 0;
    std::uint64_t instructions = 0;
  };
  void enter(const frame& f);
  void leave(std::uint64_t cycle, std::uint64_t instructions);

  std::vector<frame> frames_;
  std::vector<std::uint32_t> active_ = std::vector<std::uint32_t>(0x10000);  // frames per routine
  std::map<std::uint16_t, totals> routines_;
  std::map<std::pair<std::uint16_t, std::uint16_t>, arcTotals> arcs_;  // (site, routine)
};

}  // namespace quarvel::runner
