// The requests that begin and end a session and its program.
#include "dap/lifecycle.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "dap/fields.hpp"
#include "dap/loop.hpp"

namespace quarvel::debugger::dap {

using nlohmann::json;

namespace {

// Where the program is stopped, or starts after configurationDone.
void startOrStop(session& s) {
  if (s.program->config().stopOnEntry) {
    s.finish(s.program->entry());
  } else {
    s.program->begin(motion::run);
    s.running = true;
  }
}

// The program's standard input: the launch's file from its start, else nothing.
void openInput(const std::optional<std::string>& input) {
  const int fd = ::open(input ? input->c_str() : "/dev/null", O_RDONLY);
  if (fd >= 0) {
    dup2(fd, 0);
    ::close(fd);
  }
  clearerr(stdin);
}

std::vector<std::string> argsOf(const json& args) {
  std::vector<std::string> words;
  if (const json* a = field(args, "args")) {
    if (!a->is_array()) throw requestError("args: not a list of strings");
    for (const json& word : *a) {
      if (!word.is_string()) throw requestError("args: not a list of strings");
      words.push_back(word.get<std::string>());
    }
  }
  return words;
}

void readDevices(const json& args, launchConfig& c) {
  const json* d = field(args, "devices");
  if (d == nullptr) return;
  if (!d->is_object()) throw requestError("devices: not an object with putchar, getchar, exit");
  for (const auto& [key, unused] : d->items()) {
    if (key != "putchar" && key != "getchar" && key != "exit") {
      throw requestError(fmt::format("devices: no device {} (putchar, getchar, exit)", key));
    }
  }
  c.putchar = placeField(*d, "putchar", "devices.putchar");
  c.getchar = placeField(*d, "getchar", "devices.getchar");
  c.exit = placeField(*d, "exit", "devices.exit");
}

// A launch's arguments: the engine's configuration, and the folder and the input
// file that the launch sets up itself.
struct launchRequest {
  launchConfig config;
  std::optional<std::string> cwd;
  std::optional<std::string> input;
};

launchRequest launchRequestOf(const json& args) {
  launchRequest r;
  launchConfig& c = r.config;
  c.program = requiredString(args, "program");
  c.args = argsOf(args);
  r.cwd = stringField(args, "cwd");
  if (const auto cpuName = stringField(args, "cpu")) {
    c.cpu = modelNamed(*cpuName);
    if (!c.cpu) {
      throw requestError(
          fmt::format("cpu: not one of nmos6502, nmos6502-documented, 2a03, 65c02: {}", *cpuName));
    }
  }
  c.load = placeField(args, "load", "load");
  c.start = placeField(args, "start", "start");
  c.reset = boolField(args, "reset").value_or(false);
  c.labels = stringField(args, "labels");
  readDevices(args, c);
  r.input = stringField(args, "stdin");
  c.stopOnEntry = boolField(args, "stopOnEntry").value_or(false);
  if (const auto n = intField(args, "maxCycles")) {
    if (*n <= 0) throw requestError("maxCycles: not a whole number from 1");
    c.maxCycles = static_cast<std::uint64_t>(*n);
  }
  c.debugInfo = stringField(args, "debugInfo");
  return r;
}

}  // namespace

json initialize(session& s, const json& args) {
  s.memoryEvents = boolField(args, "supportsMemoryEvent").value_or(false);
  s.after([&s] { s.sendEvent("initialized"); });
  return {{"supportsConfigurationDoneRequest", true},
          {"supportsFunctionBreakpoints", true},
          {"supportsConditionalBreakpoints", true},
          {"supportsHitConditionalBreakpoints", true},
          {"supportsEvaluateForHovers", true},
          {"supportsSetVariable", true},
          {"supportsRestartRequest", true},
          {"supportsTerminateRequest", true},
          {"supportsReadMemoryRequest", true},
          {"supportsWriteMemoryRequest", true},
          {"supportsDisassembleRequest", true},
          {"supportsInstructionBreakpoints", true},
          {"supportsSteppingGranularity", true},
          {"supportsStepBack", true},
          {"supportsDataBreakpoints", true},
          {"supportsLoadedSourcesRequest", true},
          {"exceptionBreakpointFilters",
           json::array(
               {{{"filter", "halt"}, {"label", "Halt (JAM, STP)"}, {"default", true}},
                {{"filter", "noInstruction"},
                 {"label", "Opcode with no instruction"},
                 {"default", true}},
                {{"filter", "brk"}, {"label", "BRK"}, {"default", false}},
                {{"filter", "trap"}, {"label", "Trap (a jump to itself)"}, {"default", false}}})}};
}

json launch(session& s, const json& args) {
  if (s.program) throw requestError("a program is already launched");
  const launchRequest r = launchRequestOf(args);
  const auto& cwd = r.cwd;
  const auto& input = r.input;  // checked before the launch, opened after it

  // The folder first, where the program's relative paths are; back where it was
  // when the launch fails.
  std::error_code ec;
  const auto before = std::filesystem::current_path(ec);
  if (cwd && chdir(cwd->c_str()) != 0) {
    throw requestError(fmt::format("cwd: {}: {}", *cwd, std::strerror(errno)));
  }
  const auto back = [&] {
    if (cwd && !before.empty() && chdir(before.c_str()) != 0)
      s.complain("cannot return to the folder");
  };
  if (input) {
    const int fd = ::open(input->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      back();
      throw requestError(fmt::format("stdin: {}: {}", *input, std::strerror(errno)));
    }
    ::close(fd);
  }
  auto made = engine::launch(r.config);
  if (auto* error = std::get_if<launchError>(&made)) {
    back();
    throw requestError(fmt::format("{}: {}", error->field, error->message));
  }
  s.program = std::move(std::get<std::unique_ptr<engine>>(made));
  s.input = input;
  openInput(s.input);
  // The one thread, for a client that learns of threads from events.
  s.after([&s] {
    s.sendEvent("thread", {{"reason", "started"}, {"threadId", 1}});
    if (s.configured) startOrStop(s);
  });
  return nullptr;
}

json configurationDone(session& s, const json& /*args*/) {
  s.configured = true;
  if (s.program) s.after([&s] { startOrStop(s); });
  return nullptr;
}

json restart(session& s, const json& /*args*/) {
  engine& e = s.current();
  auto fresh = engine::launch(e.config());
  if (auto* error = std::get_if<launchError>(&fresh))
    throw requestError(fmt::format("{}: {}", error->field, error->message));
  auto next = std::move(std::get<std::unique_ptr<engine>>(fresh));
  next->copyBreakpoints(e);
  s.running = false;
  s.program = std::move(next);
  openInput(s.input);
  s.after([&s] { startOrStop(s); });
  return nullptr;
}

json terminate(session& s, const json& /*args*/) {
  engine& e = s.current();
  const bool wasEnded = e.isEnded();
  s.running = false;
  e.end();
  if (!wasEnded) s.after([&s] { s.sendEvent("terminated"); });
  return nullptr;
}

json disconnect(session& s, const json& /*args*/) {
  s.running = false;
  s.done = true;
  return nullptr;
}

}  // namespace quarvel::debugger::dap
