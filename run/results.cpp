// The end of a run of quarvel-run: what it writes, and its status.
#include "results.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "call.hpp"
#include "report.hpp"

namespace quarvel::cli {

namespace {

// The dumps and a table profile on standard output, on a line of their own after
// what the program printed.
void writeData(prepared& job) {
  const machine::computer& m = *job.built.m;
  const counting& count = job.count;
  machine::lineEnds& lines = job.lines;
  fmt::memory_buffer dump;
  for (const range& r : job.planned.dumps) dumpLines(dump, m.memory, r);
  const bool profileOut = count.cycles && job.files.profileFile.stream == stdout;
  if (lines.midLine(1) && (dump.size() > 0 || profileOut)) {
    std::fputc('\n', stdout);
    lines.wrote(1, '\n');
  }
  std::fwrite(dump.data(), 1, dump.size(), stdout);
  if (count.cycles && count.counts && !job.files.callgrind) {
    count.cycles->write(job.files.profileFile.stream, job.built.source.names.table(), job.debug(),
                        *count.counts);
  }
  if (dump.size() > 0 || profileOut) lines.wrote(1, '\n');
}

}  // namespace

int report(prepared& job, const plan& p, const outcome& result,
           std::optional<machine::cCall>& cCall) {
  const options& o = job.o;
  machine::computer& m = *job.built.m;
  std::optional<std::string> callFailed;
  if (cCall && o.cCall && result.reason == machine::stop::returned) {
    callFailed = finishCCall(*o.cCall, *cCall, m);
  }
  writeData(job);
  if (const auto error = writeCounts(o, job.files, job.count, job.built.source, job.asLoaded)) {
    return complain(*error);
  }
  // The data first, then the summary, also where both streams go to one place.
  const bool written = std::fflush(stdout) == 0;
  const int status = statusOf(p, result, job.simulated());
  // A simulator program says what it has to say itself: the runner speaks when
  // it failed, or when asked to.
  const bool done = result.reason == machine::stop::exited ||
                    (cCall && result.reason == machine::stop::returned && !callFailed);
  if (!job.simulated() || !done || o.stats) {
    if (job.lines.midLine(2)) std::fputc('\n', stderr);
    const naming names{&job.built.source.names.table(), job.debug()};
    std::fputs(summary(result, m, p, names, o.stats).c_str(), stderr);
  }

  for (const outputFile* f : {&job.files.trace, &job.files.busTrace, &job.files.profileFile}) {
    if (const auto error = f->close()) return complain(*error);
  }
  if (!written || std::ferror(stdout) != 0) return complain("writing to standard output failed");
  if (callFailed) {
    complain(*callFailed);
    return machine::statusUnexpectedStop;
  }
  return status;
}

}  // namespace quarvel::cli
