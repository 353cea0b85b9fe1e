// quarvel-run's plan of a run, from its options and the program's names.
#include "plan.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <limits>

#include "quarvel/machine/stop.hpp"

namespace quarvel::cli {

namespace {

// An address option resolved with the program's names, or what is wrong with it.
std::variant<std::uint16_t, std::string> resolve(const addressRef& ref, const machine::names& known,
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

// What the options say beside the addresses.
void copySettings(const options& o, runPlan& r, machine::lineEnds* lines) {
  r.where.reset = o.reset;
  r.where.args = o.programArgs;
  r.where.anyPath = o.anyPath;
  r.where.lines = lines;
  plan& p = r.run;
  p.maxInstructions = o.maxInstructions;
  p.maxCycles = o.maxCycles;
  p.irqAt = o.irqAt;
  p.nmiAt = o.nmiAt;
  p.irqEvery = o.irqEvery;
  p.nmiEvery = o.nmiEvery;
  p.traceFrom = o.traceFrom;
  p.traceTo = o.traceTo.value_or(std::numeric_limits<std::uint64_t>::max());
}

}  // namespace

int complain(const std::string& what) {
  fmt::print(stderr, "quarvel-run: {}\n", what);
  return machine::statusUsage;
}

int refuse(const options& o, const std::string& what) {
  return complain(o.fileHint.empty() ? what : what + "\nquarvel-run: " + o.fileHint);
}

// The debug file's errors are its reader's own.
int refuseSetup(const options& o, const machine::setupError& e) {
  using machine::setupFault;
  switch (e.fault) {
    case setupFault::unreadable:
    case setupFault::labels:
      return refuse(o, e.message);
    case setupFault::debugInfo:
      // A debug file that is not there: how cl65 makes one.
      if (e.message.starts_with("cannot read debug file")) {
        return complain(fmt::format(
            "{}\nquarvel-run: cl65 writes one with -g -Wl --dbgfile,{}", e.message,
            o.debugInfo && !o.debugInfo->empty() ? *o.debugInfo : debugFileBeside(o.image)));
      }
      return complain(e.message);
    case setupFault::wrongModel:
      return refuse(o, fmt::format("{} is for the 65C02, which --cpu {} is not: pass --cpu 65c02",
                                   o.image, nameOf(e.cpuModel)));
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

machine::programFiles filesOf(const options& o) {
  machine::programFiles files{.path = o.image, .cpu = o.cpu, .labels = o.labels};
  if (o.debugInfo || o.coverage) {
    files.debugInfo =
        o.debugInfo && !o.debugInfo->empty() ? *o.debugInfo : debugFileBeside(o.image);
  }
  return files;
}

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

std::variant<runPlan, std::string> planRun(const options& o, const machine::names& known,
                                           machine::lineEnds* lines) {
  std::string bad;  // the first address that does not resolve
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
  for (const registerRef& set : o.sets) {
    const std::string option = fmt::format("--set {}", set.name);
    const auto value = address(set.value, option);
    if (value && *value > 0xFF) {
      bad = fmt::format("--set {}={}: its address ${:04X} is not a byte", set.name,
                        std::get<std::string>(set.value), *value);
    } else if (value) {
      p.sets.push_back({set.name, static_cast<std::uint8_t>(*value)});
    }
  }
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
  copySettings(o, r, lines);
  return r;
}

int statusOf(const plan& p, const outcome& o, bool simulated) {
  return machine::exitStatus({.reason = o.reason,
                              .programStatus = o.exitStatus,
                              .atExpected = !p.expect || o.pc == *p.expect,
                              .simulated = simulated});
}

}  // namespace quarvel::cli
