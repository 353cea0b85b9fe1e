// Which routine each address belongs to, and what each routine cost.
#include "quarvel/tools/routines.hpp"

#include <set>

namespace quarvel::tools {

namespace {
// Splits the values in routineOf_: below it they are function indexes, from it up they are
// addressSpace plus an entry address, so code entered at 0x2000 is stored as 0x12000. The function
// count must stay below it, or at() would misread an index.
constexpr std::uint32_t addressSpace = 0x10000;
constexpr std::uint32_t none = 0xFFFFFFFF;
}  // namespace

routineMap::routineMap(const debugInfo* info, const executionCounts& counts,
                       std::span<const callArc> calls, std::span<const callArc> entered)
    : info_(info), routineOf_(addressSpace, none) {
  std::vector<bool> entry(addressSpace);
  for (const callArc& c : calls) entry[c.callee] = true;
  for (const callArc& e : entered) entry[e.callee] = true;
  // Outside the functions: the last entry at or below an address since the last
  // function ended.
  std::uint32_t current = none;
  for (std::uint32_t a = 0; a < addressSpace; ++a) {
    const auto at = static_cast<std::uint16_t>(a);
    const function* f = info ? info->functionAt(at) : nullptr;
    if (f) {
      // The subtraction gives an index only while functionAt points into the array that
      // functions() returns.
      routineOf_[a] = static_cast<std::uint32_t>(f - info->functions().data());
      current = none;
      continue;
    }
    // With no entry in force, the first executed address opens a routine, so code reached without
    // a recorded call still gets one.
    if (entry[a] || (current == none && counts.executed[a] > 0)) current = addressSpace + a;
    routineOf_[a] = current;
  }

  for (std::uint32_t a = 0; a < addressSpace; ++a) {
    // Indexing totals_ inserts, so addresses that never ran must be skipped before it.
    if (counts.executed[a] == 0 && counts.cycles[a] == 0) continue;
    cost& own = totals_[at(static_cast<std::uint16_t>(a))].own;
    own.cycles += counts.cycles[a];
    own.instructions += counts.executed[a];
  }
  std::map<routine, cost> callsMade;
  std::set<routine> called;
  const auto enter = [&](const callArc& c) {
    routineTotals& callee = totals_[at(c.callee)];
    callee.calls += c.calls;
    callee.inclusive.cycles += c.inclusiveCycles;
    callee.inclusive.instructions += c.inclusiveInstructions;
    called.insert(at(c.callee));
  };
  for (const callArc& e : entered) enter(e);
  for (const callArc& c : calls) {
    enter(c);
    // Only `calls` charge a caller; the site of an `entered` arc is not read.
    cost& made = callsMade[at(c.site)];
    made.cycles += c.inclusiveCycles;
    made.instructions += c.inclusiveInstructions;
  }
  for (auto& [r, t] : totals_) {
    // Arcs already gave called routines their inclusive cost. The rest get their own plus the
    // calls they made: 100 cycles and 40 give 140.
    if (called.contains(r)) continue;
    const cost made = callsMade[r];
    t.inclusive = {t.own.cycles + made.cycles, t.own.instructions + made.instructions};
  }
}

routine routineMap::at(std::uint16_t address) const {
  const std::uint32_t r = routineOf_[address];
  // An address in no routine stands as its own entry.
  if (r == none) return routine{false, address};
  return r >= addressSpace ? routine{false, r - addressSpace} : routine{true, r};
}

std::uint16_t routineMap::entryOf(const routine& r) const {
  // A function routine comes only from a non-null info, which must outlive this map.
  return r.isFunction ? info_->functions()[r.id].start : static_cast<std::uint16_t>(r.id);
}

std::string routineMap::nameOf(
    const routine& r, const std::function<std::string(std::uint16_t)>& nameOfAddress) const {
  return r.isFunction ? info_->functions()[r.id].name : nameOfAddress(entryOf(r));
}

}  // namespace quarvel::tools
