// quarvel-run: loads a 6502 program, runs it and reports where it stopped.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "adapter.hpp"
#include "options.hpp"
#include "profile.hpp"
#include "quarvel/machine/c_function.hpp"
#include "quarvel/machine/console.hpp"
#include "quarvel/machine/image.hpp"
#include "quarvel/machine/names.hpp"
#include "quarvel/machine/program.hpp"
#include "quarvel/machine/sim_host.hpp"
#include "quarvel/machine/stop.hpp"
#include "quarvel/tools/callgrind.hpp"
#include "quarvel/tools/counts.hpp"
#include "quarvel/tools/coverage.hpp"
#include "quarvel/tools/debug_info.hpp"
#include "report.hpp"
#include "session.hpp"

namespace {

using namespace quarvel::cli;
using namespace quarvel::machine;

// An output's destination: standard output ("-"), a file, or none.
struct outputFile {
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
  return statusUsage;
}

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

// An address option resolved with the program's names, or what is wrong with it.
std::variant<std::uint16_t, std::string> resolve(const addressRef& ref, const names& known,
                                                 std::string_view option) {
  if (const auto* a = std::get_if<std::uint16_t>(&ref)) return *a;
  auto found = known.addressOf(std::get<std::string>(ref));
  if (auto* error = std::get_if<std::string>(&found)) {
    return fmt::format("{}: {}", option, *error);
  }
  return found;
}

// The debug file beside a program: its name with .dbg for its extension, as
// cl65 -g -Wl --dbgfile,prog.dbg writes it.
std::string debugFileBeside(const std::string& image) {
  return std::filesystem::path(image).replace_extension(".dbg").string();
}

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

int statusOf(const plan& p, const outcome& o, bool simulated) {
  return exitStatus({.reason = o.reason,
                     .programStatus = o.exitStatus,
                     .atExpected = !p.expect || o.pc == *p.expect,
                     .simulated = simulated});
}

// The startup code stopped before main: how, under the plan it ran with.
struct startupStop {
  plan startup;
  outcome result;
};

// What cannot be called, in quarvel-run's words.
std::string refusal(const cCallText& call, const cCallError& e) {
  switch (e.fault) {
    case cCallFault::noNames:
      return fmt::format(
          "--call {}: give the program's debug file (cl65 -g -Wl --dbgfile,FILE) with "
          "--debug-info, or its labels (cl65 -Wl -Ln,FILE) with --labels, to find its functions",
          call.text());
    case cCallFault::noMain:
      return fmt::format("--call {}: the program has no main, where its startup code ends",
                         call.text());
    case cCallFault::noFunction:
      return fmt::format("--call {}: no C function {}", call.text(), call.function);
    case cCallFault::arguments:
      break;
  }
  return fmt::format("--call: {}", e.message);
}

// Finds --call's C function and its arguments, runs the program's startup code
// from reset to main (not main itself) under the limits of `p`, and puts the
// arguments on the C stack and in the registers.
std::variant<cCall, startupStop, std::string> prepareCCall(const cCallText& call,
                                                           const names& known, computer& m,
                                                           const simProgram& sim, const plan& p,
                                                           simHost& host) {
  auto found = cCall::find(call, {known, m.memory, sim.stackPointer, m.part});
  if (const auto* error = std::get_if<cCallError>(&found)) return refusal(call, *error);
  cCall& ready = std::get<cCall>(found);

  // The startup code runs as the program would run it; its trace, profile and
  // dumps are not the call's.
  plan startup;
  startup.stopAt = ready.main();
  startup.maxInstructions = p.maxInstructions;
  startup.maxCycles = p.maxCycles;
  const outcome started = run(m, startup, {.names = &known.table(), .host = &host});
  m.bus.clearBreakpoint(ready.main());
  if (started.reason != stop::stopAddress) return startupStop{startup, started};
  ready.prepare(m.memory, m.processor.registers);
  return std::move(ready);
}

// Where "--trace out.txt" made out.txt the image, what refuses the image says
// how a file is given.
int refuse(const options& o, const std::string& what) {
  return complain(o.fileHint.empty() ? what : what + "\nquarvel-run: " + o.fileHint);
}

// What stops the program's set-up, in quarvel-run's words; the debug file's
// errors are its reader's own.
int refuseSetup(const options& o, const setupError& e) {
  switch (e.fault) {
    case setupFault::unreadable:
    case setupFault::labels:
      return refuse(o, e.message);
    case setupFault::debugInfo:
      return complain(e.message);
    case setupFault::wrongModel:
      return refuse(o, fmt::format("{} is for the 65C02, which --cpu {} is not: pass --cpu 65c02",
                                   o.image, quarvel::nameOf(e.part)));
    case setupFault::simulatorPlaced:
      return refuse(o, fmt::format("{} is a simulator program, which loads and starts as its "
                                   "header says: leave out --load, --start and --reset",
                                   o.image));
    case setupFault::noLoad:
      return refuse(o, fmt::format("image {} is {} bytes: pass --load ADDR for where its first "
                                   "byte goes (only a 64 KiB image is loaded at $0000 without it)",
                                   o.image, e.bytes));
    case setupFault::doesNotFit:
      return refuse(o, fmt::format("image {} does not fit at ${:04X}: {} bytes from there to the "
                                   "end of memory",
                                   o.image, e.at, 0x10000 - e.at));
  }
  return complain(e.message);
}

// The program's files as the command line names them: the debug file is read
// for --debug-info and for --coverage.
programFiles filesOf(const options& o) {
  programFiles files{.path = o.image, .cpu = o.cpu, .labels = o.labels};
  if (o.debugInfo || o.coverage) {
    files.debugInfo =
        o.debugInfo && !o.debugInfo->empty() ? *o.debugInfo : debugFileBeside(o.image);
  }
  return files;
}

// What --call and --set cannot be given with, for the kind of program it is.
std::optional<std::string> callFault(const options& o, bool simulated) {
  if (o.cCall && !simulated) {
    return fmt::format(
        "--call {}: a C function is called in a cl65 sim6502 program, and {} is a raw image",
        o.cCall->text(), o.image);
  }
  if (o.cCall && !o.sets.empty()) {
    return "--set: a C function's arguments set the registers: leave out --set";
  }
  if (simulated && o.call) {
    return "--call: in a simulator program, call a C function with its arguments, as 'sq(7)'";
  }
  return std::nullopt;
}

// What the command line asks of a run, every address resolved with the program's names.
struct runPlan {
  plan run;
  placement where;
  std::vector<range> dumps;
};

std::variant<runPlan, std::string> planRun(const options& o, const names& known, lineEnds* lines) {
  std::string bad;
  const auto address = [&](const std::optional<addressRef>& ref,
                           std::string_view option) -> std::optional<std::uint16_t> {
    if (!ref || !bad.empty()) return std::nullopt;
    auto a = resolve(*ref, known, option);
    if (const auto* error = std::get_if<std::string>(&a)) {
      bad = *error;
      return std::nullopt;
    }
    return std::get<std::uint16_t>(a);
  };
  runPlan r;
  plan& p = r.run;
  p.stopAt = address(o.stopAt, "--stop-at");
  p.expect = address(o.expect, "--expect");
  p.call = address(o.call, "--call");
  r.where.load = address(o.load, "--load");
  r.where.start = address(o.start, "--start");
  r.where.devices = {address(o.putchar, "--putchar"), address(o.getchar, "--getchar"),
                     address(o.exit, "--exit")};
  for (const dumpRef& d : o.dumps) {
    const auto from = address(d.start, "--dump");
    if (from && *from + d.length > 0x10000) {
      bad = fmt::format("--dump: {} bytes from ${:04X} run past $FFFF: at most {} from there",
                        d.length, *from, 0x10000 - *from);
    }
    if (from) r.dumps.push_back({*from, d.length});
  }
  if (!bad.empty()) return bad;
  r.where.reset = o.reset;
  r.where.args = o.programArgs;
  r.where.anyPath = o.anyPath;
  r.where.lines = lines;
  p.sets = o.sets;
  p.maxInstructions = o.maxInstructions;
  p.maxCycles = o.maxCycles;
  p.irqAt = o.irqAt;
  p.nmiAt = o.nmiAt;
  p.irqEvery = o.irqEvery;
  p.nmiEvery = o.nmiEvery;
  p.traceFrom = o.traceFrom;
  return r;
}

// The run's output files, opened before anything runs, so that a bad path runs
// nothing; a callgrind profile and the coverage are written at the end, through
// a temporary file.
struct outputs {
  outputFile trace;
  outputFile busTrace;
  outputFile profileFile;
  bool callgrind = false;

