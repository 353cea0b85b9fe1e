// The cycle profile.
#include "profile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "quarvel/tools/routines.hpp"

namespace quarvel::cli {

void profile::flowed(void* self, const flowEvent& e) {
  auto& p = *static_cast<profile*>(self);
  switch (e.kind) {
    case flow::call:
    case flow::breakIn:
      // From the routine's first instruction: the JSR or BRK is its caller's.
      p.enter(e.to, e.from, e.s, true, e.endCycle, e.instructions);
      break;
    case flow::interrupt:
      // With the sequence that enters the handler.
      p.enter(e.to, e.from, e.s, true, e.startCycle, e.instructions);
      if (p.cycles_ != nullptr) p.cycles_[e.to] += e.endCycle - e.startCycle;
      break;
    case flow::returnRoutine:
      p.returned(static_cast<std::uint8_t>(e.s - 2), e.endCycle, e.instructions);
      break;
    case flow::returnInterrupt:
      p.returned(static_cast<std::uint8_t>(e.s - 3), e.endCycle, e.instructions);
      break;
  }
}

void profile::returned(std::uint8_t pulled, std::uint64_t cycle, std::uint64_t instructions) {
  // To the last cycle of the return, which is the routine's: the frame whose S it
  // pulls from, and those above it, left by other ways than a return.
  while (!frames_.empty() && frames_.back().s < pulled) leave(cycle, instructions);
  if (!frames_.empty() && frames_.back().s == pulled) leave(cycle, instructions);
}

void profile::entered(std::uint16_t routine, std::uint8_t s, std::uint64_t cycle,
                      std::uint64_t instructions) {
  enter(routine, routine, s, false, cycle, instructions);
}

void profile::enter(std::uint16_t routine, std::uint16_t site, std::uint8_t s, bool called,
                    std::uint64_t cycle, std::uint64_t instructions) {
  const tools::function* f = info_ != nullptr ? info_->functionAt(routine) : nullptr;
  const std::uint16_t key = f != nullptr ? f->start : routine;
  frames_.push_back({routine, key, site, s, called, cycle, instructions});
  ++active_[key];
}

void profile::leave(std::uint64_t cycle, std::uint64_t instructions) {
  const frame f = frames_.back();
  frames_.pop_back();
  const std::uint64_t inclusive = cycle - f.cycle;
  // A recursive routine's cycles count once, in its outermost call, also where
  // it calls itself at another entry.
  const bool outermost = --active_[f.key] == 0;
  arcTotals& a = f.called ? arcs_[{f.site, f.routine}] : entered_[f.routine];
  ++a.calls;
  if (outermost) {
    a.cycles += inclusive;
    a.instructions += instructions - f.instructions;
  }
}

void profile::finish(std::uint64_t cycles, std::uint64_t instructions) {
  while (!frames_.empty()) leave(cycles, instructions);
}

std::vector<tools::callArc> profile::entries() const {
  std::vector<tools::callArc> all;
  all.reserve(entered_.size());
  for (const auto& [routine, a] : entered_) {
    all.push_back({routine, routine, a.calls, a.cycles, a.instructions});
  }
  return all;
}

std::vector<tools::callArc> profile::calls() const {
  std::vector<tools::callArc> all;
  all.reserve(arcs_.size());
  for (const auto& [where, a] : arcs_) {
    all.push_back({where.first, where.second, a.calls, a.cycles, a.instructions});
  }
  return all;
}

void profile::write(std::FILE* out, const machine::labels& names, const tools::debugInfo* info,
                    const tools::executionCounts& counts) const {
  const auto name = [&names](std::uint16_t a) {
    const std::string_view n = names.nameOf(a);
    return n.empty() ? fmt::format("${:04X}", a) : std::string(n);
  };
  const std::vector<tools::callArc> arcs = calls();
  const tools::routineMap map(info, counts, arcs, entries());
  std::vector<std::pair<tools::routine, tools::routineTotals>> rows(map.totals().begin(),
                                                                    map.totals().end());
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return a.second.inclusive.cycles > b.second.inclusive.cycles;
  });
  fmt::memory_buffer text;
  fmt::format_to(std::back_inserter(text), "{:>10}  {:>12}  {:>12}  {}\n", "calls", "inclusive",
                 "exclusive", "name");
  for (const auto& [routine, t] : rows) {
    fmt::format_to(std::back_inserter(text), "{:>10}  {:>12}  {:>12}  {}\n", t.calls,
                   t.inclusive.cycles, t.own.cycles, map.nameOf(routine, name));
  }
  fmt::format_to(std::back_inserter(text), "\n{:>10}  {}\n", "executed", "address");
  const std::vector<std::uint64_t>& executed = counts.executed;
  for (std::size_t a = 0; a < executed.size(); ++a) {
    if (executed[a] == 0) continue;
    const auto address = static_cast<std::uint16_t>(a);
    const std::string_view label = names.nameOf(address);
    fmt::format_to(std::back_inserter(text), "{:>10}  {:04X}{}{}\n", executed[a], address,
                   label.empty() ? "" : "  ", label);
  }
  std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace quarvel::cli
