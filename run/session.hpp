// A run of quarvel-run: the machine it runs on, and the run loop with its
// interrupt schedules, traces, host calls and stop conditions.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "quarvel/machine/computer.hpp"
#include "quarvel/machine/stop.hpp"
#include "quarvel/run_limits.hpp"

namespace quarvel::tools {
class debugInfo;
}

namespace quarvel::machine {
class labels;
class simHost;
class console;
class lineEnds;
}  // namespace quarvel::machine

namespace quarvel::cli {

class profile;

// A register that --set gives a value.
struct registerSet {
  char name;  // 'A', 'X', 'Y', 'P' or 'S'
  std::uint8_t value;
};

// What a run does, with every address resolved.
struct plan {
  std::optional<std::uint16_t> start;  // PC to begin at; none: the reset sequence
  std::vector<registerSet> sets;
  std::optional<std::uint16_t> call;  // run the routine there until it returns
  // Go on from the processor as an earlier run left it, counting cycles from 0:
  // no power-on, and the return address of --call pushed where S is.
  bool resume = false;
  std::optional<std::uint16_t> stopAt;
  std::optional<std::uint16_t> expect;
  std::uint64_t maxInstructions = 1'000'000'000;
  std::optional<std::uint64_t> maxCycles;
  std::vector<std::uint64_t> irqAt;
  std::vector<std::uint64_t> nmiAt;
  std::uint64_t irqEvery = 0;
  std::uint64_t nmiEvery = 0;
  std::uint64_t traceFrom = 1;
  std::uint64_t traceTo = std::numeric_limits<std::uint64_t>::max();  // the last traced
};

struct outcome {
  machine::stop reason = machine::stop::trap;
  std::uint16_t pc = 0;  // where the run stopped
  std::uint64_t instructions = 0;
  std::uint64_t cycles = 0;
  double seconds = 0;
  int exitStatus = 0;   // exited: the program's status
  std::string failure;  // failed: what
};

// Where a run's output goes and what watches it; null for none.
struct runHooks {
  std::FILE* trace = nullptr;              // a line an instruction, before it executes
  std::FILE* busTrace = nullptr;           // a line a bus cycle
  std::FILE* progress = nullptr;           // a progress line once a second
  const machine::labels* names = nullptr;  // for the trace
  machine::simHost* host = nullptr;        // the simulator target's host calls
  machine::console* devices = nullptr;
  profile* cycles = nullptr;
  machine::lineEnds* lines = nullptr;  // learns where a trace on standard output ends
  // The program's ld65 debug file: source lines for the trace, coverage.
  const tools::debugInfo* debug = nullptr;
  // What the run counts at each address and where it calls and returns, for
  // coverage and the profile (whose hook it carries).
  runCounters* counters = nullptr;
};

// Runs the machine as the plan says and returns how the run ended.
outcome run(machine::computer& m, const plan& p, const runHooks& out);

}  // namespace quarvel::cli
