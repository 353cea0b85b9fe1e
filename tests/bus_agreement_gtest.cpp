// The ways of running the same definitions agree: executeLine, step on a state
// and step on a bus give one result for every documented opcode; on every
// model, an instruction's cycles are its bus accesses, and the descriptors'
// cycle counts are what the bus sees.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "quarvel/execute.hpp"
#include "quarvel/models.hpp"
#include "quarvel/run.hpp"
#include "quarvel/step.hpp"
#include "recording_bus.hpp"

namespace quarvel {
namespace {

using testing_bus::recordingBus;

// A state with random registers and memory, PC away from both ends of memory so
// that an instruction's bytes do not wrap.
void randomise(std::mt19937& rng, registers& r, std::array<std::uint8_t, 0x10000>& memory) {
  for (std::size_t i = 0; i < memory.size(); i += 4) {
    const auto word = static_cast<std::uint32_t>(rng());
    std::memcpy(&memory[i], &word, 4);
  }
  r.setA(static_cast<std::uint8_t>(rng()));
  r.setX(static_cast<std::uint8_t>(rng()));
  r.setY(static_cast<std::uint8_t>(rng()));
  r.setP(static_cast<std::uint8_t>(rng()));
  r.setSP(static_cast<std::uint8_t>(rng()));
  r.setPC(static_cast<std::uint16_t>(0x0200 + rng() % 0xFB00));
}

// For every documented opcode, on random states: the state after step(state&),
// after step on a bus over the same memory, and after executeLine of the bytes
// at PC with PC past them, is one state; step's cycles are the bus accesses.
TEST(Agreement, LinesStepAndBusGiveOneResultForEveryDocumentedOpcode) {
  std::mt19937 rng(6502);
  const auto base = std::make_unique<state>();
  const auto stepped = std::make_unique<state>();
  const auto lined = std::make_unique<state>();
  const auto bus = std::make_unique<recordingBus>();
  int compared = 0;
  for (int code = 0; code < 256; ++code) {
    const opcode& op = opcodeAt(static_cast<std::uint8_t>(code));
    if (op.bytes == 0) continue;
    for (int round = 0; round < 24; ++round) {
      randomise(rng, base->registers, base->memory.cells);
      const std::uint16_t pc = base->registers.getPC();
      base->memory[pc] = static_cast<std::uint8_t>(code);

      *stepped = *base;
      const int cycles = step(*stepped);

      cpu c;
      c.registers = base->registers;
      bus->memory = base->memory.cells;
      bus->accesses.clear();
      EXPECT_EQ(quarvel::step(c, *bus), cycles);
      EXPECT_EQ(bus->accesses.size(), static_cast<std::size_t>(cycles)) << op.name;

      *lined = *base;
      lined->registers.setPC(static_cast<std::uint16_t>(pc + op.bytes));
      executeLine(*lined, {&lined->memory[pc], static_cast<std::size_t>(op.bytes)});

      const std::string where =
          fmt::format("{} ({:02X}) from {}", op.name, code, base->registers.String());
      EXPECT_EQ(c.registers, stepped->registers) << where;
      EXPECT_EQ(lined->registers, stepped->registers) << where;
      EXPECT_TRUE(bus->memory == stepped->memory.cells) << where;
      EXPECT_TRUE(lined->memory.cells == stepped->memory.cells) << where;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 151 * 24);
}

// On every model, an instruction takes as many cycles as it makes accesses, and
// the cycles of the pending interrupt sequence are its accesses too.
template <class Model>
void cyclesAreAccesses() {
  std::mt19937 rng(65);
  auto bus = std::make_unique<recordingBus>();
  for (int code = 0; code < 256; ++code) {
    if (Model::rows[static_cast<std::size_t>(code)].op.sequence == 0) continue;
    for (int round = 0; round < 16; ++round) {
      cpu c;
      randomise(rng, c.registers, bus->memory);
      bus->memory[c.registers.getPC()] = static_cast<std::uint8_t>(code);
      c.irq = round % 4 == 0;  // now and then an interrupt sequence follows
      bus->accesses.clear();
      const int cycles = quarvel::step<Model>(c, *bus);
      ASSERT_EQ(bus->accesses.size(), static_cast<std::size_t>(cycles))
          << nameOf(Model::id) << " opcode " << code;
      EXPECT_EQ(bus->accesses.front().direction, testing_bus::kind::fetch);
      if (c.pending != interrupt::none) {
        bus->accesses.clear();
        EXPECT_EQ(quarvel::step<Model>(c, *bus), 7);
        EXPECT_EQ(bus->accesses.size(), 7U);
      }
    }
  }
}

TEST(Agreement, CyclesAreAccessesOnEveryModel) {
  cyclesAreAccesses<nmos6502>();
  cyclesAreAccesses<nmos6502Documented>();
  cyclesAreAccesses<ricoh2a03>();
  cyclesAreAccesses<wdc65c02>();
}

// A descriptor's cycle count is what the bus sees when no index crosses a page,
// no branch is taken and D is clear; an indexed read into another page pays one
// more exactly where the descriptor says so.
template <class Model>
void descriptorsCountTheAccesses() {
  auto bus = std::make_unique<recordingBus>();
  for (int code = 0; code < 256; ++code) {
    const opcode& op = opcodeAt(Model::id, static_cast<std::uint8_t>(code));
    if (op.bytes == 0) continue;
    for (const bool cross : {false, true}) {
      cpu c;
      bus->memory.fill(0);
      c.registers.setPC(0x0400);
      c.registers.setSP(0xFD);
      bus->memory[0x0400] = static_cast<std::uint8_t>(code);
      bus->memory[0x0401] = 0xF0;  // operands: $F0, $10F0, pointers at $F0 to $10F0
      bus->memory[0x0402] = 0x10;
      bus->memory[0x00F0] = 0xF0;
      bus->memory[0x00F1] = 0x10;
      bus->memory[0x0403] = 0xEA;
      // Branches not taken: with P clear, BCC, BNE, BPL and BVC would be; set
      // their flags.
      if (op.addressMode == modeRelative && op.branchFlag != 0 && !op.branchIfSet) {
        c.registers.setP(op.branchFlag);
      }
      const std::uint8_t index = cross ? 0x20 : 0x00;
      c.registers.setX(index);
      c.registers.setY(index);
      bus->accesses.clear();
      const int cycles = quarvel::step<Model>(c, *bus);
      const bool pays = cross && op.pageCrossingCycle;
      if (op.addressMode == modeRelative && op.branchFlag == 0) {
        EXPECT_EQ(cycles, op.cycles + 1) << op.name << " (BRA) is taken";
        continue;
      }
      EXPECT_EQ(cycles, op.cycles + (pays ? 1 : 0))
          << nameOf(Model::id) << ' ' << op.name << fmt::format(" ({:02X})", code)
          << (cross ? " crossing" : "");
    }
  }
}

TEST(Agreement, DescriptorsCountTheAccessesOnEveryModel) {
  descriptorsCountTheAccesses<nmos6502>();
  descriptorsCountTheAccesses<nmos6502Documented>();
  descriptorsCountTheAccesses<ricoh2a03>();
  descriptorsCountTheAccesses<wdc65c02>();
}

// The interrupt sequences that callers drive by hand on a state are the bus's.
TEST(Agreement, InterruptsOnAStateAreTheBusSequences) {
  std::mt19937 rng(1);
  const auto s = std::make_unique<state>();
  auto bus = std::make_unique<recordingBus>();
  for (int round = 0; round < 64; ++round) {
    randomise(rng, s->registers, s->memory.cells);
    s->registers.clearFlag(flagI);
    bus->memory = s->memory.cells;
    cpu c;
    c.registers = s->registers;
    const int which = round % 3;
    int cycles = 0;
    if (which == 0) {
      cycles = irq(*s);
      c.irq = true;
      c.pending = interrupt::irq;
    } else if (which == 1) {
      cycles = nmi(*s);
      c.nmi = true;
      c.nmiSampled = true;
      c.pending = interrupt::nmi;
      c.nmiEdge = true;
    } else {
      cycles = reset(*s);
    }
    const int busCycles = which == 2 ? quarvel::reset(c, *bus) : quarvel::step(c, *bus);
    EXPECT_EQ(busCycles, cycles);
    EXPECT_EQ(c.registers, s->registers) << which;
    EXPECT_TRUE(bus->memory == s->memory.cells) << which;
  }
}

}  // namespace
}  // namespace quarvel
