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
      routineOf_[a] = static_cast<std::uint32_t>(f - info->functions().data());
      current = none;
      continue;
    }
    if (entry[a] || (current == none && counts.executed[a] > 0)) current = addressSpace + a;
    routineOf_[a] = current;
  }

  for (std::uint32_t a = 0; a < addressSpace; ++a) {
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
    cost& made = callsMade[at(c.site)];
    made.cycles += c.inclusiveCycles;
    made.instructions += c.inclusiveInstructions;
  }
  for (auto& [r, t] : totals_) {
    if (called.contains(r)) continue;
    const cost made = callsMade[r];
    t.inclusive = {t.own.cycles + made.cycles, t.own.instructions + made.instructions};
  }
  if (info) countJumpsIn(*info, counts, calls, entered);
}

void routineMap::countJumpsIn(const debugInfo& info, const executionCounts& counts,
                              std::span<const callArc> calls, std::span<const callArc> entered) {
  // A C function's first instruction runs when it is entered, and when a loop
  // goes back to it, which then has a label of the function's scope there: the
  // runs of one without that were not made by a call were jumps into it, as
  // cc65's startup enters main.
  std::vector<std::uint64_t> arrived(addressSpace);
  for (const callArc& c : calls) arrived[c.callee] += c.calls;
  for (const callArc& e : entered) arrived[e.callee] += e.calls;
  std::vector<bool> looped(addressSpace);
  for (const symbol& s : info.symbols()) {
    if (s.label && s.qualified.find("::") != std::string::npos) looped[s.value] = true;
  }
  for (std::size_t f = 0; f < info.functions().size(); ++f) {
    const function& fn = info.functions()[f];
    if (!fn.declared || fn.declared->kind != lineKind::c || looped[fn.start]) continue;
    const std::uint64_t runs = counts.executed[fn.start];
    if (runs <= arrived[fn.start]) continue;
    routineTotals& t = totals_[routine{true, static_cast<std::uint32_t>(f)}];
    const std::uint64_t jumps = runs - arrived[fn.start];
    t.calls += jumps;
    jumpedInto_.push_back(
        {fn.start, fn.start, jumps, t.inclusive.cycles, t.inclusive.instructions});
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
