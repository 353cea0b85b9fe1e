// quarvel-run's call of a C function: the machine layer's, around its own run loop.
#include "call.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace quarvel::cli {

namespace {

// What cannot be called, in quarvel-run's words.
std::string refusal(const machine::cCallText& call, const machine::cCallError& e) {
  switch (e.fault) {
    case machine::cCallFault::noNames:
      return fmt::format(
          "--call {}: give the program's debug file (cl65 -g -Wl --dbgfile,FILE) with "
          "--debug-info, or its labels (cl65 -Wl -Ln,FILE) with --labels, to find its functions",
          call.text());
    case machine::cCallFault::noMain:
      return fmt::format("--call {}: the program has no main, where its startup code ends",
                         call.text());
    case machine::cCallFault::noFunction:
      return fmt::format("--call {}: no C function {}", call.text(), call.function);
    case machine::cCallFault::arguments:
      break;
  }
  return fmt::format("--call: {}", e.message);
}

}  // namespace

std::variant<machine::cCall, startupStop, std::string> prepareCCall(const machine::cCallText& call,
                                                                    machine::builtMachine& built,
                                                                    const plan& p) {
  machine::computer& m = *built.m;
  const machine::program& source = built.source;
  const machine::simProgram& sim = *source.simulator();
  auto found = machine::cCall::find(call, {source.names, m.memory, sim.stackPointer, m.cpuModel});
  if (const auto* error = std::get_if<machine::cCallError>(&found)) return refusal(call, *error);
  machine::cCall& ready = std::get<machine::cCall>(found);

  // The startup code runs as the program would run it; its trace, profile and
  // dumps are not the call's.
  plan startup;
  startup.stopAt = ready.main();
  startup.maxInstructions = p.maxInstructions;
  startup.maxCycles = p.maxCycles;
  const outcome started =
      run(m, startup, {.names = &source.names.table(), .host = built.host.get()});
  m.bus.clearBreakpoint(ready.main());
  if (started.reason != machine::stop::stopAddress) return startupStop{startup, started};
  ready.prepare(m.memory, m.processor.registers);
  return std::move(ready);
}

std::optional<std::string> finishCCall(const machine::cCallText& text, machine::cCall& call,
                                       machine::computer& m) {
  const machine::cReturn back = call.finish(m.memory, m.processor.registers);
  fmt::print("{} = {}\n", text.text(), back.text());
  if (back.stackFault) return fmt::format("--call: {}", *back.stackFault);
  return std::nullopt;
}

}  // namespace quarvel::cli
