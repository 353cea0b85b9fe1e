// quarvel-run: loads a 6502 program image, runs it and reports where it stopped.
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>

#include "options.hpp"
#include "report.hpp"
#include "session.hpp"

namespace {

using namespace quarvel::runner;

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

  const auto s = std::make_unique<quarvel::state>();
  if (const auto error = loadImage(*s, o.image, o.load)) return complain(*error);

  // The trace file is opened before anything runs, so that a bad path runs nothing.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> traceFile(nullptr, &std::fclose);
  std::FILE* trace = nullptr;
  if (o.trace == "-") {
    trace = stdout;
  } else if (o.trace) {
    traceFile.reset(std::fopen(o.trace->c_str(), "w"));
    if (!traceFile) {
      return complain(
          fmt::format("cannot write the trace to {}: {}", *o.trace, std::strerror(errno)));
    }
    trace = traceFile.get();
  }

  const outcome result = run(*s, o, trace, isatty(STDERR_FILENO) != 0 ? stderr : nullptr);

  fmt::memory_buffer dump;
  for (const range& r : o.dumps) dumpLines(dump, s->memory, r);
  std::fwrite(dump.data(), 1, dump.size(), stdout);
  // The data first, then the summary, also where both streams go to one place.
  const bool written = std::fflush(stdout) == 0;
  std::fputs(summary(result, *s).c_str(), stderr);

  const bool traceFailed =
      traceFile && (std::fflush(traceFile.get()) != 0 || std::ferror(traceFile.get()) != 0);
  if (traceFailed) {
    return complain(fmt::format("writing the trace to {} failed", o.trace.value_or("")));
  }
  if (!written || std::ferror(stdout) != 0) {
    return complain("writing to standard output failed");
  }
  return statusOf(o, result);
}
