// quarvel-run: loads a 6502 program, runs it and reports where it stopped.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "adapter.hpp"
#include "devices.hpp"
#include "host.hpp"
#include "image.hpp"
#include "labels.hpp"
#include "options.hpp"
#include "profile.hpp"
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
  if (o.dap || o.dapPort) return quarvel::debugger::serveDap(o.dapPort);

  // Where "--trace out.txt" made out.txt the image, what refuses the image says
  // how a file is given.
  const auto refuse = [&o](const std::string& what) {
    return complain(o.fileHint.empty() ? what : what + "\nquarvel-run: " + o.fileHint);
  };
  auto read = readImage(o.image);
  if (const auto* error = std::get_if<std::string>(&read)) return refuse(*error);
  image& loaded = std::get<image>(read);
  const bool simulated = loaded.sim.has_value();

  // The processor: as asked, or by what the program is for.
  const bool cmosProgram = simulated && loaded.sim->cmos;
  const quarvel::model part =
      o.cpu.value_or(cmosProgram ? quarvel::model::wdc65c02 : quarvel::model::nmos6502);
  if (cmosProgram && part != quarvel::model::wdc65c02) {
    return refuse(fmt::format("{} is for the 65C02, which --cpu {} is not: pass --cpu 65c02",
                              o.image, quarvel::nameOf(part)));
  }

  labels names;
  if (o.labels) {
    auto file = labels::read(*o.labels);
    if (const auto* error = std::get_if<std::string>(&file)) return refuse(*error);
    names = std::move(std::get<labels>(file));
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
      bad = fmt::format("--dump: {} bytes from ${:04X} run past $FFFF: at most {} from there",
                        d.length, *from, 0x10000 - *from);
    }
    if (from) dumps.push_back({*from, d.length});
  }
  if (!bad.empty()) return refuse(bad);
  p.sets = o.sets;
  p.maxInstructions = o.maxInstructions;
  p.maxCycles = o.maxCycles;
  p.irqAt = o.irqAt;
  p.nmiAt = o.nmiAt;
  p.irqEvery = o.irqEvery;
  p.nmiEvery = o.nmiEvery;
  p.traceFrom = o.traceFrom;

  const auto m = std::make_unique<machine>(part);
  lineEnds lines(sameFile());
  std::unique_ptr<simHost> host;
  if (simulated) {
    // All memory RAM and zero, the image at its load address, reset to its start.
    if (o.load || o.start || o.reset || o.call) {
      return refuse(fmt::format(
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
    host = std::make_unique<simHost>(sim.stackPointer, std::move(programArgv), o.anyPath, &lines);
  } else {
    if (!load && loaded.bytes.size() < 0x10000) {
      return refuse(fmt::format(
          "image {} is {} bytes: pass --load ADDR for where its first byte goes (only a 64 KiB "
          "image is loaded at $0000 without it)",
          o.image, loaded.bytes.size()));
    }
    const std::uint16_t at = load.value_or(0);
    if (at + loaded.bytes.size() > 0x10000) {
      return refuse(
          fmt::format("image {} does not fit at ${:04X}: {} bytes from there to the end of memory",
                      o.image, at, 0x10000 - at));
    }
    std::copy(loaded.bytes.begin(), loaded.bytes.end(), m->memory.begin() + at);
    if (!o.reset) p.start = start.value_or(at);
  }
  std::optional<console> consoleDevices;
  if (devices.putchar || devices.getchar || devices.exit) {
    consoleDevices.emplace(*m, devices, &lines);
  }

  // The output files are opened before anything runs, so that a bad path runs nothing.
  outputFile trace;
  outputFile busTrace;
  outputFile profileFile;
  if (const auto error = trace.open(o.trace, "trace")) return complain(*error);
  if (const auto error = busTrace.open(o.busTrace, "bus trace")) return complain(*error);
  if (const auto error = profileFile.open(o.profile, "profile")) return complain(*error);
  std::optional<profile> cycles;
  if (o.profile) cycles.emplace();

  const outcome result = run(*m, p,
                             {.trace = trace.stream,
                              .busTrace = busTrace.stream,
                              .progress = isatty(STDERR_FILENO) != 0 ? stderr : nullptr,
                              .names = &names,
                              .host = host.get(),
                              .devices = consoleDevices ? &*consoleDevices : nullptr,
                              .cycles = cycles ? &*cycles : nullptr,
                              .lines = &lines});

  // What the runner writes starts on a line of its own.
  fmt::memory_buffer dump;
  for (const range& r : dumps) dumpLines(dump, m->memory, r);
  const bool profileOut = cycles && profileFile.stream == stdout;
  if (lines.midLine(1) && (dump.size() > 0 || profileOut)) {
    std::fputc('\n', stdout);
    lines.wrote(1, '\n');
  }
  std::fwrite(dump.data(), 1, dump.size(), stdout);
  if (cycles) cycles->write(profileFile.stream, names);
  if (dump.size() > 0 || profileOut) lines.wrote(1, '\n');
  // The data first, then the summary, also where both streams go to one place.
  const bool written = std::fflush(stdout) == 0;
  const int status = statusOf(p, result, simulated);
  // A simulator program says what it has to say itself: the runner speaks when
  // it failed, or when asked to.
  if (!simulated || result.reason != stopReason::exited || o.stats) {
    if (lines.midLine(2)) std::fputc('\n', stderr);
    std::fputs(summary(result, *m, p, &names, o.stats).c_str(), stderr);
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
