// The callgrind profile: costs per source line and function, calls with inclusive costs.
#include "quarvel/tools/callgrind.hpp"

#include <fmt/format.h>

#include <map>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "output_file.hpp"

namespace quarvel::tools {

namespace {

constexpr std::uint32_t addressSpace = 0x10000;

struct place {
  std::string file;  // "???" where there is no source
  std::uint32_t line;
};

// The source line of the code at `a`, where the debug file has one.
place placeOf(const debugInfo* info, std::uint16_t a) {
  if (info) {
    if (auto l = info->lineAt(a)) {
      const sourceFile& f = info->files()[l->file];
      return place{f.path.empty() ? f.name : f.path, l->line};
    }
  }
  return place{"???", 0};
}

// Name compression: a name gets its number the first time, and is referred to by it after.
class names {
 public:
  std::string operator()(const std::string& name) {
    auto [it, added] = ids_.emplace(name, ids_.size() + 1);
    return added ? fmt::format("({}) {}", it->second, name) : fmt::format("({})", it->second);
  }

 private:
  std::map<std::string, std::size_t> ids_;
};

}  // namespace

void writeCallgrind(const std::string& path, const debugInfo* info,
                    const std::function<std::string(std::uint16_t)>& nameOfAddress,
                    const executionCounts& counts, std::span<const callArc> calls,
                    std::span<const callArc> entered) {
  const routineMap map(info, counts, calls, entered);
  auto nameOf = [&](const routine& r) { return map.nameOf(r, nameOfAddress); };

  // Per routine and file: the costs per line, then the calls made from that file.
  struct callCost {
    std::uint64_t calls = 0;
    cost inclusive;
  };
  struct section {
    std::map<std::uint32_t, cost> lines;
    std::map<std::tuple<std::uint32_t, routine>, callCost> calls;  // (site line, callee)
  };
  std::map<routine, std::map<std::string, section>> routines;
  cost total;
  for (std::uint32_t a = 0; a < addressSpace; ++a) {
    if (counts.executed[a] == 0 && counts.cycles[a] == 0) continue;
    const auto at = static_cast<std::uint16_t>(a);
    const place p = placeOf(info, at);
    cost& c = routines[map.at(at)][p.file].lines[p.line];
    c.cycles += counts.cycles[a];
    c.instructions += counts.executed[a];
    total.cycles += counts.cycles[a];
    total.instructions += counts.executed[a];
  }
  for (const callArc& arc : calls) {
    const place p = placeOf(info, arc.site);
    callCost& c = routines[map.at(arc.site)][p.file].calls[{p.line, map.at(arc.callee)}];
    c.calls += arc.calls;
    c.inclusive.cycles += arc.inclusiveCycles;
    c.inclusive.instructions += arc.inclusiveInstructions;
  }

  std::string out = fmt::format(
      "# callgrind format\nversion: 1\ncreator: quarvel\npositions: line\n"
      "events: Cycles Instructions\nsummary: {} {}\n",
      total.cycles, total.instructions);
  names files, functions;
  for (const auto& [r, sections] : routines) {
    // The routine's own file is that of its entry; code of it elsewhere follows fi=.
    const std::string home = placeOf(info, map.entryOf(r)).file;
    out += fmt::format("\nfl={}\nfn={}\n", files(home), functions(nameOf(r)));
    std::vector<const std::pair<const std::string, section>*> order;
    if (auto h = sections.find(home); h != sections.end()) order.push_back(&*h);
    for (const auto& s : sections) {
      if (s.first != home) order.push_back(&s);
    }
    for (const auto* s : order) {
      if (s->first != home) out += fmt::format("fi={}\n", files(s->first));
      for (const auto& [line, c] : s->second.lines) {
        out += fmt::format("{} {} {}\n", line, c.cycles, c.instructions);
      }
      for (const auto& [key, c] : s->second.calls) {
        const auto& [line, callee] = key;
        const place target = placeOf(info, map.entryOf(callee));
        // A callee in the same file goes without cfi=, which callgrind_annotate
        // would not shorten against its directory as it does fl= and fi=.
        if (target.file != s->first) out += fmt::format("cfi={}\n", files(target.file));
        out += fmt::format("cfn={}\ncalls={} {}\n{} {} {}\n", functions(nameOf(callee)), c.calls,
                           target.line, line, c.inclusive.cycles, c.inclusive.instructions);
      }
    }
  }
  // Where the routines entered from outside come from: a caller of no code, so
  // that their inclusive costs are those of their entries, as for any callee.
  if (!entered.empty()) {
    out += fmt::format("\nfl={}\nfn={}\n", files("???"), functions("(outside the program)"));
    for (const callArc& e : entered) {
      const routine callee = map.at(e.callee);
      const place target = placeOf(info, map.entryOf(callee));
      if (target.file != "???") out += fmt::format("cfi={}\n", files(target.file));
      out += fmt::format("cfn={}\ncalls={} {}\n0 {} {}\n", functions(nameOf(callee)), e.calls,
                         target.line, e.inclusiveCycles, e.inclusiveInstructions);
    }
  }
  // The C functions entered by a jump: called from where the jump was made,
  // which the counts do not tell.
  if (!map.jumpedInto().empty()) {
    out += fmt::format("\nfl={}\nfn={}\n", files("???"), functions("(a jump into a function)"));
    for (const callArc& j : map.jumpedInto()) {
      const routine callee = map.at(j.callee);
      const place target = placeOf(info, j.callee);
      if (target.file != "???") out += fmt::format("cfi={}\n", files(target.file));
      out += fmt::format("cfn={}\ncalls={} {}\n0 {} {}\n", functions(nameOf(callee)), j.calls,
                         target.line, j.inclusiveCycles, j.inclusiveInstructions);
    }
  }
  out += fmt::format("\ntotals: {} {}\n", total.cycles, total.instructions);
  if (auto why = detail::writeWhole(path, out); !why.empty()) throw std::runtime_error(why);
}

}  // namespace quarvel::tools
