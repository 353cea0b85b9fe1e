// The debugging engine: launch, the motions run in slices, and the stops they come to.
#include "engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "quarvel/disassemble.hpp"
#include "quarvel/execute.hpp"
#include "quarvel/machine/image.hpp"
#include "quarvel/machine/program.hpp"
#include "quarvel/machine/stop.hpp"
#include "quarvel/step.hpp"

namespace quarvel::debugger {

namespace {

// frames looks for this opcode to recognise a call, frameBase to tell that a function begins by
// pushing, and advance to run a called routine as one step.
constexpr std::uint8_t opJsr = 0x20;
constexpr std::uint8_t opRts = 0x60;
constexpr std::uint8_t opRti = 0x40;

std::variant<std::uint16_t, std::string> resolve(const place& p, const machine::names& names) {
  if (const auto* a = std::get_if<std::uint16_t>(&p)) return *a;
  return names.addressOf(std::get<std::string>(p));
}

}  // namespace

std::string_view reasonOf(stopKind k) {
  switch (k) {
    case stopKind::entry:
      return "entry";
    case stopKind::step:
      return "step";
    case stopKind::dataBreakpoint:
      return "data breakpoint";
    case stopKind::breakpoint:
      return "breakpoint";
    case stopKind::functionBreakpoint:
      return "function breakpoint";
    case stopKind::instructionBreakpoint:
      return "instruction breakpoint";
    case stopKind::pause:
      return "pause";
    case stopKind::exception:
      return "exception";
  }
  // Reached for a value outside the enumeration; every named kind has returned above.
  return "pause";
}

engine::~engine() = default;

namespace {

// The debug file: as given, else beside the program when there is one.
std::optional<std::string> debugFileOf(const launchConfig& c) {
  if (c.debugInfo) return c.debugInfo;
  // For "prog.bin" this tries "prog.dbg" first and then "prog.bin.dbg"; the first that is a
  // regular file wins.
  for (const auto& candidate : {std::filesystem::path(c.program).replace_extension(".dbg"),
                                std::filesystem::path(c.program + ".dbg")}) {
    // With an error code the check does not throw: a candidate that cannot be examined counts as
    // absent.
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
  }
  return std::nullopt;
}

// What stops the machine's set-up, as the launch field at fault.
launchError launchErrorOf(const launchConfig& c, const machine::setupError& e) {
  switch (e.fault) {
    case machine::setupFault::unreadable:
      return {"program", e.message};
    case machine::setupFault::wrongModel:
      return {"cpu",
              fmt::format("{} is for the 65C02, which {} is not", c.program, nameOf(e.cpuModel))};
    case machine::setupFault::labels:
      return {"labels", e.message};
    case machine::setupFault::debugInfo:
      return {"debugInfo", e.message};
    case machine::setupFault::simulatorPlaced:
      return {c.load    ? "load"
              : c.start ? "start"
                        : "reset",
              fmt::format("{} is a simulator program, which loads and starts as its header says",
                          c.program)};
    case machine::setupFault::noLoad:
      return {"load", fmt::format("image {} is {} bytes: give load, where its first byte goes "
                                  "(only a 64 KiB image loads at $0000 without it)",
                                  c.program, e.bytes)};
    case machine::setupFault::doesNotFit:
      return {"load", fmt::format("image {} does not fit at ${:04X}", c.program, e.at)};
  }
  return {"program", e.message};
}

// Where and how the configuration places its program, every address resolved
// with the program's names; or the field at fault.
std::variant<machine::placement, launchError> placementOf(const launchConfig& c,
                                                          const machine::program& source) {
  std::optional<launchError> bad;
  const auto address = [&](const std::optional<place>& p,
                           const char* field) -> std::optional<std::uint16_t> {
    if (!p || bad) return std::nullopt;
    auto a = resolve(*p, source.names);
    if (auto* error = std::get_if<std::string>(&a)) {
      bad = launchError{field, *error};
      return std::nullopt;
    }
    return std::get<std::uint16_t>(a);
  };
  machine::placement where;
  where.load = address(c.load, "load");
  where.start = address(c.start, "start");
  where.devices = {address(c.putchar, "devices.putchar"), address(c.getchar, "devices.getchar"),
                   address(c.exit, "devices.exit")};
  if (bad) return *bad;
  if (c.start && c.reset) return launchError{"start", "start and reset exclude each other"};
  if (!source.simulated() && !c.args.empty()) {
    return launchError{"args", "a raw image takes no arguments; a simulator program does"};
  }
  where.reset = c.reset;
  where.args = c.args;
  if (auto fault = machine::placementFault(source, where)) return launchErrorOf(c, *fault);
  return where;
}

}  // namespace

std::variant<std::unique_ptr<engine>, launchError> engine::launch(const launchConfig& c) {
  std::unique_ptr<engine> e(new engine());
  e->config_ = c;
  auto read = machine::readProgram(
      {.path = c.program, .cpu = c.cpu, .labels = c.labels, .debugInfo = debugFileOf(c)});
  if (auto* error = std::get_if<machine::setupError>(&read)) return launchErrorOf(c, *error);
  auto where = placementOf(c, std::get<machine::program>(read));
  if (auto* error = std::get_if<launchError>(&where)) return std::move(*error);
  auto made = machine::buildMachine(std::move(std::get<machine::program>(read)),
                                    std::get<machine::placement>(where));
  if (auto* error = std::get_if<machine::setupError>(&made)) return launchErrorOf(c, *error);
  machine::builtMachine& built = std::get<machine::builtMachine>(made);
  e->m_ = std::move(built.m);
  e->host_ = std::move(built.host);
  e->console_ = std::move(built.devices);
  e->names_ = std::move(built.source.names);
  e->info_ = std::move(built.source.debug);
  e->wire(built.source.loaded.sim ? std::optional(built.source.loaded.sim->stackPointer)
                                  : std::nullopt);
  quarvel::machine::computer& m = *e->m_;
  m.powerOn();
  cpu& p = m.processor;
  if (built.start) {
    p.registers.setPC(*built.start);
  } else {
    reset(p, m.bus, m.cpuModel);
  }
  // Cycles count from power-on, the reset sequence's with them, as every front end
  // counts a run's.
  e->updateBusBreakpoints();
  e->history_->takeSnapshot();
  return e;
}

std::optional<std::uint16_t> engine::addressOf(std::string_view name) const {
  const auto found = names_.addressOf(name);
  if (const auto* a = std::get_if<std::uint16_t>(&found)) return *a;
  return std::nullopt;
}

// The function's name is preferred; where none covers pc, the nearest label below is used with its
// distance. Without line information the source fields keep their defaults.
frameInfo engine::describe(std::uint16_t pc) const {
  frameInfo f;
  const tools::function* fn = info_ ? info_->functionAt(pc) : nullptr;
  f.name = fn != nullptr ? fn->name : nameNear(pc);
  if (!info_) return f;
  if (const auto line = info_->lineAt(pc)) {
    const tools::sourceFile& file = info_->files()[line->file];
    f.sourceName = file.name;
    f.sourcePath = file.path;
    f.line = line->line;
    f.file = line->file;
  }
  return f;
}

// Matches the exact address, unlike nameNear, and gives an empty string when nothing is named
// there.
std::string engine::symbolAt(std::uint16_t address) const {
  if (const std::string_view name = names_.nameOf(address); !name.empty()) return std::string(name);
  if (!info_) return {};
  for (const tools::symbol& s : info_->symbols()) {
    if (s.label && !s.internal && s.value == address) return s.name;
  }
  return {};
}

std::optional<std::string> engine::sourceText(std::uint32_t file) const {
  if (!info_ || file >= info_->files().size()) return std::nullopt;
  const auto lines = info_->linesWithCode(file);
  const std::uint32_t last = lines.empty() ? 0 : lines.back().first;
  std::string text;
  const auto name = [this](std::uint16_t a) { return symbolAt(a); };
  for (std::uint32_t line = 1; line <= last; ++line) {
    std::string shown;
    for (const auto& [first, end] : info_->codeOf(file, line)) {
      for (std::uint32_t a = first; a <= end;) {
        const auto at = static_cast<std::uint16_t>(a);
        // The last instruction of memory may be cut short: shown as data.
        const auto length = static_cast<std::size_t>(std::clamp<std::int64_t>(
            opcodeAt(m_->cpuModel, m_->memory[at]).bytes, 1, std::int64_t{0x10000} - a));
        std::array<std::uint8_t, 3> bytes{};
        for (std::size_t b = 0; b < length; ++b) bytes[b] = m_->memory[a + b];
        if (!shown.empty()) shown += "; ";
        shown += fmt::format("${:04X} {}", a,
                             quarvel::disassemble({bytes.data(), length}, at, m_->cpuModel, name));
        a += static_cast<std::uint32_t>(length);
      }
    }
    text += shown;
    text += '\n';
  }
  return text;
}

void engine::wire(std::optional<std::uint8_t> cStack) {
  history_ = std::make_unique<history>(
      *m_, host_.get(), console_.get(),
      [this] {
        breakpoints_->forget();
        updateBusBreakpoints();
      },
      config_.historyBytes);
  frames_ = std::make_unique<cFrames>(*m_, debugInfo(), names_.types(), cStack, host_ != nullptr,
                                      *history_);
  breakpoints_ = std::make_unique<breakpoints>(*m_, debugInfo(), scope(), devicePages(), *history_);
}

expressionScope engine::scope() {
  return {&m_->processor.registers, [this](std::uint16_t a) { return m_->memory[a]; },
          [this](std::string_view n) { return addressOf(n); },
          [this](std::string_view n) { return cVariableNamed(n, 0, true); }};
}

std::array<bool, 256> engine::devicePages() const {
  std::array<bool, 256> pages{};
  for (const auto& p : {config_.putchar, config_.getchar, config_.exit}) {
    if (!p) continue;
    if (const auto a = std::get_if<std::uint16_t>(&*p)) pages[*a >> 8] = true;
    if (const auto* n = std::get_if<std::string>(&*p)) {
      if (const auto a = addressOf(*n)) pages[*a >> 8] = true;
    }
  }
  return pages;
}

// Looks back up to 255 bytes, and not below $0000, where the subtraction would wrap. An address 3
// past "loop" gives "loop+3".
std::string engine::nameNear(std::uint16_t address) const {
  for (unsigned back = 0; back < 256 && back <= address; ++back) {
    const std::string_view name = names_.nameOf(static_cast<std::uint16_t>(address - back));
    if (name.empty()) continue;
    return back == 0 ? std::string(name) : fmt::format("{}+{}", name, back);
  }
  return {};
}

std::optional<tools::sourceLine> engine::lineOf(std::uint16_t pc) const {
  if (!info_) return std::nullopt;
  return info_->lineAt(pc);
}

std::uint64_t engine::cyclesSinceLaunch() const { return m_->processor.cycles; }

std::vector<stackFrame> engine::frames() const { return frames_->stack(); }

std::optional<std::vector<cVariable>> engine::cLocals(std::size_t frame) {
  return frames_->locals(frame);
}

std::vector<cVariable> engine::cGlobals() const { return frames_->globals(); }

std::optional<cObject> engine::cVariableNamed(std::string_view name, std::size_t frame,
                                              bool moved) {
  if (!info_) return std::nullopt;
  const auto found = [&](const std::vector<cVariable>& list) -> std::optional<cObject> {
    for (const cVariable& v : list) {
      if (v.name == name) return cObject{v.address, v.type};
    }
    return std::nullopt;
  };
  // Locals are placed only for a name the frame's function has.
  const std::vector<stackFrame> all = frames();
  const tools::function* fn = frame < all.size() ? info_->functionAt(all[frame].pc) : nullptr;
  const auto index = fn != nullptr ? fn - info_->functions().data() : -1;
  const bool local =
      std::any_of(info_->cSymbols().begin(), info_->cSymbols().end(), [&](const tools::cSymbol& s) {
        return s.function && static_cast<std::ptrdiff_t>(*s.function) == index && s.name == name;
      });
  if (local) {
    if (moved) frames_->forget();
    if (auto v = found(cLocals(frame).value_or(std::vector<cVariable>{}))) return v;
  }
  return found(cGlobals());
}

std::vector<breakpointResult> engine::setBreakpoints(breakpointGroup g,
                                                     const std::vector<breakpointSpec>& specs,
                                                     std::uint32_t file) {
  auto results = breakpoints_->set(g, specs, file);
  updateBusBreakpoints();
  return results;
}

std::vector<breakpointResult> engine::setLineBreakpoints(
    const std::string& path, const std::vector<lineBreakpointSpec>& specs) {
  auto results = breakpoints_->setLines(path, specs);
  updateBusBreakpoints();
  return results;
}

std::vector<breakpointResult> engine::setWatchpoints(const std::vector<watchSpec>& specs) {
  return breakpoints_->setWatchpoints(specs);
}

void engine::copyBreakpoints(const engine& other) {
  breakpoints_->copyFrom(*other.breakpoints_);
  exceptions_ = other.exceptions_;
  updateBusBreakpoints();
}

void engine::updateBusBreakpoints() {
  mappedBus& bus = m_->bus;
  bus.clearBreakpoints();
  breakpoints_->arm(bus);
  if (host_) {
    for (auto a = machine::simHost::firstHole; a <= machine::simHost::lastCall; ++a) {
      bus.setBreakpoint(a);
    }
  }
  if (jsrReturn_) bus.setBreakpoint(jsrReturn_->pc);
  if (exceptions_.brk) bus.setBreakpoint(brkHandler());
}

stopped engine::stopWith(stopKind kind, std::string description, std::string what) {
  const std::uint64_t now = m_->processor.cycles;
  stopped s{
      kind,
      std::move(description),
      // Going back makes the second count negative.
      fmt::format("{}: {} cycles since launch, {} since the last stop", what, now,
                  static_cast<std::int64_t>(now) - static_cast<std::int64_t>(lastStopCycles_)),
      {}};
  lastStopCycles_ = now;
  frames_->forget();
  jsrReturn_.reset();
  updateBusBreakpoints();
  return s;
}

stopped engine::pause() {
  const std::uint16_t pc = m_->processor.registers.getPC();
  return stopWith(stopKind::pause, "pause", fmt::format("paused at ${:04X}", pc));
}

stopped engine::entry() {
  const std::uint16_t pc = m_->processor.registers.getPC();
  return stopWith(stopKind::entry, "entry", fmt::format("entry at ${:04X}", pc));
}

stopped engine::stepBack() {
  if (!history_->stepBack()) {
    return stopWith(stopKind::step, "start", "at the start of the run: there is nothing before it");
  }
  breakpoints_->rewind(history_->executed());
  return stopWith(stopKind::step, "step",
                  fmt::format("back to ${:04X}", m_->processor.registers.getPC()));
}

stopped engine::reverseContinue() {
  begin(motion::reverseRun);
  for (;;) {
    if (auto s = searchBack(std::numeric_limits<std::uint64_t>::max())) return *s;
  }
}

std::optional<stopped> engine::searchBack(std::uint64_t budget) {
  // Conditions hold as they did then; hit counts are not counted again.
  const auto last = history_->searchBack(searchedTo_, budget, [this] {
    return breakpoints_->holdsAt(m_->processor.registers.getPC());
  });
  breakpoints_->rewind(history_->executed());
  if (!last) {
    if (searchedTo_ > 0) return std::nullopt;
    return stopWith(stopKind::step, "start",
                    "at the start of the run: no breakpoint before where it was");
  }
  const std::uint16_t pc = m_->processor.registers.getPC();
  const std::string name = nameNear(pc);
  stopped s =
      stopWith(stopKind::breakpoint, "breakpoint",
               name.empty() ? fmt::format("back to the breakpoint at ${:04X}", pc)
                            : fmt::format("back to the breakpoint at ${:04X} ({})", pc, name));
  s.breakpoints = breakpoints_->idsAt(pc);
  return s;
}

void engine::edit(const std::function<void()>& change) {
  frames_->forget();
  history_->edit(change);
}

std::optional<event> engine::serveHost(bool& served) {
  const std::optional<machine::simHost::result> call = history_->serveHost(served);
  if (!call) return std::nullopt;
  return hostEnded(*call);
}

event engine::hostEnded(const machine::simHost::result& call) {
  history_->end();
  if (call.failure) {
    return ended{machine::exitStatus({.reason = machine::stop::failed}), *call.failure};
  }
  const int status = call.exitStatus.value_or(0);
  return ended{status, fmt::format("exited with status {}", status)};
}

std::optional<event> engine::exitedByDevice() {
  const std::optional<int> status = console_ ? console_->exitStatus() : std::nullopt;
  if (!status) return std::nullopt;
  // The console keeps the status once written: after a step back, the program
  // ends where it wrote it, not before.
  if (!exitAt_) exitAt_ = history_->executed();
  if (history_->executed() < *exitAt_) return std::nullopt;
  history_->end();
  return ended{*status, fmt::format("exited with status {}", *status)};
}

std::optional<event> engine::cyclesRanOut() {
  if (!config_.maxCycles || m_->processor.cycles < *config_.maxCycles) {
    return std::nullopt;
  }
  history_->end();
  return ended{machine::exitStatus({.reason = machine::stop::cycleLimit}),
               fmt::format("the cycle limit of {} ran out", *config_.maxCycles)};
}

std::optional<event> engine::breakpointStop() {
  const auto hit = breakpoints_->hit();
  if (hit.empty()) return std::nullopt;
  const std::uint16_t pc = m_->processor.registers.getPC();
  stopKind kind = stopKind::breakpoint;
  if (hit.front()->group == breakpointGroup::function) kind = stopKind::functionBreakpoint;
  if (hit.front()->group == breakpointGroup::instruction) kind = stopKind::instructionBreakpoint;
  std::vector<int> ids;
  ids.reserve(hit.size());
  for (const breakpoints::breakpoint* b : hit) ids.push_back(b->id);
  const std::string name = nameNear(pc);
  stopped s = stopWith(kind, "breakpoint",
                       name.empty() ? fmt::format("breakpoint at ${:04X}", pc)
                                    : fmt::format("breakpoint at ${:04X} ({})", pc, name));
  s.breakpoints = std::move(ids);
  return s;
}

std::optional<event> engine::watchStop() {
  std::optional<breakpoints::watchHit> hit = breakpoints_->watchStop();
  if (!hit) return std::nullopt;
  const breakpoints::access& first = hit->first;
  const std::string name = nameNear(first.address);
  stopped s = stopWith(
      stopKind::dataBreakpoint, "data breakpoint",
      fmt::format("{} ${:02X} {} ${:04X}{} by the instruction before ${:04X}",
                  first.write ? "write of" : "read of", first.value, first.write ? "to" : "at",
                  first.address, name.empty() ? "" : fmt::format(" ({})", name),
                  m_->processor.registers.getPC()));
  s.breakpoints = std::move(hit->ids);
  return s;
}

std::optional<event> engine::exceptionStop(stopKind kind, std::string description, std::string what,
                                           int status) {
  const bool stops = description == "halt"   ? exceptions_.halt
                     : description == "trap" ? exceptions_.trap
                                             : exceptions_.noInstruction;
  if (stops) return stopWith(kind, std::move(description), std::move(what));
  history_->end();
  return ended{status, std::move(what)};
}

std::optional<event> engine::refusedStop(std::uint8_t opcode, std::uint16_t pc) {
  return exceptionStop(stopKind::exception, "no instruction",
                       fmt::format("opcode ${:02X} at ${:04X} has no instruction on {}", opcode, pc,
                                   nameOf(m_->cpuModel)),
                       machine::exitStatus({.reason = machine::stop::noInstruction}));
}

std::optional<event> engine::haltStop(std::uint16_t pc) {
  return exceptionStop(stopKind::exception, "halt",
                       fmt::format("the processor halted at ${:04X}", pc),
                       machine::exitStatus({.reason = machine::stop::halted}));
}

stopped engine::waitStop(std::uint16_t pc) {
  return stopWith(stopKind::exception, "waiting",
                  fmt::format("WAI at ${:04X} with no interrupt to come", pc));
}

std::uint16_t engine::brkHandler() const {
  return static_cast<std::uint16_t>(m_->memory[0xFFFE] | m_->memory[0xFFFF] << 8);
}

std::optional<event> engine::brkStop() {
  // At the handler, after a BRK: the P it pushed has B set, which an IRQ's lacks.
  const registers& r = m_->processor.registers;
  if (!exceptions_.brk || r.getPC() != brkHandler()) return std::nullopt;
  const auto s = r.getSP();
  // A BRK pushes the return address and then P, so P is at S + 1 and the address at S + 2 and S +
  // 3, each wrapped within page one. The address is the BRK's own plus 2: $0812 is stacked for one
  // at $0810.
  const std::uint8_t pushedP = m_->memory[0x100 | static_cast<std::uint8_t>(s + 1)];
  if ((pushedP & flagB) == 0) return std::nullopt;
  const auto back =
      static_cast<std::uint16_t>(m_->memory[0x100 | static_cast<std::uint8_t>(s + 2)] |
                                 m_->memory[0x100 | static_cast<std::uint8_t>(s + 3)] << 8);
  return stopWith(stopKind::exception, "BRK",
                  fmt::format("BRK at ${:04X}, at its handler ${:04X}",
                              static_cast<std::uint16_t>(back - 2), r.getPC()));
}

void engine::begin(motion m) {
  frames_->forget();
  motion_ = m;
  stillAtMotionStart_ = true;
  startLine_ = lineOf(m_->processor.registers.getPC());
  jsrReturn_.reset();
  searchedTo_ = history_->executed();
  updateBusBreakpoints();
}

std::optional<event> engine::runFree(std::uint64_t& budget, bool& reachedReturn) {
  reachedReturn = false;
  for (;;) {
    if (auto e = betweenSlices(reachedReturn)) return e;
    if (reachedReturn || budget == 0) return std::nullopt;
    if (auto e = runSlice(budget)) return e;
  }
}

std::optional<event> engine::betweenSlices(bool& reachedReturn) {
  bool served = false;
  if (auto e = serveHost(served)) return e;
  if (served) stillAtMotionStart_ = false;
  history_->takeSnapshot();
  const registers& r = m_->processor.registers;
  if (jsrReturn_ && r.getPC() == jsrReturn_->pc && r.getSP() == jsrReturn_->s) {
    reachedReturn = true;
    return std::nullopt;
  }
  if (stillAtMotionStart_) return std::nullopt;
  if (auto e = breakpointStop()) return e;
  return brkStop();
}

std::optional<event> engine::runSlice(std::uint64_t& budget) {
  cpu& c = m_->processor;
  machine::runRequest request{
      .instructions = history_->slice(budget), .stopAtTrap = true, .waitOutBudget = false};
  history_->printFromFrontier();
  if (config_.maxCycles) {
    if (auto e = cyclesRanOut()) return e;
    request.cycles = *config_.maxCycles - c.cycles;
  }
  machine::driver drive = history_->makeDriver();
  const machine::runOutcome done = drive.run(request);
  budget -= std::min(budget, done.instructions);
  history_->ran(done.instructions);
  if (done.instructions > 0) stillAtMotionStart_ = false;
  return sliceStop(done);
}

std::optional<event> engine::sliceStop(const machine::runOutcome& done) {
  const std::uint16_t now = m_->processor.registers.getPC();
  switch (done.reason) {
    case machine::stop::stopRequest:
      if (auto e = exitedByDevice()) return e;
      return watchStop();
    case machine::stop::noInstruction:
      return refusedStop(m_->memory[now], now);
    case machine::stop::halted:
      return haltStop(now);
    case machine::stop::trap:
      return exceptionStop(
          stopKind::exception, "trap",
          fmt::format("trap at ${:04X}: the instruction there jumps to itself", now),
          machine::exitStatus({.reason = machine::stop::trap, .simulated = host_ != nullptr}));
    case machine::stop::waiting:
      return waitStop(now);
    case machine::stop::exited:
      return hostEnded({.exitStatus = done.exitStatus, .failure = std::nullopt});
    case machine::stop::failed:
      return hostEnded({.exitStatus = std::nullopt, .failure = done.failure});
    default:
      return std::nullopt;  // a budget spent or a breakpoint reached, which the motion looks at
  }
}

std::optional<event> engine::stepOne(std::uint8_t& opcode) {
  cpu& c = m_->processor;
  const std::uint16_t pc = c.registers.getPC();
  opcode = m_->memory[pc];
  history_->takeSnapshot();
  int cycles = 0;
  history_->printFromFrontier();
  try {
    cycles = step(c, m_->bus, m_->cpuModel);
    history_->ran(cycles > 0 ? 1 : 0);
  } catch (const lineError&) {
    return refusedStop(opcode, pc);
  }
  m_->bus.clearStop();
  if (auto e = exitedByDevice()) return e;
  if (c.halted()) return haltStop(pc);
  if (auto e = watchStop()) return e;
  if (cycles == 0 && c.execution == runState::waiting) return waitStop(pc);
  bool served = false;
  if (auto e = serveHost(served)) return e;
  return cyclesRanOut();
}

bool engine::atNewLine(std::uint16_t pc) const {
  const auto now = lineOf(pc);
  // A line is known only with the debug information.
  if (!info_ || !now || now == startLine_) return false;
  // From a C line, the next C line: not the assembler cc65 made of it.
  if (startLine_ && startLine_->kind == tools::lineKind::c && now->kind != tools::lineKind::c) {
    return false;
  }
  // A line's first instruction, not the middle of one returned to.
  return info_->addressOf(now->file, now->line) == pc || motion_ != motion::stepLine;
}

std::optional<event> engine::stepDone(bool lines) {
  const std::uint16_t pc = m_->processor.registers.getPC();
  const bool lineMotion = motion_ == motion::stepLine || motion_ == motion::nextLine;
  if (lineMotion && lines && !atNewLine(pc)) return std::nullopt;
  return stopWith(stopKind::step, "step", fmt::format("step to ${:04X}", pc));
}

bool engine::runsOverCall() {
  const registers& r = m_->processor.registers;
  const std::uint16_t pc = r.getPC();
  const bool over = motion_ == motion::nextInstruction || motion_ == motion::nextLine ||
                    motion_ == motion::stepOut;
  if (!over || m_->memory[pc] != opJsr || m_->processor.pending != interrupt::none) return false;
  jsrReturn_ = returnPoint{static_cast<std::uint16_t>(pc + 3), r.getSP()};
  updateBusBreakpoints();
  return true;
}

std::optional<event> engine::returnedFromCall(bool lines) {
  jsrReturn_.reset();
  updateBusBreakpoints();
  if (motion_ != motion::stepOut) {
    if (auto e = stepDone(lines)) return e;
  }
  return breakpointStop();
}

std::optional<event> engine::stepped(std::uint8_t opcode, bool lines) {
  stillAtMotionStart_ = false;
  if (motion_ == motion::stepOut) {
    if (opcode == opRts || opcode == opRti) {
      return stopWith(stopKind::step, "step",
                      fmt::format("returned to ${:04X}", m_->processor.registers.getPC()));
    }
  } else if (auto e = stepDone(lines)) {
    return e;
  }
  if (auto e = breakpointStop()) return e;
  return brkStop();
}

std::optional<event> engine::advance(std::uint64_t budget) {
  if (motion_ == motion::reverseRun) {
    if (auto s = searchBack(budget)) return *s;
    return std::nullopt;
  }
  if (history_->ended()) return ended{0, "the program has ended"};
  // Lines where the motion began or where it is: a line motion goes by lines.
  const bool lines = lineOf(m_->processor.registers.getPC()).has_value() || startLine_.has_value();
  while (budget > 0) {
    if (motion_ == motion::run || jsrReturn_) {
      bool reached = false;
      if (auto e = runFree(budget, reached)) return e;
      if (!reached) return std::nullopt;
      if (auto e = returnedFromCall(lines)) return e;
    } else if (!runsOverCall()) {
      std::uint8_t opcode = 0;
      if (auto e = stepOne(opcode)) return e;
      --budget;
      if (auto e = stepped(opcode, lines)) return e;
    }
  }
  return std::nullopt;
}

}  // namespace quarvel::debugger
