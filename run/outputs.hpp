// quarvel-run's output files, opened before anything runs so that a bad path runs
// nothing, and what a run counts for the profile and the coverage written at its end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "options.hpp"
#include "profile.hpp"
#include "quarvel/machine/program.hpp"
#include "quarvel/run_limits.hpp"
#include "quarvel/tools/counts.hpp"

namespace quarvel::cli {

// An output's destination: standard output ("-"), a file, or none.
struct outputFile {
  std::FILE* stream = nullptr;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned{nullptr, &std::fclose};
  std::string path;
  std::string what;

  // Opens `to`, when given, for the output named `kind`; what is wrong if it cannot.
  std::optional<std::string> open(const std::optional<std::string>& to, std::string_view kind);
  // What went wrong in writing a file, when something did.
  [[nodiscard]] std::optional<std::string> close() const;
};

// The run's output files. A callgrind profile and the coverage are written at the
// end through a temporary file beside them, whose folder must take one.
struct outputs {
  outputFile trace;
  outputFile busTrace;
  outputFile profileFile;
  bool callgrind = false;  // the profile in callgrind's format

  std::optional<std::string> open(const options& o);
};

// What the run counts in its loop, for the coverage and the profile, whose
// shadow stack follows the calls and returns.
struct counting {
  std::optional<profile> cycles;
  std::unique_ptr<tools::executionCounts> counts;
  runCounters counters;

  counting(const options& o, const tools::debugInfo* info);
  counting(const counting&) = delete;
  counting& operator=(const counting&) = delete;
};

// Writes a callgrind profile and the coverage; what went wrong when something did.
// asLoaded: the memory before the run.
std::optional<std::string> writeCounts(const options& o, const outputs& files,
                                       const counting& count, const machine::program& source,
                                       std::span<const std::uint8_t> asLoaded);

}  // namespace quarvel::cli
