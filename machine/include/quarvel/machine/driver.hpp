// The run of a program on its computer, for every front end: in slices, with cc65's
// host calls served as they come, until a limit, a stop address, a trap, a stop
// request, the processor's halt or the program's end; and a routine called until it
// returns.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "quarvel/machine/computer.hpp"
#include "quarvel/machine/sim_host.hpp"
#include "quarvel/machine/stop.hpp"
#include "quarvel/run_limits.hpp"

namespace quarvel::machine {

// What a run may do before it returns.
struct runRequest {
  // A budget of cycles, ending at the first instruction boundary at or past it.
  std::optional<std::uint64_t> cycles{};
  std::optional<std::uint64_t> instructions{};
  // Stop before executing there, but for where the run starts.
  std::optional<std::uint16_t> stopAt{};
  bool stopAtTrap = false;
  runCounters* counters = nullptr;  // what the run counts at each address; null for nothing
  // False: the emulator's loop, which counts cycles alone and runs a tenth faster,
  // where no instruction budget, trap or counters ask for more.
  bool countInstructions = true;
  // A WAI with no interrupt to come passes the rest of a cycle budget, as time runs
  // on; false: it ends the run at once, with stop::waiting.
  bool waitOutBudget = true;
};

struct runOutcome {
  stop reason = stop::cycleLimit;  // cycleLimit and instructionLimit: the budget is spent
  std::uint64_t cycles = 0;        // run by this call
  std::uint64_t instructions = 0;  // executed by this call, when counted
  int exitStatus = 0;              // exited: the program's status
  std::string failure{};           // failed: what
};

// Where a routine called from outside returns to, as quarvel-run's --call and
// Python's call push it: its RTS pulls $FFFE and goes to $FFFF.
inline constexpr std::uint16_t callReturn = 0xFFFF;

// What serves the host calls a run meets: cc65's simulator host itself, or a front
// end's stand-in for it, such as the debugger's history, which records each answer
// to give it again when it runs the same stretch once more.
class hostCalls {
 public:
  // Serves the call at PC, `ran` instructions into the run that met it (counted
  // when the run counts instructions).
  virtual simHost::result serve(computer& m, std::uint64_t ran) = 0;

 protected:
  hostCalls() = default;
  hostCalls(const hostCalls&) = default;
  hostCalls& operator=(const hostCalls&) = default;
  ~hostCalls() = default;
};

class driver {
 public:
  // host: a simulator program's host calls, or null; with one, the bus breaks at
  // the host calls' addresses.
  driver(computer& m, simHost* host)
      : m_(m), direct_(host), host_(host != nullptr ? &direct_ : nullptr) {}
  driver(computer& m, hostCalls& host) : m_(m), direct_(nullptr), host_(&host) {}
  driver(const driver&) = delete;
  driver& operator=(const driver&) = delete;

  // Runs as `r` says. betweenSlices, when given, is called between the slices a long
  // run is cut into (a front end's chance to take a signal; it may throw).
  runOutcome run(const runRequest& r, const std::function<void()>& betweenSlices = {});

  // Calls the routine at `routine` as JSR would from S `s`: the return address
  // pushed (no cycle of the routine's), then runs until it returns (stop::returned,
  // PC at callReturn and S back at `s`) or the run ends otherwise.
  runOutcome call(std::uint16_t routine, std::uint8_t s, runRequest r,
                  const std::function<void()>& betweenSlices = {});

  // Serves the host calls at PC, one after another, before a front end steps on
  // from there; true, with out's reason, when one ended the program.
  bool serveHostCalls(runOutcome& out);

 private:
  // The simulator host, serving its own calls.
  class directHost final : public hostCalls {
   public:
    explicit directHost(simHost* host) : host_(host) {}
    simHost::result serve(computer& m, std::uint64_t /*ran*/) override { return host_->call(m); }

   private:
    simHost* host_;
  };
  struct slice;
  // Serves the host call at PC; true, with out's reason, when it ended the program.
  bool serveHostCall(runOutcome& out);
  slice runSlice(const runRequest& r, bool byCycles, std::int64_t cyclesLeft,
                 std::uint64_t instructionsLeft);

  computer& m_;
  directHost direct_;
  hostCalls* host_;
};

// Pushes the return address a routine called from S `s` returns through, as JSR
// pushes it, and enters the routine: S two lower, PC at `routine`.
void enterRoutine(computer& m, std::uint16_t routine, std::uint8_t s);

}  // namespace quarvel::machine
