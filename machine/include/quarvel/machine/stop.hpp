// Why a run of a program ended, named once for every front end, and the exit status
// each ending gives: quarvel-run exits with it, the debug adapter's exited event
// carries it.
#pragma once

#include <cstdint>

namespace quarvel::machine {

enum class stop : std::uint8_t {
  trap,              // an instruction left PC where it was
  stopAddress,       // PC reached the address the run was to stop at
  returned,          // the routine called returned
  exited,            // the program exited (a simulator program, or the console's exit register)
  instructionLimit,  // the instruction limit ran out
  cycleLimit,        // the cycle limit ran out
  noInstruction,     // the opcode at PC has no instruction
  halted,            // a JAM or STP stopped the processor
  waiting,           // WAI with no interrupt that can come
  failed,            // a host call failed: PC at a hole, arguments too long
  stopRequest,       // a device or the host asked the run to return
};

// quarvel-run's exit statuses, as its help lists them.
inline constexpr int statusSuccess = 0;
inline constexpr int statusUnexpectedStop = 1;  // stopped where it was not expected to, or failed
inline constexpr int statusUsage = 2;           // a wrong command line or input: nothing ran
inline constexpr int statusLimit = 3;
inline constexpr int statusNoInstruction = 4;
inline constexpr int statusHalted = 5;

// How a run ended, as far as its status goes.
struct ending {
  stop reason = stop::trap;
  int programStatus = 0;   // exited: the program's own status
  bool atExpected = true;  // trap, stopAddress: where the run was expected to stop
  bool simulated = false;  // a simulator program, which ends by exiting and nowhere else
};

[[nodiscard]] constexpr int exitStatus(const ending& e) {
  switch (e.reason) {
    case stop::exited:
      return e.programStatus;
    case stop::returned:
      return statusSuccess;
    case stop::trap:
    case stop::stopAddress:
      return !e.simulated && e.atExpected ? statusSuccess : statusUnexpectedStop;
    case stop::instructionLimit:
    case stop::cycleLimit:
      return statusLimit;
    case stop::noInstruction:
      return statusNoInstruction;
    case stop::halted:
    case stop::waiting:
      return statusHalted;
    case stop::failed:
    case stop::stopRequest:
      return statusUnexpectedStop;
  }
  return statusUnexpectedStop;
}

}  // namespace quarvel::machine
