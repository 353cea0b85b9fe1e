// quarvel-run's output files and the counts written at the end of a run.
#include "outputs.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "quarvel/tools/callgrind.hpp"
#include "quarvel/tools/coverage.hpp"

namespace quarvel::cli {

namespace {

// Whether a profile is written in callgrind's format: as asked, or by its file's
// name, as callgrind names its own (callgrind.out.PID) or a name ending .callgrind.
bool callgrindProfile(const options& o) {
  if (o.profileFormat) return *o.profileFormat == "callgrind";
  if (!o.profile || *o.profile == "-") return false;
  const std::string name = std::filesystem::path(*o.profile).filename().string();
  return name.starts_with("callgrind.out") || name.ends_with(".callgrind");
}

// A file that a writer makes at the end through a temporary file beside it: its
// folder must take one, which is known before anything runs.
std::optional<std::string> cannotWrite(const std::string& path, std::string_view what) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  const std::string folder = parent.empty() ? "." : parent.string();
  if (access(folder.c_str(), W_OK) != 0) {
    return fmt::format("cannot write the {} to {}: {}", what, path, std::strerror(errno));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> outputFile::open(const std::optional<std::string>& to,
                                            std::string_view kind) {
  what = kind;
  if (!to) return std::nullopt;
  path = *to;
  if (path == "-") {
    stream = stdout;
    return std::nullopt;
  }
  owned.reset(std::fopen(path.c_str(), "w"));
  if (!owned) return fmt::format("cannot write the {} to {}: {}", what, path, std::strerror(errno));
  stream = owned.get();
  return std::nullopt;
}

std::optional<std::string> outputFile::close() const {
  if (owned && (std::fflush(owned.get()) != 0 || std::ferror(owned.get()) != 0)) {
    return fmt::format("writing the {} to {} failed", what, path);
  }
  return std::nullopt;
}

std::optional<std::string> outputs::open(const options& o) {
  if (auto error = trace.open(o.trace, "trace")) return error;
  if (auto error = busTrace.open(o.busTrace, "bus trace")) return error;
  callgrind = o.profile && callgrindProfile(o);
  if (callgrind && o.profile == "-") return "a callgrind profile needs a file: --profile=FILE";
  if (callgrind && o.profile) {
    if (auto error = cannotWrite(*o.profile, "profile")) return error;
  } else if (auto error = profileFile.open(o.profile, "profile")) {
    return error;
  }
  if (o.coverage) return cannotWrite(*o.coverage, "coverage");
  return std::nullopt;
}

namespace {

// Whether cc65's runtime or library has lines of its own sources in the debug
// file, which --coverage-all would add (not those of the macros the program's own
// assembler expands).
bool hasLibraryLines(const tools::debugInfo& info) {
  for (std::uint32_t f = 0; f < info.files().size(); ++f) {
    const tools::sourceFile& file = info.files()[f];
    const bool source = file.name.ends_with(".s") || file.name.ends_with(".c");
    if (file.library && source && !info.linesWithCode(f).empty()) return true;
  }
  return false;
}

}  // namespace

counting::counting(const options& o, const tools::debugInfo* info) {
  if (!o.coverage && !o.profile) return;
  counts = std::make_unique<tools::executionCounts>();
  if (o.profile) cycles.emplace(info, counts->cycles.data());
  // Only what the writers use: each array costs the loop its counting.
  counters.executed = counts->executed.data();
  if (o.coverage) counters.taken = counts->taken.data();
  if (o.profile) counters.cycles = counts->cycles.data();
  if (cycles) {
    counters.onFlow = &profile::flowed;
    counters.context = &*cycles;
  }
}

std::optional<std::string> writeCounts(const options& o, const outputs& files,
                                       const counting& count, const machine::program& source,
                                       std::span<const std::uint8_t> asLoaded) {
  const machine::labels& names = source.names.table();
  try {
    if (count.cycles && count.counts && files.callgrind && o.profile) {
      const auto nameOf = [&names](std::uint16_t a) {
        const std::string_view n = names.nameOf(a);
        return n.empty() ? fmt::format("${:04X}", a) : std::string(n);
      };
      const std::vector<tools::callArc> arcs = count.cycles->calls();
      tools::writeCallgrind(*o.profile, source.debug.get(), nameOf, *count.counts, arcs,
                            count.cycles->entries());
    }
    if (o.coverage && source.debug && count.counts) {
      tools::writeLcov(*o.coverage, *source.debug, *count.counts, asLoaded, source.cpuModel,
                       o.coverageAll, o.coverageAppend);
      if (o.coverageAll && !hasLibraryLines(*source.debug)) {
        fmt::print(stderr,
                   "quarvel-run: --coverage-all: the debug file has no source lines of cc65's "
                   "runtime and library (Debian's cc65 builds them without debug information), "
                   "so the tracefile covers the program's own sources alone\n");
      }
    }
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return std::nullopt;
}

}  // namespace quarvel::cli
