// A run of quarvel-run: loading the image and the loop of steps with its
// interrupts, trace and stop conditions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "options.hpp"
#include "quarvel/memory.hpp"

namespace quarvel::runner {

// Why a run ended.
enum class stopReason {
  trap,              // an instruction left PC where it was
  stopAddress,       // PC reached --stop-at
  instructionLimit,  // --max-instructions ran out
  noInstruction,     // the opcode at PC has no instruction
};

struct outcome {
  stopReason reason = stopReason::trap;
  std::uint16_t pc = 0;  // where the run stopped
  std::uint64_t instructions = 0;
  std::uint64_t cycles = 0;
  double seconds = 0;
};

// Reads the image into memory at `at`, the rest of memory zero. Returns what
// went wrong, naming the file, or nothing; on failure `s` is unchanged.
std::optional<std::string> loadImage(state& s, const std::string& path, std::uint16_t at);

// Sets PC as the options say, runs, and returns how the run ended. Each
// instruction is traced to `trace`, when given, before it executes; when
// `progress` is given, a progress line goes there once a second.
outcome run(state& s, const options& o, std::FILE* trace, std::FILE* progress);

}  // namespace quarvel::runner
