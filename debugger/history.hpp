// The debugger's history of a run: snapshots, the host calls' answers and the
// user's edits, and the program run again from them to go back.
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
#include "quarvel/machine/driver.hpp"
#include "quarvel/machine/sim_host.hpp"

namespace quarvel::debugger {

// Counts the instructions run, snapshots the machine every so often and records
// what each host call and each of the user's edits changed, so that any point of
// the run can be reached again: from the nearest snapshot before it, with the
// recorded answers and edits given again where they were made, and nothing the
// program printed printed twice. It serves the driver's host calls.
class history final : public machine::hostCalls {
 public:
  // What the snapshots keep by default: the older half thinned (every second one
  // dropped) when they would pass it.
  static constexpr std::size_t bytes = std::size_t{64} << 20;
  // Instructions between two snapshots as they are taken: a step back near now runs
  // at most as many again (a few milliseconds), and a free run copies memory
  // seldom enough to stay near the run loop's speed.
  static constexpr std::uint64_t firstDistance = 1'000'000;

  struct snapshot {
    std::uint64_t at;  // instructions executed
    cpu processor;
    std::unique_ptr<std::array<std::uint8_t, 0x10000>> memory;
    long input;           // the offset of the program's standard input
    bool inputEnded;      // the console's input had ended
    std::size_t effects;  // how many of the recorded effects it holds
  };

  // `rearm` sets the engine's breakpoints on the bus again and drops what its
  // watchpoints saw: called once the history has run the program again or put
  // the machine back. `host` and `console` may be null.
  // `limit`: what the snapshots may take.
  history(quarvel::machine::computer& m, machine::simHost* host, machine::console* console,
          std::function<void()> rearm, std::size_t limit = bytes);
  history(const history&) = delete;
  history& operator=(const history&) = delete;
  ~history() = default;

  [[nodiscard]] std::uint64_t executed() const { return executed_; }
  [[nodiscard]] std::size_t snapshots() const { return snapshots_.size(); }
  // Running again: what the program does now it did before.
  [[nodiscard]] bool replaying() const { return replaying_; }
  // Whether the run has ended where it is; going back undoes that.
  [[nodiscard]] bool ended() const { return ended_; }
  void end() { ended_ = true; }

  // A snapshot, when the last one is far enough behind.
  void takeSnapshot();
  // The program ran `instructions` more: the edits made where it is now are made again.
  void ran(std::uint64_t instructions);
  // How many of `budget` instructions to run at once: to the next snapshot at
  // most, to the frontier from before it, and to the next edit.
  [[nodiscard]] std::uint64_t slice(std::uint64_t budget) const;
  // The console prints from the frontier on; called before running from here.
  void printFromFrontier();
  // Gives the edits made here again, and serves the host calls at PC, each made
  // once and its answer given again after; `served` says whether there was one.
  // The call's result when it ended the program.
  std::optional<machine::simHost::result> serveHost(bool& served);
  // The driver's host call, `ran` instructions into a run from here.
  machine::simHost::result serve(quarvel::machine::computer& m, std::uint64_t ran) override;
  // A driver whose host calls this history serves; without a host, one with none.
  [[nodiscard]] machine::driver makeDriver() {
    return host_ != nullptr ? machine::driver(m_, *this) : machine::driver(m_, nullptr);
  }

  // Back one instruction; false at the start.
  bool stepBack();
  // Back towards the last point before `reached` where `stops` holds, looked at
  // where the bus has a breakpoint: the stretches between snapshots run again from
  // the latest back, until one has such a point or about `budget` instructions have
  // run. `reached` comes down to where the search has looked, and the machine is
  // left at the point found, else there; the start is 0.
  std::optional<std::uint64_t> searchBack(std::uint64_t& reached, std::uint64_t budget,
                                          const std::function<bool()>& stops);
  // Memory or registers changed by hand, by `change`: the edit is part of the run
  // from here on, made again whenever the run comes here again. What the run did
  // after here is dropped, but for the edits made later, which stay where they were.
  void edit(const std::function<void()>& change);

  // The latest snapshot up to now that `fits`, else the launch's.
  [[nodiscard]] const snapshot& latest(const std::function<bool(const snapshot&)>& fits) const;
  // Runs `ahead` on the machine, printing nothing, and puts everything back.
  void lookAhead(const std::function<void()>& ahead);
  // Runs again from `from` towards now, `atStop` called at each of `stops` passed
  // until it says it has seen enough, printing nothing; then puts everything back.
  void visit(const snapshot& from, const std::vector<std::uint16_t>& stops,
             const std::function<bool()>& atStop);

 private:
  // A host call's answer or the user's edit, to give again when the run comes
  // to where it was made.
  struct effect {
    std::uint64_t at;
    bool edit;  // the user's, made wherever PC is; else a host call's, at one
    std::vector<std::pair<std::uint16_t, std::uint8_t>> changes;
    registers after;
    // Which bytes of after.data it sets: every one after a host call; those the
    // user changed after an edit, so that one made later stays with the others.
    std::uint8_t registersSet;
    long input;  // the offset of the program's standard input after it, or -1
  };
  void restore(const snapshot& s);
  void apply(const effect& e);
  // Gives the edits recorded for now again; a host call's answer comes when PC is at it.
  void applyEdits();
  // Where the next edit to give again was made, if one is.
  [[nodiscard]] std::optional<std::uint64_t> nextEditAt() const;
  // The bus stops at the host calls alone.
  void armHostCalls();
  // Re-runs to `target` instructions from the snapshot before it.
  void replayTo(std::uint64_t target);
  // Runs on to `target` instructions, host calls answered from the record;
  // `atBreakpoint` sees each boundary where the bus has a breakpoint, and ends the
  // run there when it says so.
  void replayForward(std::uint64_t target, const std::function<bool()>& atBreakpoint);
  [[nodiscard]] bool atHostCall() const;
  // A call made before, run again: its answer as recorded, nothing done twice.
  bool replayHostCall(std::uint64_t at);
  // A call made for the first time, `at` instructions in, its answer recorded.
  machine::simHost::result callHost(std::uint64_t at);
  // The bytes changed from `before`, into an effect.
  void recordChanges(const std::array<std::uint8_t, 0x10000>& before, effect& into) const;
  // Records a new effect where the run is now; what came after it in a changed past
  // is gone, but for the user's later edits.
  void record(effect e);

  quarvel::machine::computer& m_;
  machine::simHost* host_;
  machine::console* console_;
  std::function<void()> rearm_;
  std::vector<snapshot> snapshots_;
  std::vector<effect> effects_;  // in the order they were made
  std::size_t nextEffect_ = 0;   // the next to give again, when running again
  std::uint64_t executed_ = 0;
  // The instructions run at least once: below, the program runs again what it ran
  // before, and what it printed then is not printed twice.
  std::uint64_t frontier_ = 0;
  std::size_t limit_;
  bool replaying_ = false;
  bool ended_ = false;
};

}  // namespace quarvel::debugger
