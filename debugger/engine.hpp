// The debugging engine: a machine built from a launch configuration, with
// breakpoints and stepping, run in bounded slices; no protocol.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "breakpoints.hpp"
#include "expression.hpp"
#include "frames.hpp"
#include "history.hpp"
#include "quarvel/machine/computer.hpp"
#include "quarvel/machine/console.hpp"
#include "quarvel/machine/driver.hpp"
#include "quarvel/machine/names.hpp"
#include "quarvel/machine/sim_host.hpp"
#include "quarvel/models.hpp"
#include "quarvel/tools/debug_info.hpp"

namespace quarvel::debugger {

// An address as a configuration gives it: a number, or a name of the labels.
using place = std::variant<std::uint16_t, std::string>;

// The machine to debug, as a launch request describes it.
struct launchConfig {
  std::string program;            // a raw image, or a cl65 -t sim6502 program
  std::vector<std::string> args;  // a simulator program's arguments
  std::optional<model> cpu;       // none: the program's, or nmos6502
  std::optional<place> load;      // where a raw image's first byte goes
  std::optional<place> start;     // PC to begin at (default: the load address)
  bool reset = false;             // begin with the reset sequence
  std::optional<std::string> labels;
  // ld65's debug file; none: the program's name with .dbg for its extension, or
  // with .dbg added, when one is there.
  std::optional<std::string> debugInfo;
  std::optional<place> putchar;
  std::optional<place> getchar;
  std::optional<place> exit;
  bool stopOnEntry = false;
  std::optional<std::uint64_t> maxCycles;
  // What the history's snapshots of the run may take.
  std::size_t historyBytes = history::bytes;
};

// A configuration that cannot run: the field at fault and why.
struct launchError {
  std::string field;
  std::string message;
};

// Why the program stopped where it did.
enum class stopKind : std::uint8_t {
  entry,
  step,
  dataBreakpoint,
  breakpoint,  // a source line's
  functionBreakpoint,
  instructionBreakpoint,
  pause,
  exception,  // a halt, an opcode with no instruction, a trap
};

struct stopped {
  stopKind kind;
  std::string description;  // short: "breakpoint", "JAM"
  std::string text;         // with where and the cycles since launch and the last stop
  std::vector<int> breakpoints;
};

// The program has ended: it exited, or a limit or host call ended it.
struct ended {
  int status;
  std::string text;
};

using event = std::variant<stopped, ended>;

// How to go on from a stop.
enum class motion : std::uint8_t {
  run,              // continue: to a breakpoint or the end
  stepInstruction,  // one instruction, into a JSR
  stepLine,         // to the next source line, into calls (one instruction without lines)
  nextInstruction,  // one instruction, a JSR with all it calls
  nextLine,         // to the next source line of this frame or its caller
  stepOut,          // to the return from the current frame
  reverseRun,       // reverseContinue: back to the last breakpoint passed, or the start
};

// Where a frame is: its function or label, and its source line when known.
struct frameInfo {
  std::string name;
  std::string sourceName;  // the file as ld65 names it; empty without a line
  std::string sourcePath;  // where it is on disk; empty when not found
  std::uint32_t line = 0;
  std::optional<std::uint32_t> file;  // the debug information's file, with the line
};

// Which of the stops the processor cannot go on from stop the program (the others
// end it, with quarvel-run's status), and whether a BRK stops it where its handler
// begins.
struct exceptionFilters {
  bool halt = true;           // JAM or STP
  bool noInstruction = true;  // an opcode the model has no instruction for
  bool brk = false;
  bool trap = false;  // an instruction that jumps to itself
};

class engine {
 public:
  // Builds the machine and brings it to its entry: loaded, reset or at its start.
  static std::variant<std::unique_ptr<engine>, launchError> launch(const launchConfig& c);
  engine(const engine&) = delete;
  engine& operator=(const engine&) = delete;
  ~engine();

