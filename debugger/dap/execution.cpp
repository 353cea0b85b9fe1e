// The requests that run the program: in the loop's slices, but for a step back, made at once.
#include "dap/execution.hpp"

#include <fmt/format.h>

#include "dap/fields.hpp"
#include "dap/loop.hpp"

namespace quarvel::debugger::dap {

using nlohmann::json;

namespace {

// Begins a motion that the loop goes on with between messages.
void go(session& s, motion m) {
  engine& e = s.stoppedEngine();
  e.begin(m);
  s.running = true;
}

motion granular(const json& args, motion line, motion instruction) {
  const auto g = stringField(args, "granularity").value_or("statement");
  if (g == "instruction") return instruction;
  if (g != "statement" && g != "line")
    throw requestError(fmt::format("granularity: not statement, line or instruction: {}", g));
  return line;
}

}  // namespace

json continueRequest(session& s, const json& /*args*/) {
  go(s, motion::run);
  return {{"allThreadsContinued", true}};
}

json next(session& s, const json& args) {
  go(s, granular(args, motion::nextLine, motion::nextInstruction));
  return nullptr;
}

json stepIn(session& s, const json& args) {
  go(s, granular(args, motion::stepLine, motion::stepInstruction));
  return nullptr;
}

json stepOut(session& s, const json& /*args*/) {
  go(s, motion::stepOut);
  return nullptr;
}

json pause(session& s, const json& /*args*/) {
  engine& e = s.current();
  if (s.running) {
    s.running = false;
    s.after([&s, &e] { s.finish(e.pause()); });
  }
  return nullptr;
}

// One instruction back runs again at most the stretch since the last snapshot.
json stepBack(session& s, const json& /*args*/) {
  engine& e = s.pausedEngine();
  const stopped stop = e.stepBack();
  s.flushOutput();
  s.after([&s, stop] { s.finish(stop); });
  return nullptr;
}

// Answered at once, as continue is, and gone on with in the loop's slices: a way
// back through a long run can be paused.
json reverseContinue(session& s, const json& /*args*/) {
  engine& e = s.pausedEngine();
  e.begin(motion::reverseRun);
  s.running = true;
  return nullptr;
}

}  // namespace quarvel::debugger::dap