  std::optional<std::string> open(const options& o) {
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
};

// What the run counts in its loop, for the coverage and the profile, whose
// shadow stack follows the calls and returns.
struct counting {
  std::optional<profile> cycles;
  std::unique_ptr<quarvel::tools::executionCounts> counts;
  quarvel::runCounters counters;

  counting(const options& o, const quarvel::tools::debugInfo* info) {
    if (!o.coverage && !o.profile) return;
    counts = std::make_unique<quarvel::tools::executionCounts>();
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
  counting(const counting&) = delete;
  counting& operator=(const counting&) = delete;
};

// A program set up to run, with all that watches its run.
struct prepared {
  const options& o;
  builtMachine& built;
  runPlan& planned;
  outputs& files;
  counting& count;
  lineEnds& lines;
  std::vector<std::uint8_t> asLoaded;  // the memory before the run, for the coverage

  [[nodiscard]] const quarvel::tools::debugInfo* debug() const { return built.source.debug.get(); }
  [[nodiscard]] bool simulated() const { return built.source.simulated(); }
};

// Writes the profile and the coverage; what went wrong when something did.
std::optional<std::string> writeCounts(const prepared& job) {
  const options& o = job.o;
  const counting& count = job.count;
  const labels& names = job.built.source.names.table();
  try {
    if (count.cycles && count.counts && job.files.callgrind && o.profile) {
      const auto nameOf = [&names](std::uint16_t a) {
        const std::string_view n = names.nameOf(a);
        return n.empty() ? fmt::format("${:04X}", a) : std::string(n);
      };
      const std::vector<quarvel::tools::callArc> arcs = count.cycles->calls();
      quarvel::tools::writeCallgrind(*o.profile, job.debug(), nameOf, *count.counts, arcs,
                                     count.cycles->entries());
    }
    if (o.coverage && job.built.source.debug && count.counts) {
      quarvel::tools::writeLcov(*o.coverage, *job.built.source.debug, *count.counts, job.asLoaded,
                                job.built.source.part, o.coverageAll, o.coverageAppend);
    }
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return std::nullopt;
}

// After the run: the result of a C function's call, the dumps, the profile, the
// coverage and the summary; the status to exit with.
int report(prepared& job, const plan& p, const outcome& result, std::optional<cCall>& call) {
  const options& o = job.o;
  computer& m = *job.built.m;
  const labels& names = job.built.source.names.table();
  lineEnds& lines = job.lines;
  const counting& count = job.count;
  std::optional<std::string> callFailed;
  const simProgram* sim = job.built.source.simulator();
  if (call && o.cCall && sim != nullptr && result.reason == stop::returned) {
    const cReturn back = call->finish(m.memory, m.processor.registers);
    fmt::print("{} = {}\n", o.cCall->text(), back.text());
    if (back.stackFault) callFailed = fmt::format("--call: {}", *back.stackFault);
  }

  // What the runner writes starts on a line of its own.
  fmt::memory_buffer dump;
  for (const range& r : job.planned.dumps) dumpLines(dump, m.memory, r);
  const bool profileOut = count.cycles && job.files.profileFile.stream == stdout;
  if (lines.midLine(1) && (dump.size() > 0 || profileOut)) {
    std::fputc('\n', stdout);
    lines.wrote(1, '\n');
  }
  std::fwrite(dump.data(), 1, dump.size(), stdout);
  if (count.cycles && count.counts && !job.files.callgrind) {
    count.cycles->write(job.files.profileFile.stream, names, job.debug(), *count.counts);
  }
  if (dump.size() > 0 || profileOut) lines.wrote(1, '\n');
  if (const auto error = writeCounts(job)) return complain(*error);
  // The data first, then the summary, also where both streams go to one place.
  const bool written = std::fflush(stdout) == 0;
  const int status = statusOf(p, result, job.simulated());
  // A simulator program says what it has to say itself: the runner speaks when
  // it failed, or when asked to.
  const bool done =
      result.reason == stop::exited || (call && result.reason == stop::returned && !callFailed);
  if (!job.simulated() || !done || o.stats) {
    if (lines.midLine(2)) std::fputc('\n', stderr);
    std::fputs(summary(result, m, p, {&names, job.debug()}, o.stats).c_str(), stderr);
  }

  for (const outputFile* f : {&job.files.trace, &job.files.busTrace, &job.files.profileFile}) {
    if (const auto error = f->close()) return complain(*error);
  }
  if (!written || std::ferror(stdout) != 0) return complain("writing to standard output failed");
  if (callFailed) {
    complain(*callFailed);
    return statusElsewhere;
  }
  return status;
}

// Runs the prepared program: for --call 'NAME(ARGS)', its startup code first and
// then the call; and reports.
int runPrepared(prepared& job) {
  const options& o = job.o;
  builtMachine& built = job.built;
  computer& m = *built.m;
  plan& p = job.planned.run;
  p.start = built.start;
  const labels& names = built.source.names.table();
  const sinks watching{.trace = job.files.trace.stream,
                       .busTrace = job.files.busTrace.stream,
                       .progress = isatty(STDERR_FILENO) != 0 ? stderr : nullptr,
                       .names = &names,
                       .host = built.host.get(),
                       .devices = built.devices.get(),
                       .cycles = job.count.cycles ? &*job.count.cycles : nullptr,
                       .lines = &job.lines,
                       .debug = job.debug(),
                       .counters = job.count.counts ? &job.count.counters : nullptr};
  std::optional<cCall> call;
  const simProgram* sim = built.source.simulator();
  if (o.cCall && sim != nullptr && built.host) {
    auto ready = prepareCCall(*o.cCall, built.source.names, m, *sim, p, *built.host);
    if (auto* stopped = std::get_if<startupStop>(&ready)) {
      std::fputs(
          summary(stopped->result, m, stopped->startup, {&names, job.debug()}, o.stats).c_str(),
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
  const outcome result = run(m, p, watching);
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
