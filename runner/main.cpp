// quarvel-run: loads a 6502 program image, runs it and reports where it stopped.
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

#include "options.hpp"
#include "report.hpp"
#include "session.hpp"

namespace {

using namespace quarvel::runner;

// A trace's destination: standard output ("-"), a file, or none.
struct traceFile {
  std::FILE* stream = nullptr;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned{nullptr, &std::fclose};
  std::string path;
  std::string what;

  std::optional<std::string> open(const std::optional<std::string>& to, std::string_view kind) {
    what = kind;
    if (!to) return std::nullopt;
    path = *to;
    if (path == "-") {
      stream = stdout;
      return std::nullopt;
    }
    owned.reset(std::fopen(path.c_str(), "w"));
    if (!owned)
      return fmt::format("cannot write the {} to {}: {}", what, path, std::strerror(errno));
    stream = owned.get();
    return std::nullopt;
  }
  // What went wrong in writing a file, when something did.
  [[nodiscard]] std::optional<std::string> close() const {
    if (owned && (std::fflush(owned.get()) != 0 || std::ferror(owned.get()) != 0)) {
      return fmt::format("writing the {} to {} failed", what, path);
    }
    return std::nullopt;
  }
};

int complain(const std::string& what) {
  fmt::print(stderr, "quarvel-run: {}\n", what);
  return 2;
}

// 0 for the stop the run was meant to reach, 1 for any other.
int statusOf(const options& o, const outcome& result) {
  const bool stopped =
      result.reason == stopReason::trap || result.reason == stopReason::stopAddress;
  if (o.expect) return stopped && result.pc == *o.expect ? 0 : 1;
  return stopped ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const parsed command =
      parseCommandLine({argv, static_cast<std::size_t>(argc)}, std::cout, std::cerr);
  if (!command.run) return command.status;
  const options& o = *command.run;

  const auto m = std::make_unique<machine>(o.cpu);
  if (const auto error = loadImage(*m, o.image, o.load)) return complain(*error);

  // The trace files are opened before anything runs, so that a bad path runs nothing.
  traceFile trace;
  traceFile busTrace;
  if (const auto error = trace.open(o.trace, "trace")) return complain(*error);
  if (const auto error = busTrace.open(o.busTrace, "bus trace")) return complain(*error);

  const outcome result = run(*m, o,
                             {.trace = trace.stream,
                              .busTrace = busTrace.stream,
                              .progress = isatty(STDERR_FILENO) != 0 ? stderr : nullptr});

  fmt::memory_buffer dump;
  for (const range& r : o.dumps) dumpLines(dump, m->memory, r);
  std::fwrite(dump.data(), 1, dump.size(), stdout);
  // The data first, then the summary, also where both streams go to one place.
  const bool written = std::fflush(stdout) == 0;
  std::fputs(summary(result, *m).c_str(), stderr);

  for (const traceFile* t : {&trace, &busTrace}) {
    if (const auto error = t->close()) return complain(*error);
  }
  if (!written || std::ferror(stdout) != 0) {
    return complain("writing to standard output failed");
  }
  return statusOf(o, result);
}