  // Replaces the breakpoints of a group (for source breakpoints, of one file);
  // each keeps its hit count only while set.
  std::vector<breakpointResult> setBreakpoints(breakpointGroup g,
                                               const std::vector<breakpointSpec>& specs,
                                               std::uint32_t file = 0);
  // Replaces the watchpoints; one on a device's page (the console's) is refused.
  std::vector<breakpointResult> setWatchpoints(const std::vector<watchSpec>& specs);
  void setExceptionFilters(exceptionFilters f) {
    exceptions_ = f;
    updateBusBreakpoints();
  }
  // Replaces the breakpoints of a source file, each at the first line from its own
  // that has code; not verified where none follows, or without the file's lines.
  std::vector<breakpointResult> setLineBreakpoints(const std::string& path,
                                                   const std::vector<lineBreakpointSpec>& specs);
  // A name's address: a label, a C function, a C variable, an assembler symbol.
  [[nodiscard]] std::optional<std::uint16_t> addressOf(std::string_view name) const;
  // A frame at `pc`: the function or label there and its line.
  [[nodiscard]] frameInfo describe(std::uint16_t pc) const;
  // The frames: PC, then each JSR whose return address is on the stack, the
  // routine it called holding the frame above it.
  [[nodiscard]] std::vector<stackFrame> frames() const;
  // The C locals and parameters of a frame (0 the innermost), or none where they
  // cannot be placed exactly. cc65 gives each an offset from the C stack pointer
  // as it is once the routine has pushed the parameter passed in A and X (its
  // first instruction), or at entry when it has none: that value is found by
  // running the program again from a snapshot to the frame's entry.
  [[nodiscard]] std::optional<std::vector<cVariable>> cLocals(std::size_t frame);
  // The innermost frame's, empty where they cannot be placed.
  [[nodiscard]] std::vector<cVariable> cLocals() {
    return cLocals(0).value_or(std::vector<cVariable>{});
  }
  [[nodiscard]] std::vector<cVariable> cGlobals() const;
  // A C variable by name as frame `frame` sees it: its local or parameter, else a
  // global; none for another name. `moved`: the program ran since locals were
  // last placed.
  [[nodiscard]] std::optional<cObject> cVariableNamed(std::string_view name, std::size_t frame,
                                                      bool moved = false);
  [[nodiscard]] const tools::debugInfo* debugInfo() const { return info_.get(); }
  // The label at an address, or at the nearest one below with "+N"; empty for none.
  [[nodiscard]] std::string nameNear(std::uint16_t address) const;
  // The name of exactly this address: a label, else an assembler symbol of the
  // debug information; empty for none.
  [[nodiscard]] std::string symbolAt(std::uint16_t address) const;
  // A source file of the debug information shown without the file: line for line,
  // each line with code as the disassembly of its code ("$0812 JSR pushax; $0815
  // ..."), the others blank. None for a file the debug information lacks.
  [[nodiscard]] std::optional<std::string> sourceText(std::uint32_t file) const;

  // The breakpoints of another engine, their hit counts from zero: for a restart.
  void copyBreakpoints(const engine& other);
  // Ends the program where it is, as terminate asks.
  void end() { history_->end(); }

  // Begins a motion from where the program is stopped.
  void begin(motion m);
  // Goes on with it for at most `budget` instructions; the event that ends it, or
  // none when the budget ran out first (call again, or pause).
  std::optional<event> advance(std::uint64_t budget);
  // Stops the motion where it is.
  stopped pause();
  // Back one instruction, or to the last breakpoint passed (conditions hold,
  // hit counts are not counted): re-run from the nearest snapshot with the host's
  // recorded answers. At the start, says so. reverseContinue is motion::reverseRun
  // gone on with to its stop.
  stopped stepBack();
  stopped reverseContinue();
  // Memory or registers changed by hand, by `change`: from here on the edit is
  // part of the program's run, which going back and running again for a frame
  // never undo; a step back to before it shows the state as it was then, and
  // running forward again makes it again where it was made.
  void edit(const std::function<void()>& change);
  // What the history keeps: a snapshot every million instructions, the older ones
  // thinned (every second one of the older half dropped) when they would pass the
  // launch's historyBytes.
  [[nodiscard]] std::uint64_t executed() const { return history_->executed(); }
  [[nodiscard]] std::size_t snapshots() const { return history_->snapshots(); }
  // The stop at entry, as a stop's text reports it.
  stopped entry();

  [[nodiscard]] quarvel::machine::computer& machine() { return *m_; }
  [[nodiscard]] const quarvel::machine::computer& machine() const { return *m_; }
  [[nodiscard]] std::uint64_t cyclesSinceLaunch() const;
  [[nodiscard]] bool isEnded() const { return history_->ended(); }
  [[nodiscard]] const launchConfig& config() const { return config_; }

