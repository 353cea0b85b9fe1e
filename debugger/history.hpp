// The debugger's history of a run: snapshots, the host calls' answers, and the
// program run again from them to go back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "quarvel/cpu.hpp"
#include "quarvel/machine/computer.hpp"
#include "quarvel/machine/console.hpp"
#include "quarvel/machine/sim_host.hpp"

namespace quarvel::debugger {

// Counts the instructions run, snapshots the machine every so often and records
// what each host call changed, so that any point of the run can be reached again:
// from the nearest snapshot before it, with the recorded answers given again and
// nothing the program printed printed twice.
class history {
 public:
  // What the snapshots keep: fewer of them (every second one dropped, the
  // distance doubled) when they would pass it.
  static constexpr std::size_t bytes = std::size_t{64} << 20;

  struct snapshot {
    std::uint64_t at;  // instructions executed
    cpu processor;
    std::unique_ptr<std::array<std::uint8_t, 0x10000>> memory;
    long input;       // the offset of the program's standard input
    bool inputEnded;  // the console's input had ended
  };

  // `rearm` sets the engine's breakpoints on the bus again and drops what its
  // watchpoints saw: called once the history has run the program again or put
  // the machine back. `host` and `console` may be null.
  history(quarvel::machine::computer& m, machine::simHost* host, machine::console* console,
          std::function<void()> rearm);

  [[nodiscard]] std::uint64_t executed() const { return executed_; }
  [[nodiscard]] std::size_t snapshots() const { return snapshots_.size(); }
  // Running again: what the program does now it did before.
  [[nodiscard]] bool replaying() const { return replaying_; }
  // Whether the run has ended where it is; going back undoes that.
  [[nodiscard]] bool ended() const { return ended_; }
  void end() { ended_ = true; }

  // A snapshot, when the last one is far enough behind.
  void takeSnapshot();
  // The program ran `instructions` more.
  void ran(std::uint64_t instructions);
  // How many of `budget` instructions to run at once: to the next snapshot at
  // most, and to the frontier from before it.
  [[nodiscard]] std::uint64_t slice(std::uint64_t budget) const;
  // The console prints from the frontier on; called before running from here.
  void printFromFrontier();
  // Serves the host calls at PC, each made once and its answer given again after;
  // `served` says whether there was one. The call's result when it ended the program.
  std::optional<machine::simHost::result> serveHost(bool& served);

  // Back one instruction; false at the start.
  bool stepBack();
  // Back to the last point before now where `stops` holds, looked at where the
  // bus has a breakpoint; at the start when there is none.
  std::optional<std::uint64_t> backToLast(const std::function<bool()>& stops);
  // Memory or registers were changed by hand: the history after now is dropped.
  void edited();

  // The latest snapshot up to now that `fits`, else the launch's.
  [[nodiscard]] const snapshot& latest(const std::function<bool(const snapshot&)>& fits) const;
  // Runs again from `from` to now, `atStop` called at each of `stops` passed.
  void rerunFrom(const snapshot& from, const std::vector<std::uint16_t>& stops,
                 const std::function<void()>& atStop);
  // Runs `ahead` on the machine, printing nothing, and puts everything back.
  void lookAhead(const std::function<void()>& ahead);

 private:
  // A host call's answer, to give again when the call is run again.
  struct hostEffect {
    std::uint64_t at;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> changes;
    registers after;
    long input;  // the offset of the program's standard input after it
  };
  void restore(const snapshot& s);
  // The bus stops at the host calls alone.
  void armHostCalls();
  // Re-runs to `target` instructions from the snapshot before it.
  void replayTo(std::uint64_t target);
  // Runs on to `target` instructions, host calls answered from the record;
  // `atBreakpoint` sees each boundary where the bus has a breakpoint.
  void replayForward(std::uint64_t target, const std::function<void()>& atBreakpoint);
  [[nodiscard]] bool atHostCall() const;
  // A call made before, run again: its answer as recorded, nothing done twice.
  bool replayHostCall();
  // A call made for the first time, its answer recorded; its result when it ended the program.
  std::optional<machine::simHost::result> callHost();
  // The bytes the call changed from `before`, into its answer.
  void recordChanges(const std::array<std::uint8_t, 0x10000>& before, hostEffect& effect) const;

  quarvel::machine::computer& m_;
  machine::simHost* host_;
  machine::console* console_;
  std::function<void()> rearm_;
  std::vector<snapshot> snapshots_;
  std::vector<hostEffect> effects_;
  std::size_t nextEffect_ = 0;  // the next recorded answer, when running again
  std::uint64_t executed_ = 0;
  // The instructions run at least once: below, the program runs again what it ran
  // before, and what it printed then is not printed twice.
  std::uint64_t frontier_ = 0;
  std::uint64_t snapshotEvery_ = 100000;
  bool replaying_ = false;
  bool ended_ = false;
};

}  // namespace quarvel::debugger
