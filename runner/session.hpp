// A run of quarvel-run: the machine it runs on, and the run loop with its
// interrupt schedules, traces, host calls and stop conditions.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "quarvel/cpu.hpp"
#include "quarvel/mapped_bus.hpp"
#include "quarvel/models.hpp"

namespace quarvel::runner {

class labels;
class simHost;
class console;
class profile;
class lineEnds;

// The machine a program runs on: 64 KiB of RAM on a mapped bus, and the
// processor of the chosen model.
struct machine {
  std::array<std::uint8_t, 0x10000> memory{};
  mappedBus bus;
  cpu processor;
  model part;

  explicit machine(model m) : part(m) { bus.mapRam(0x0000, 0xFFFF, memory); }
};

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
  std::optional<std::uint16_t> stopAt;
  std::optional<std::uint16_t> expect;
  std::uint64_t maxInstructions = 1'000'000'000;
  std::optional<std::uint64_t> maxCycles;
  std::vector<std::uint64_t> irqAt;
  std::vector<std::uint64_t> nmiAt;
  std::uint64_t irqEvery = 0;
  std::uint64_t nmiEvery = 0;
  std::uint64_t traceFrom = 1;
};

// Why a run ended.
enum class stopReason {
  trap,              // an instruction left PC where it was
  stopAddress,       // PC reached --stop-at
  returned,          // the routine of --call returned
  exited,            // the program exited (a simulator program, or --exit)
  instructionLimit,  // --max-instructions ran out
  cycleLimit,        // --max-cycles ran out
  noInstruction,     // the opcode at PC has no instruction
  halted,            // a JAM or STP stopped the processor
  waiting,           // WAI with no interrupt that can come
  failed,            // a host call failed: PC at a hole, arguments too long
};

struct outcome {
  stopReason reason = stopReason::trap;
  std::uint16_t pc = 0;  // where the run stopped
  std::uint64_t instructions = 0;
  std::uint64_t cycles = 0;
  double seconds = 0;
  int exitStatus = 0;   // exited: the program's status
  std::string failure;  // failed: what
};

// Where a run's output goes and what watches it; null for none.
struct sinks {
  std::FILE* trace = nullptr;     // a line an instruction, before it executes
  std::FILE* busTrace = nullptr;  // a line a bus cycle
  std::FILE* progress = nullptr;  // a progress line once a second
  const labels* names = nullptr;  // for the trace
  simHost* host = nullptr;        // the simulator target's host calls
  console* devices = nullptr;
  profile* cycles = nullptr;
  lineEnds* lines = nullptr;  // learns where a trace on standard output ends
};

// Runs the machine as the plan says and returns how the run ended.
outcome run(machine& m, const plan& p, const sinks& out);

}  // namespace quarvel::runner