 private:
  engine() = default;
  // Builds what works on the machine: its history, frames and breakpoints; `cStack`
  // is where cc65's C stack pointer is, none without one.
  void wire(std::optional<std::uint8_t> cStack);
  struct returnPoint {
    std::uint16_t pc;
    std::uint8_t s;
  };
  // What a breakpoint's condition sees: the registers, memory and the names.
  expressionScope scope();
  // The pages of the console's registers, where no watchpoint goes.
  [[nodiscard]] std::array<bool, 256> devicePages() const;
  void updateBusBreakpoints();
  [[nodiscard]] std::optional<tools::sourceLine> lineOf(std::uint16_t pc) const;

  // The motions: running free in slices, or by step.
  // Runs in the run loop for at most `budget` instructions, to a breakpoint, the
  // return point, or the end; `budget` is what is left.
  std::optional<event> runFree(std::uint64_t& budget, bool& reachedReturn);
  // What stops the run where it is, before the next slice: a host call that ends
  // it, the return point, a breakpoint or a BRK.
  std::optional<event> betweenSlices(bool& reachedReturn);
  // Runs one slice of at most `budget` instructions, and the stop it came to.
  std::optional<event> runSlice(std::uint64_t& budget);
  // The stop a slice came to; none to go on.
  std::optional<event> sliceStop(const machine::runOutcome& done);
  // The end of the program by a host call: its exit, or its failure.
  event hostEnded(const machine::simHost::result& call);
  // One instruction by step.
  std::optional<event> stepOne(std::uint8_t& opcode);
  // At a JSR the motion runs over: its return point is set; false elsewhere.
  bool runsOverCall();
  // Back from the call run over: the step's stop, or a breakpoint's.
  std::optional<event> returnedFromCall(bool lines);
  // After one instruction by step (`opcode`): whether the motion stops there.
  std::optional<event> stepped(std::uint8_t opcode, bool lines);
  // Going back to the last breakpoint by stretches of about `budget` instructions
  // run again: the stop it came to, none to go on.
  std::optional<stopped> searchBack(std::uint64_t budget);
  // The step's stop, unless a line motion (with `lines`) has yet to reach a new line.
  std::optional<event> stepDone(bool lines);
  // Whether `pc` is where a line motion from startLine_ stops.
  [[nodiscard]] bool atNewLine(std::uint16_t pc) const;

  // The stops.
  stopped stopWith(stopKind kind, std::string description, std::string what);
  std::optional<event> breakpointStop();
  std::optional<event> watchStop();
  [[nodiscard]] std::uint16_t brkHandler() const;
  std::optional<event> brkStop();
  // A stop the processor cannot go on from: a stop or the end, as the filters say.
  std::optional<event> exceptionStop(stopKind kind, std::string description, std::string what,
                                     int status);
  std::optional<event> refusedStop(std::uint8_t opcode, std::uint16_t pc);
  std::optional<event> haltStop(std::uint16_t pc);
  stopped waitStop(std::uint16_t pc);
  // Serves a host call at PC; an event when it ended the program.
  std::optional<event> serveHost(bool& served);
  std::optional<event> exitedByDevice();
  // The end, when the cycle limit has run out.
  std::optional<event> cyclesRanOut();

  launchConfig config_;
  std::unique_ptr<quarvel::machine::computer> m_;
  std::unique_ptr<machine::simHost> host_;
  std::unique_ptr<machine::console> console_;
  machine::names names_;
  std::shared_ptr<const tools::debugInfo> info_;
  // On the machine, so gone before it.
  std::unique_ptr<history> history_;
  std::unique_ptr<cFrames> frames_;
  std::unique_ptr<breakpoints> breakpoints_;
  std::uint64_t lastStopCycles_ = 0;
  motion motion_ = motion::run;
  // The motion has not yet left the instruction it began at, whose breakpoint it passes.
  bool stillAtMotionStart_ = false;
  std::optional<tools::sourceLine> startLine_;
  exceptionFilters exceptions_;
  std::optional<std::uint64_t> exitAt_;   // where the console's exit register was written
  std::optional<returnPoint> jsrReturn_;  // stepping over a JSR: where and with which S it returns
  std::uint64_t searchedTo_ = 0;          // going back: how far back the search has looked
};

// How a stop kind is named in a stopped event.
[[nodiscard]] std::string_view reasonOf(stopKind k);

}  // namespace quarvel::debugger
