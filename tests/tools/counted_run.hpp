// The tools tests' programs run on the core one step at a time, counted per address
// as a run loop counts them, with their calls and inclusive costs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quarvel/execute.hpp"
#include "quarvel/memory.hpp"
#include "quarvel/step.hpp"
#include "quarvel/tools/counts.hpp"

// Skips a test that needs the programs when cc65 was not there to build them.
#define NEED_PROGRAMS()                                                                   \
  if (programs.empty()) {                                                                 \
    GTEST_SKIP() << "cc65 (cl65, ca65, ld65) not found: install the Debian package cc65"; \
  }

namespace toolstest {

namespace fs = std::filesystem;

#ifdef QUARVEL_TOOLS_PROGRAMS
inline const fs::path programs = QUARVEL_TOOLS_PROGRAMS;
#else
inline const fs::path programs;
#endif

inline std::vector<std::uint8_t> fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct countedRun {
  quarvel::tools::executionCounts counts;
  std::vector<quarvel::tools::callArc> arcs;
  std::uint64_t cycles = 0;
  std::uint64_t instructions = 0;
  std::vector<std::uint8_t> memory;  // the 64 KiB as loaded, before the run
};

// Runs from `start` until PC reaches `stopAt`. A JSR to the sim6502 args call
// ($FFF8) returns argc 0, as a runner without arguments does.
inline std::unique_ptr<countedRun> runCounted(const std::vector<std::uint8_t>& memory,
                                              std::uint16_t start, std::uint16_t stopAt) {
  auto out = std::make_unique<countedRun>();
  out->memory = memory;
  auto s = std::make_unique<quarvel::state>();
  for (std::size_t a = 0; a < memory.size(); ++a)
    s->memory[static_cast<std::uint16_t>(a)] = memory[a];
  s->registers.setPC(start);
  s->registers.setSP(0xFF);
  struct frame {
    std::uint16_t site, callee;
    std::uint8_t sp;
    std::uint64_t cycles, instructions;
  };
  std::vector<frame> frames;
  std::map<std::pair<std::uint16_t, std::uint16_t>, quarvel::tools::callArc> arcs;
  auto popTo = [&](std::uint8_t sp) {
    while (!frames.empty() && frames.back().sp == sp) {
      const frame f = frames.back();
      frames.pop_back();
      auto& arc = arcs[{f.site, f.callee}];
      arc.site = f.site;
      arc.callee = f.callee;
      arc.calls += 1;
      arc.inclusiveCycles += out->cycles - f.cycles;
      arc.inclusiveInstructions += out->instructions - f.instructions;
    }
  };
  auto& c = out->counts;
  for (std::uint64_t n = 0; n < 10'000'000; ++n) {
    const std::uint16_t pc = s->registers.getPC();
    if (pc == stopAt) break;
    if (pc == 0xFFF8) {  // args: argc 0 in A/X, returned from as RTS does
      s->registers.setA(0);
      s->registers.setX(0);
      const auto sp = static_cast<std::uint8_t>(s->registers.getSP() + 2);
      const std::uint16_t back = static_cast<std::uint16_t>(
          s->memory[static_cast<std::uint16_t>(0x100 + static_cast<std::uint8_t>(sp - 1))] |
          s->memory[static_cast<std::uint16_t>(0x100 + sp)] << 8);
      s->registers.setSP(sp);
      s->registers.setPC(static_cast<std::uint16_t>(back + 1));
      popTo(sp);
      continue;
    }
    const std::uint8_t opcode = s->memory[pc];
    const std::uint8_t spBefore = s->registers.getSP();
    const int cycles = quarvel::step(*s);
    const auto& op = quarvel::opcodeAt(opcode);
    c.executed[pc] += 1;
    c.cycles[pc] += static_cast<std::uint64_t>(cycles);
    if (op.addressMode == quarvel::modeRelative &&
        s->registers.getPC() != static_cast<std::uint16_t>(pc + 2)) {
      c.taken[pc] += 1;
    }
    out->cycles += static_cast<std::uint64_t>(cycles);
    out->instructions += 1;
    if (opcode == 0x20) {  // JSR: the callee's costs start after it
      frames.push_back({pc, s->registers.getPC(), spBefore, out->cycles, out->instructions});
    } else if (opcode == 0x60) {  // RTS
      popTo(s->registers.getSP());
    }
  }
  if (s->registers.getPC() != stopAt) throw std::runtime_error("the program did not finish");
  for (auto& [key, arc] : arcs) out->arcs.push_back(arc);
  return out;
}

// A sim6502 program: its header's load and reset addresses, stopped at exit ($FFF9).
inline std::unique_ptr<countedRun> runSim6502(const fs::path& program) {
  const auto bytes = fileBytes(program);
  std::vector<std::uint8_t> memory(0x10000);
  const std::uint16_t load = static_cast<std::uint16_t>(bytes.at(8) | bytes.at(9) << 8);
  const std::uint16_t reset = static_cast<std::uint16_t>(bytes.at(10) | bytes.at(11) << 8);
  for (std::size_t i = 12; i < bytes.size(); ++i) memory[load + i - 12] = bytes[i];
  return runCounted(memory, reset, 0xFFF9);
}

// A 64 KiB test-program image run from its reset vector to the success trap ($F000).
inline std::unique_ptr<countedRun> runImage(const fs::path& program) {
  auto memory = fileBytes(program);
  memory.resize(0x10000);
  const std::uint16_t reset = static_cast<std::uint16_t>(memory[0xFFFC] | memory[0xFFFD] << 8);
  return runCounted(memory, reset, 0xF000);
}

}  // namespace toolstest
