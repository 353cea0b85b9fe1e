// quarvel-run: loads a 6502 program, runs it and reports where it stopped.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "adapter.hpp"
#include "call.hpp"
#include "options.hpp"
#include "outputs.hpp"
#include "plan.hpp"
#include "quarvel/machine/image.hpp"
#include "quarvel/machine/program.hpp"
#include "report.hpp"
#include "results.hpp"
#include "session.hpp"

namespace {

using namespace quarvel::cli;
using namespace quarvel::machine;

// Whether standard output and standard error are one file: a terminal, or 2>&1.
bool sameFile() {
  struct stat out {};
  struct stat err {};
  return fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
         out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

bool isSimProgram(const std::string& path) {
  const auto read = readImage(path);
  const auto* i = std::get_if<image>(&read);
  return i != nullptr && i->sim.has_value();
}

// Where the run writes and what watches it.
runHooks watchers(prepared& job) {
  const builtMachine& built = job.built;
  return {.trace = job.files.trace.stream,
          .busTrace = job.files.busTrace.stream,
          .progress = isatty(STDERR_FILENO) != 0 ? stderr : nullptr,
          .names = &built.source.names.table(),
          .host = built.host.get(),
          .devices = built.devices.get(),
          .cycles = job.count.cycles ? &*job.count.cycles : nullptr,
          .lines = &job.lines,
          .debug = job.debug(),
          .counters = job.count.counts ? &job.count.counters : nullptr};
}

// Runs the prepared program: for --call 'NAME(ARGS)', its startup code first and
// then the call; and reports.
int runPrepared(prepared& job) {
  const options& o = job.o;
  builtMachine& built = job.built;
  plan& p = job.planned.run;
  p.start = built.start;
  std::optional<cCall> call;
  if (o.cCall && built.source.simulated() && built.host) {
    auto ready = prepareCCall(*o.cCall, built, p);
    if (const auto* stopped = std::get_if<startupStop>(&ready)) {
      const naming names{&built.source.names.table(), job.debug()};
      std::fputs(summary(stopped->result, *built.m, stopped->startup, names, o.stats).c_str(),
                 stderr);
      complain(fmt::format("--call {}: the startup code of {} ended before main", o.cCall->text(),
                           o.image));
      return statusOf(stopped->startup, stopped->result, job.simulated());
    }
    if (const auto* error = std::get_if<std::string>(&ready)) return complain(*error);
    call = std::move(std::get<cCall>(ready));
    p.call = call->entry();
    p.resume = true;
  }
  const outcome result = run(*built.m, p, watchers(job));
  return report(job, p, result, call);
}

// A run once its command line is read: the program and its names, the plan its
// addresses resolve to, the machine, then the run and its report.
int runWith(const options& o) {
  auto read = readProgram(filesOf(o));
  if (const auto* error = std::get_if<setupError>(&read)) return refuseSetup(o, *error);
  program& source = std::get<program>(read);
  if (const auto error = callFault(o, source.simulated())) return complain(*error);

  lineEnds lines(sameFile());
  auto planned = planRun(o, source.names, &lines);
  if (const auto* error = std::get_if<std::string>(&planned)) return refuse(o, *error);
  runPlan& r = std::get<runPlan>(planned);
  auto made = buildMachine(std::move(source), r.where);
  if (const auto* error = std::get_if<setupError>(&made)) return refuseSetup(o, *error);
  builtMachine& built = std::get<builtMachine>(made);

  outputs files;
  if (const auto error = files.open(o)) return complain(*error);
  counting count(o, built.source.debug.get());
  const std::array<std::uint8_t, 0x10000>& memory = built.m->memory;
  prepared job{
      o, built, r, files, count, lines, std::vector<std::uint8_t>(memory.begin(), memory.end())};
  return runPrepared(job);
}

int runMain(int argc, char** argv) {
  const parsed command =
      parseCommandLine({argv, static_cast<std::size_t>(argc)}, std::cout, std::cerr, &isSimProgram);
  if (!command.run) return command.status;
  const options& o = *command.run;
  if (o.dap || o.dapPort) return quarvel::debugger::serveDap(o.dapPort);
  return runWith(o);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return runMain(argc, argv);
  } catch (const std::exception& e) {
    // Nothing the run itself throws gets here: memory ran out, or an output failed.
    return complain(e.what());
  }
}
