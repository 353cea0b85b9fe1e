// quarvel-run: loads a 6502 program, runs it and reports where it stopped.
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "devices.hpp"
#include "host.hpp"
#include "image.hpp"
#include "labels.hpp"
#include "options.hpp"
#include "profile.hpp"
#include "quarvel/tools/callgrind.hpp"
#include "quarvel/tools/counts.hpp"
#include "quarvel/tools/coverage.hpp"
#include "quarvel/tools/debug_info.hpp"
#include "report.hpp"
#include "session.hpp"

namespace {

using namespace quarvel::runner;

// quarvel-run's exit statuses, as its help and the README list them.
constexpr int statusSuccess = 0;
constexpr int statusElsewhere = 1;
constexpr int statusUsage = 2;
constexpr int statusLimit = 3;
constexpr int statusNoInstruction = 4;
constexpr int statusHalted = 5;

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

bool isSimProgram(const std::string& path) {
  const auto read = readImage(path);
  const auto* i = std::get_if<image>(&read);
  return i != nullptr && i->sim.has_value();
}

// An address option resolved with the labels, or what is wrong with it.
std::variant<std::uint16_t, std::string> resolve(const addressRef& ref, const labels& names,
                                                 std::string_view option) {
  if (const auto* a = std::get_if<std::uint16_t>(&ref)) return *a;
  const std::string& name = std::get<std::string>(ref);
  if (const auto a = names.addressOf(name)) return *a;
  if (names.isAmbiguous(name)) {
    return fmt::format("{}: label {} names more than one address; give the address", option, name);
  }
  return names.empty()
             ? fmt::format("{}: {} is not an address, and there is no --labels file", option, name)
             : fmt::format("{}: no label {}", option, name);
}

// The debug file beside a program: its name with .dbg for its extension, as
// cl65 -g -Wl --dbgfile,prog.dbg writes it.
std::string debugFileBeside(const std::string& image) {
  return std::filesystem::path(image).replace_extension(".dbg").string();
}

// The program's file as it lies on disk, for the debug file's check; empty when
// it cannot be read, which readImage has already said.
std::vector<std::uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The debug file's labels after the user's own, so that theirs win; and its
// linker symbols (__NAME__) after the program's own.
void addDebugLabels(labels& names, const quarvel::tools::debugInfo& debug) {
  const auto internal = [](const std::string& n) {
    return n.size() > 4 && n.starts_with("__") && n.ends_with("__");
  };
  for (const bool linker : {false, true}) {
    for (const quarvel::tools::symbol& s : debug.symbols()) {
      if (s.label && internal(s.name) == linker) names.add(s.value, s.name);
    }
  }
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
  switch (o.reason) {
    case stopReason::exited:
      return o.exitStatus;
    case stopReason::returned:
      return statusSuccess;
    case stopReason::trap:
    case stopReason::stopAddress:
      if (simulated) return statusElsewhere;  // a simulator program ends by exiting
      return !p.expect || o.pc == *p.expect ? statusSuccess : statusElsewhere;
    case stopReason::instructionLimit:
    case stopReason::cycleLimit:
      return statusLimit;
    case stopReason::noInstruction:
      return statusNoInstruction;
    case stopReason::halted:
    case stopReason::waiting:
      return statusHalted;
    case stopReason::failed:
      return statusElsewhere;
  }
  return statusElsewhere;
}

int runMain(int argc, char** argv) {
  const parsed command =
      parseCommandLine({argv, static_cast<std::size_t>(argc)}, std::cout, std::cerr, &isSimProgram);
  if (!command.run) return command.status;
  const options& o = *command.run;

  auto read = readImage(o.image);
  if (const auto* error = std::get_if<std::string>(&read)) return complain(*error);
  image& loaded = std::get<image>(read);
  const bool simulated = loaded.sim.has_value();

  // The processor: as asked, or by what the program is for.
  const bool cmosProgram = simulated && loaded.sim->cmos;
  const quarvel::model part =
      o.cpu.value_or(cmosProgram ? quarvel::model::wdc65c02 : quarvel::model::nmos6502);
  if (cmosProgram && part != quarvel::model::wdc65c02) {
    return complain(fmt::format("{} is for the 65C02, which --cpu {} is not: pass --cpu 65c02",
                                o.image, quarvel::nameOf(part)));
  }

  labels names;
  if (o.labels) {
    auto file = labels::read(*o.labels);
    if (const auto* error = std::get_if<std::string>(&file)) return complain(*error);
    names = std::move(std::get<labels>(file));
  }
  // The debug file, read before anything runs and checked against the image below.
  std::optional<quarvel::tools::debugInfo> debug;
  if (o.debugInfo || o.coverage) {
    const std::string path =
        o.debugInfo && !o.debugInfo->empty() ? *o.debugInfo : debugFileBeside(o.image);
    try {
      debug = quarvel::tools::debugInfo::read(path);
    } catch (const quarvel::tools::debugInfoError& e) {
      return complain(e.what());
    }
    addDebugLabels(names, *debug);
  }
  std::string bad;
  const auto address = [&](const std::optional<addressRef>& ref,
                           std::string_view option) -> std::optional<std::uint16_t> {
    if (!ref || !bad.empty()) return std::nullopt;
    auto a = resolve(*ref, names, option);
    if (const auto* error = std::get_if<std::string>(&a)) {
      bad = *error;
      return std::nullopt;
    }
    return std::get<std::uint16_t>(a);
  };

  plan p;
  p.stopAt = address(o.stopAt, "--stop-at");
  p.expect = address(o.expect, "--expect");
  p.call = address(o.call, "--call");
  const auto load = address(o.load, "--load");
  const auto start = address(o.start, "--start");
  const consoleAddresses devices{address(o.putchar, "--putchar"), address(o.getchar, "--getchar"),
                                 address(o.exit, "--exit")};
  std::vector<range> dumps;
  for (const dumpRef& d : o.dumps) {
    const auto from = address(d.start, "--dump");
    if (from && *from + d.length > 0x10000) {
      bad = fmt::format("--dump: {} bytes from ${:04X} run past $FFFF", d.length, *from);
    }
    if (from) dumps.push_back({*from, d.length});
  }
  if (!bad.empty()) return complain(bad);
  if (debug) {
    try {
      debug->checkImage(fileBytes(o.image), o.image, load.value_or(0));
    } catch (const quarvel::tools::debugInfoError& e) {
      return complain(e.what());
    }
  }
  p.sets = o.sets;
  p.maxInstructions = o.maxInstructions;
  p.maxCycles = o.maxCycles;
  p.irqAt = o.irqAt;
  p.nmiAt = o.nmiAt;
  p.irqEvery = o.irqEvery;
  p.nmiEvery = o.nmiEvery;
  p.traceFrom = o.traceFrom;

  const auto m = std::make_unique<machine>(part);
  std::unique_ptr<simHost> host;
  if (simulated) {
    // All memory RAM and zero, the image at its load address, reset to its start.
    if (o.load || o.start || o.reset || o.call) {
      return complain(fmt::format(
          "{} is a simulator program, which loads and starts as its header says: leave out "
          "--load, --start, --reset and --call",
          o.image));
    }
    const simProgram& sim = *loaded.sim;
    std::copy(sim.bytes.begin(), sim.bytes.end(), m->memory.begin() + sim.load);
    m->memory[0xFFFC] = static_cast<std::uint8_t>(sim.reset);
    m->memory[0xFFFD] = static_cast<std::uint8_t>(sim.reset >> 8);
    std::vector<std::string> programArgv{o.image};
    programArgv.insert(programArgv.end(), o.programArgs.begin(), o.programArgs.end());
    host = std::make_unique<simHost>(sim.stackPointer, std::move(programArgv), o.anyPath);
  } else {
    if (!load && loaded.bytes.size() < 0x10000) {
      return complain(fmt::format(
          "image {} is {} bytes: pass --load ADDR for where its first byte goes (only a 64 KiB "
          "image is loaded at $0000 without it)",
          o.image, loaded.bytes.size()));
    }
    const std::uint16_t at = load.value_or(0);
    if (at + loaded.bytes.size() > 0x10000) {
      return complain(
          fmt::format("image {} does not fit at ${:04X}: {} bytes from there to the end of memory",
                      o.image, at, 0x10000 - at));
    }
    std::copy(loaded.bytes.begin(), loaded.bytes.end(), m->memory.begin() + at);
    if (!o.reset) p.start = start.value_or(at);
  }
  std::optional<console> consoleDevices;
  if (devices.putchar || devices.getchar || devices.exit) consoleDevices.emplace(*m, devices);

  // The output files are opened before anything runs, so that a bad path runs nothing.
  outputFile trace;
  outputFile busTrace;
  outputFile profileFile;
  if (const auto error = trace.open(o.trace, "trace")) return complain(*error);
  if (const auto error = busTrace.open(o.busTrace, "bus trace")) return complain(*error);
  const bool callgrind = callgrindProfile(o);
  if (callgrind && o.profile == "-") {
    return complain("a callgrind profile needs a file: --profile=FILE");
  }
  if (callgrind) {
    if (const auto error = cannotWrite(*o.profile, "profile")) return complain(*error);
  } else if (const auto error = profileFile.open(o.profile, "profile")) {
    return complain(*error);
  }
  if (o.coverage) {
    if (const auto error = cannotWrite(*o.coverage, "coverage")) return complain(*error);
  }
  // What the run counts in its loop, for the coverage and the profile, whose
  // shadow stack follows the calls and returns.
  std::optional<profile> cycles;
  if (o.profile) cycles.emplace();
  std::unique_ptr<quarvel::tools::executionCounts> counts;
  quarvel::runCounters counters;
  if (o.coverage || o.profile) {
    counts = std::make_unique<quarvel::tools::executionCounts>();
    // Only what the writers use: each array costs the loop its counting.
    counters.executed = counts->executed.data();
    if (o.coverage) counters.taken = counts->taken.data();
    if (callgrind) counters.cycles = counts->cycles.data();
    if (cycles) {
      counters.onFlow = &profile::flowed;
      counters.context = &*cycles;
    }
  }
  const std::vector<std::uint8_t> asLoaded(m->memory.begin(), m->memory.end());

  const outcome result = run(*m, p,
                             {.trace = trace.stream,
                              .busTrace = busTrace.stream,
                              .progress = isatty(STDERR_FILENO) != 0 ? stderr : nullptr,
                              .names = &names,
                              .host = host.get(),
                              .devices = consoleDevices ? &*consoleDevices : nullptr,
                              .cycles = cycles ? &*cycles : nullptr,
                              .debug = debug ? &*debug : nullptr,
                              .counters = counts ? &counters : nullptr});

  fmt::memory_buffer dump;
  for (const range& r : dumps) dumpLines(dump, m->memory, r);
  std::fwrite(dump.data(), 1, dump.size(), stdout);
  if (cycles && !callgrind) cycles->write(profileFile.stream, names, counts->executed);
  try {
    if (cycles && callgrind) {
      const auto nameOf = [&names](std::uint16_t a) {
        const std::string_view n = names.nameOf(a);
        return n.empty() ? fmt::format("${:04X}", a) : std::string(n);
      };
      const std::vector<quarvel::tools::callArc> arcs = cycles->calls();
      quarvel::tools::writeCallgrind(*o.profile, debug ? &*debug : nullptr, nameOf, *counts, arcs);
    }
    if (o.coverage) {
      quarvel::tools::writeLcov(*o.coverage, *debug, *counts, asLoaded, part, o.coverageAll,
                                o.coverageAppend);
    }
  } catch (const std::runtime_error& e) {
    return complain(e.what());
  }
  // The data first, then the summary, also where both streams go to one place.
  const bool written = std::fflush(stdout) == 0;
  const int status = statusOf(p, result, simulated);
  // A simulator program says what it has to say itself: the runner speaks when
  // it failed, or when asked to.
  if (!simulated || result.reason != stopReason::exited || o.stats) {
    std::fputs(summary(result, *m, p, {&names, debug ? &*debug : nullptr}, o.stats).c_str(),
               stderr);
  }

  for (const outputFile* f : {&trace, &busTrace, &profileFile}) {
    if (const auto error = f->close()) return complain(*error);
  }
  if (!written || std::ferror(stdout) != 0) return complain("writing to standard output failed");
  return status;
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
