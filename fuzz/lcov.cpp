// libFuzzer target: lcov tracefiles as coverage's append reads them. A refusal is
// a coverageError; an accepted tracefile, written back, reads the same, and merged
// with itself doubles its counts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz.hpp"
#include "quarvel/tools/coverage.hpp"

namespace {

using namespace quarvel::tools;
using quarvel::fuzz::violated;

// A function's count is 0 where a tracefile gives its FN line and no FNDA: the
// writer writes that 0.
lcovTrace counted(lcovTrace t) {
  for (auto& [key, file] : t) {
    for (const auto& [name, line] : file.functionLines) file.functionCounts.try_emplace(name, 0);
  }
  return t;
}

bool same(const lcovTrace& a, const lcovTrace& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.lines != j->second.lines ||
        i->second.functionLines != j->second.functionLines ||
        i->second.functionCounts != j->second.functionCounts ||
        i->second.branches != j->second.branches)
      return false;
  }
  return true;
}

// Line counts past half of 64 bits do not double; such inputs are not checked so.
bool small(const lcovTrace& t) {
  constexpr std::uint64_t half = std::uint64_t{1} << 62;
  for (const auto& [key, file] : t) {
    for (const auto& [line, count] : file.lines) {
      if (count >= half) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path =
      quarvel::fuzz::scratchFile("in.info", {reinterpret_cast<const char*>(data), size});
  lcovTrace trace;
  try {
    trace = readLcov(path);
  } catch (const coverageError&) {
    return 0;
  }
  const std::string back = (quarvel::fuzz::scratchFolder() / "back.info").string();
  writeLcov(back, trace);
  if (!same(readLcov(back), counted(trace))) violated("a tracefile written back reads otherwise");
  if (!small(trace)) return 0;
  lcovTrace twice = trace;
  mergeLcov(twice, trace);
  for (const auto& [key, file] : trace) {
    const lcovFile& doubled = twice.at(key);
    for (const auto& [line, count] : file.lines) {
      if (doubled.lines.at(line) != 2 * count) violated("a merge did not add line counts");
    }
  }
  return 0;
}
