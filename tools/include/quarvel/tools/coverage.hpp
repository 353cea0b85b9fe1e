// Line, function and branch coverage written as an lcov tracefile.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "quarvel/models.hpp"
#include "quarvel/tools/counts.hpp"
#include "quarvel/tools/debug_info.hpp"

namespace quarvel::tools {

// An I/O error or a tracefile that cannot be read back (for append): what()
// names the file, and the line where there is one.
class coverageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes the lcov tracefile `path`: per source file found on disk (cc65's runtime
// and library sources only with includeLibraries), its functions with their entry
// counts (FN, FNDA), every conditional branch instruction on a line with its taken
// and not-taken counts (BRDA, '-' where it never ran), every line with code with
// the count of its first instruction, for a line of a macro summed over its
// expansions (DA), and the totals. `code` is the 64 KiB as
// loaded (to find each line's instructions under model `m`). Written to a temporary
// file and renamed; with `append`, merged with the tracefile already at `path` as
// `lcov -a` merges. Throws coverageError.
void writeLcov(const std::string& path, const debugInfo& info, const executionCounts& counts,
               std::span<const std::uint8_t> code, model m, bool includeLibraries, bool append);

// A tracefile's content, as lcov -a merges it: per test name and source file.
struct lcovFile {
  std::map<std::uint32_t, std::uint64_t> lines;         // DA: line -> count
  std::map<std::string, std::uint32_t> functionLines;   // FN: name -> line
  std::map<std::string, std::uint64_t> functionCounts;  // FNDA: name -> count
  // BRDA: (line, block, branch) -> count, nothing for '-'
  std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::optional<std::uint64_t>>
      branches;
};
using lcovTrace = std::map<std::pair<std::string, std::string>, lcovFile>;  // (TN, SF) -> file

// Reads a tracefile (ours, or lcov's own); throws coverageError naming the line.
lcovTrace readLcov(const std::string& path);
// Adds `more` into `into` as lcov -a does.
void mergeLcov(lcovTrace& into, const lcovTrace& more);
// Writes `trace` to `path` through a temporary file; throws coverageError.
void writeLcov(const std::string& path, const lcovTrace& trace);

}  // namespace quarvel::tools
