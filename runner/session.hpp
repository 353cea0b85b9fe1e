// A run of quarvel-run: the machine it runs on, loading the image, and the run
// loop with its interrupt schedules, traces and stop conditions.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "options.hpp"
#include "quarvel/cpu.hpp"
#include "quarvel/mapped_bus.hpp"
#include "quarvel/models.hpp"

namespace quarvel::runner {

// The machine a program runs on: 64 KiB of RAM on a mapped bus, and the
// processor of the chosen model.
struct machine {
  std::array<std::uint8_t, 0x10000> memory{};
  mappedBus bus;
  cpu processor;
  model part;

  explicit machine(model m) : part(m) { bus.mapRam(0x0000, 0xFFFF, memory); }
};

// Why a run ended.
enum class stopReason {
  trap,              // an instruction left PC where it was
  stopAddress,       // PC reached --stop-at
  instructionLimit,  // --max-instructions ran out
  noInstruction,     // the opcode at PC has no instruction
  halted,            // a JAM or STP stopped the processor
  waiting,           // WAI with no interrupt that can come
};

struct outcome {
  stopReason reason = stopReason::trap;
  std::uint16_t pc = 0;  // where the run stopped
  std::uint64_t instructions = 0;
  std::uint64_t cycles = 0;
  double seconds = 0;
};

// Reads the image into memory at `at`, the rest of memory zero. Returns what
// went wrong, naming the file, or nothing; on failure the memory is unchanged.
std::optional<std::string> loadImage(machine& m, const std::string& path, std::uint16_t at);

// Where a run's output goes; null for none.
struct sinks {
  std::FILE* trace = nullptr;     // a line an instruction, before it executes
  std::FILE* busTrace = nullptr;  // a line a bus cycle
  std::FILE* progress = nullptr;  // a progress line once a second
};

// Sets PC as the options say, runs, and returns how the run ended.
outcome run(machine& m, const options& o, const sinks& out);

}  // namespace quarvel::runner
