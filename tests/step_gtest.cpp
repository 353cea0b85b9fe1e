// Unit tests of the run layer: step's fetch and cycle counts, and the interrupt
// and reset sequences.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "quarvel/step.hpp"

#include <fmt/format.h>

namespace quarvel {
namespace {

using bytes = std::vector<std::uint8_t>;

struct cell {
  std::uint16_t address;
  std::uint8_t value;
};

struct cycleRow {
  const char* what;
  std::uint16_t pc;
  bytes instruction;  // placed at pc
  std::uint8_t x, y, p;
  std::vector<cell> cells;  // pointers for the indirect modes
  int cycles;
  std::uint16_t pcAfter;
};

void PrintTo(const cycleRow& row, std::ostream* os) { *os << row.what; }

constexpr std::uint8_t C = flagC, Z = flagZ;

// clang-format off
const cycleRow cycleRows[] = {
    // Reads: one more cycle when base + index lies in another page than the base.
    {"LDA imm",                      0x0400, {0xA9, 0x01},       0,    0,    0, {}, 2, 0x0402},
    {"LDA zp",                       0x0400, {0xA5, 0x10},       0,    0,    0, {}, 3, 0x0402},
    {"LDA zp,X wrapping pays nothing", 0x0400, {0xB5, 0xF0},     0x20, 0,    0, {}, 4, 0x0402},
    {"LDX zp,Y",                     0x0400, {0xB6, 0xF0},       0,    0x20, 0, {}, 4, 0x0402},
    {"LDA abs",                      0x0400, {0xAD, 0x00, 0x20}, 0,    0,    0, {}, 4, 0x0403},
    {"LDA abs,X same page",          0x0400, {0xBD, 0x00, 0x20}, 0xFF, 0,    0, {}, 4, 0x0403},
    {"LDA abs,X crossing",           0x0400, {0xBD, 0x01, 0x20}, 0xFF, 0,    0, {}, 5, 0x0403},
    {"LDA abs,X wrapping at FFFF",   0x0400, {0xBD, 0xFF, 0xFF}, 0x01, 0,    0, {}, 5, 0x0403},
    {"LDA abs,Y crossing",           0x0400, {0xB9, 0x80, 0x20}, 0,    0x80, 0, {}, 5, 0x0403},
    {"LDA (zp,X) pays nothing",      0x0400, {0xA1, 0x10},       0xFF, 0,    0, {{0x0F, 0xFF}, {0x10, 0x20}}, 6, 0x0402},
    {"LDA (zp),Y same page",         0x0400, {0xB1, 0x10},       0,    0x0F, 0, {{0x10, 0xF0}, {0x11, 0x20}}, 5, 0x0402},
    {"LDA (zp),Y crossing",          0x0400, {0xB1, 0x10},       0,    0x10, 0, {{0x10, 0xF0}, {0x11, 0x20}}, 6, 0x0402},
    {"LDA (zp),Y wrapping at FFFF",  0x0400, {0xB1, 0x10},       0,    0x01, 0, {{0x10, 0xFF}, {0x11, 0xFF}}, 6, 0x0402},
    {"LDX abs,Y crossing",           0x0400, {0xBE, 0xFF, 0x20}, 0,    0x01, 0, {}, 5, 0x0403},
    {"LDY abs,X crossing",           0x0400, {0xBC, 0xFF, 0x20}, 0x01, 0,    0, {}, 5, 0x0403},
    {"ADC abs,X crossing",           0x0400, {0x7D, 0xFF, 0x20}, 0x01, 0,    0, {}, 5, 0x0403},
    {"SBC abs,Y crossing",           0x0400, {0xF9, 0xFF, 0x20}, 0,    0x01, 0, {}, 5, 0x0403},
    {"AND (zp),Y crossing",          0x0400, {0x31, 0x10},       0,    0x10, 0, {{0x10, 0xF0}, {0x11, 0x20}}, 6, 0x0402},
    {"ORA abs,X crossing",           0x0400, {0x1D, 0xFF, 0x20}, 0x01, 0,    0, {}, 5, 0x0403},
    {"EOR abs,Y same page",          0x0400, {0x59, 0x00, 0x20}, 0,    0x01, 0, {}, 4, 0x0403},
    {"CMP (zp),Y crossing",          0x0400, {0xD1, 0x10},       0,    0x10, 0, {{0x10, 0xF0}, {0x11, 0x20}}, 6, 0x0402},
    // Stores and read-modify-write instructions never pay for a crossing.
    {"STA abs,X crossing",           0x0400, {0x9D, 0xFF, 0x20}, 0x01, 0,    0, {}, 5, 0x0403},
    {"STA abs,Y crossing",           0x0400, {0x99, 0xFF, 0x20}, 0,    0x01, 0, {}, 5, 0x0403},
    {"STA (zp),Y crossing",          0x0400, {0x91, 0x10},       0,    0x10, 0, {{0x10, 0xF0}, {0x11, 0x20}}, 6, 0x0402},
    {"INC abs,X crossing",           0x0400, {0xFE, 0xFF, 0x20}, 0x01, 0,    0, {}, 7, 0x0403},
    {"ROL abs,X crossing",           0x0400, {0x3E, 0xFF, 0x20}, 0x01, 0,    0, {}, 7, 0x0403},
    {"ASL zp",                       0x0400, {0x06, 0x10},       0,    0,    0, {}, 5, 0x0402},
    // Branches: 2 not taken, 3 taken, 4 taken into another page than the next
    // instruction's; the branch's own page does not count.
    {"BNE not taken",                0x0400, {0xD0, 0x10},       0,    0,    Z, {}, 2, 0x0402},
    {"BNE taken",                    0x0400, {0xD0, 0x10},       0,    0,    0, {}, 3, 0x0412},
    {"BNE taken with displacement 0", 0x0400, {0xD0, 0x00},      0,    0,    0, {}, 3, 0x0402},
    {"BCS taken backwards across",   0x0400, {0xB0, 0xFC},       0,    0,    C, {}, 4, 0x03FE},
    {"BCC taken forwards across",    0x04F0, {0x90, 0x20},       0,    0,    0, {}, 4, 0x0512},
    {"BEQ taken from the page end",  0x04FE, {0xF0, 0x02},       0,    0,    Z, {}, 3, 0x0502},
    {"BEQ to itself",                0x0400, {0xF0, 0xFE},       0,    0,    Z, {}, 3, 0x0400},
    {"BPL taken across FFFF",        0xFFF0, {0x10, 0x20},       0,    0,    0, {}, 4, 0x0012},
    // Fixed counts.
    {"JMP abs",                      0x0400, {0x4C, 0x00, 0x20}, 0,    0,    0, {}, 3, 0x2000},
    {"JMP (ind)",                    0x0400, {0x6C, 0x10, 0x00}, 0,    0,    0, {{0x10, 0x34}, {0x11, 0x12}}, 5, 0x1234},
    {"JSR",                          0x0400, {0x20, 0x00, 0x20}, 0,    0,    0, {}, 6, 0x2000},
    {"RTS",                          0x0400, {0x60},             0,    0,    0, {{0x01FE, 0xFF}, {0x01FF, 0x1F}}, 6, 0x2000},
    {"BRK",                          0x0400, {0x00, 0xEA},       0,    0,    0, {{0xFFFE, 0x00}, {0xFFFF, 0xE0}}, 7, 0xE000},
    {"RTI",                          0x0400, {0x40},             0,    0,    0, {{0x01FE, 0x00}, {0x01FF, 0x00}, {0x0100, 0x20}}, 6, 0x2000},
    {"PHA",                          0x0400, {0x48},             0,    0,    0, {}, 3, 0x0401},
    {"PHP",                          0x0400, {0x08},             0,    0,    0, {}, 3, 0x0401},
    {"PLA",                          0x0400, {0x68},             0,    0,    0, {}, 4, 0x0401},
    {"PLP",                          0x0400, {0x28},             0,    0,    0, {}, 4, 0x0401},
    {"TAX",                          0x0400, {0xAA},             0,    0,    0, {}, 2, 0x0401},
    {"NOP",                          0x0400, {0xEA},             0,    0,    0, {}, 2, 0x0401},
};
// clang-format on

class Step : public testing::TestWithParam<cycleRow> {};

TEST_P(Step, CountsCyclesAndAdvancesPC) {
  const cycleRow& row = GetParam();
  const auto s = std::make_unique<state>();
  registers& r = s->registers;
  r.setPC(row.pc);
  r.setX(row.x);
  r.setY(row.y);
  r.setP(row.p);
  r.setSP(0xFD);
  for (std::size_t i = 0; i < row.instruction.size(); ++i) {
    s->memory[static_cast<std::uint16_t>(row.pc + i)] = row.instruction[i];
  }
  for (const cell& c : row.cells) s->memory[c.address] = c.value;

  EXPECT_EQ(step(*s), row.cycles);
  EXPECT_EQ(r.getPC(), row.pcAfter);
}

INSTANTIATE_TEST_SUITE_P(Cycles, Step, testing::ValuesIn(cycleRows),
                         [](const testing::TestParamInfo<cycleRow>& p) {
                           std::string name;
                           for (const char c : std::string_view(p.param.what)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

TEST(Step, FetchesAcrossTheEndOfMemory) {
  const auto s = std::make_unique<state>();
  s->memory[0xFFFF] = 0xAD;  // LDA $1234, its operand in 0x0000 and 0x0001
  s->memory[0x0000] = 0x34;
  s->memory[0x0001] = 0x12;
  s->memory[0x1234] = 0x99;
  s->registers.setPC(0xFFFF);
  EXPECT_EQ(step(*s), 4);
  EXPECT_EQ(s->registers.getA(), 0x99);
  EXPECT_EQ(s->registers.getPC(), 0x0002);
}

TEST(Step, RefusesAnOpcodeWithNoInstructionAndChangesNothing) {
  const auto s = std::make_unique<state>();
  s->registers.setPC(0x0400);
  s->registers.setA(0x11);
  s->memory[0x0400] = 0x02;
  const auto before = std::make_unique<state>(*s);
  try {
    step(*s);
    ADD_FAILURE() << "the opcode was executed";
  } catch (const lineError& e) {
    EXPECT_STREQ(e.what(), "opcode 0x02 at 0x0400 has no instruction");
  }
  EXPECT_EQ(std::memcmp(s.get(), before.get(), sizeof(state)), 0);
}

// step is the fetch, the advance of PC and executeLine: on random states, for
// every filled slot, it leaves exactly the state that those three leave.
TEST(Step, DoesWhatExecuteLineDoesOnTheFetchedLine) {
  std::mt19937 rng(6502);
  const auto s = std::make_unique<state>();
  for (auto& c : s->memory.cells) c = static_cast<std::uint8_t>(rng());
  const auto byLine = std::make_unique<state>();
  for (int code = 0; code < 256; ++code) {
    const opcode& op = opcodeAt(static_cast<std::uint8_t>(code));
    if (op.bytes == 0) continue;
    SCOPED_TRACE(fmt::format("opcode {:#04x} {}", code, op.name));
    for (int round = 0; round < 8; ++round) {
      for (std::uint8_t& r : s->registers.data) r = static_cast<std::uint8_t>(rng());
      // Some rounds at the end of memory, where the line wraps to 0x0000.
      const auto pc =
          static_cast<std::uint16_t>(round < 2 ? 0xFFFEU + static_cast<unsigned>(round) : rng());
      s->registers.setPC(pc);
      s->memory[pc] = static_cast<std::uint8_t>(code);
      *byLine = *s;
      std::array<std::uint8_t, 3> line{};
      for (std::size_t i = 0; i < line.size(); ++i) {
        line[i] = byLine->memory[static_cast<std::uint16_t>(pc + i)];
      }
      byLine->registers.setPC(static_cast<std::uint16_t>(pc + op.bytes));
      executeLine(*byLine, std::span(line).first(static_cast<std::size_t>(op.bytes)));

      const int cycles = step(*s);
      ASSERT_EQ(std::memcmp(s.get(), byLine.get(), sizeof(state)), 0) << "at " << pc;
      ASSERT_GE(cycles, op.cycles);
      ASSERT_LE(cycles, op.cycles + 2);
    }
  }
}

// The NMOS JSR reads its target's high byte after pushing the return address:
// placed in page one with SP at its last byte, it jumps into page one.
TEST(Step, JsrReadsItsTargetsHighByteAfterThePushes) {
  const auto s = std::make_unique<state>();
  s->memory[0x0180] = 0x20;  // JSR $4050
  s->memory[0x0181] = 0x50;
  s->memory[0x0182] = 0x40;
  s->registers.setPC(0x0180);
  s->registers.setSP(0x82);
  EXPECT_EQ(step(*s), 6);
  EXPECT_EQ(s->registers.getPC(), 0x0150);  // $50 from before the pushes, $01 pushed over $40
  EXPECT_EQ(s->memory[0x0182], 0x01);
  EXPECT_EQ(s->memory[0x0181], 0x82);
  EXPECT_EQ(s->registers.getSP(), 0x80);
}

// A short program run by step alone: a loop that counts X down from 3 and
// stores each value, then traps.
TEST(Step, RunsALoop) {
  const auto s = std::make_unique<state>();
  const bytes program{
      0xA2, 0x03,        // 0400 LDX #3
      0x8A,              // 0402 TXA
      0x95, 0x10,        // 0403 STA $10,X
      0xCA,              // 0405 DEX
      0xD0, 0xFA,        // 0406 BNE $0402
      0x4C, 0x08, 0x04,  // 0408 JMP $0408
  };
  std::copy(program.begin(), program.end(), &s->memory[0x0400]);
  s->registers.setPC(0x0400);
  long cycles = 0;
  for (int i = 0; i < 100 && s->registers.getPC() != 0x0408; ++i) cycles += step(*s);
  EXPECT_EQ(s->registers.getPC(), 0x0408);
  EXPECT_EQ(s->memory[0x11], 1);
  EXPECT_EQ(s->memory[0x12], 2);
  EXPECT_EQ(s->memory[0x13], 3);
  // LDX 2, then three rounds of TXA 2 + STA 4 + DEX 2 + BNE (3 taken, 2 the last time).
  EXPECT_EQ(cycles, 2 + 3 * (2 + 4 + 2) + 3 + 3 + 2);
}

// ---------------------------------------------------------------------------
// Interrupts and reset

struct interruptCase {
  const char* what;
  int (*sequence)(state&);
  std::uint8_t pBefore;
  std::uint16_t vector;
  int cycles;  // 0: the request is held, nothing changes
};

TEST(Interrupts, PushReturnAddressAndStatusThenVector) {
  constexpr std::uint8_t I = flagI, D = flagD, N = flagN, B = flagB;
  const interruptCase cases[] = {
      {"irq", irq, N | D | B, vectorIRQ, 7},
      {"irq held while I is set", irq, I | C, vectorIRQ, 0},
      {"nmi", nmi, C, vectorNMI, 7},
      {"nmi while I is set", nmi, I | B | 0x20, vectorNMI, 7},
  };
  for (const interruptCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto s = std::make_unique<state>();
    registers& r = s->registers;
    r.setPC(0x1234);
    r.setSP(0x01);  // the pushes wrap through 0x0100
    r.setP(c.pBefore);
    s->memory[vectorNMI] = 0x00;
    s->memory[vectorNMI + 1] = 0xA0;
    s->memory[vectorIRQ] = 0x00;
    s->memory[vectorIRQ + 1] = 0xB0;
    const auto before = std::make_unique<state>(*s);

    ASSERT_EQ(c.sequence(*s), c.cycles);
    if (c.cycles == 0) {
      EXPECT_EQ(std::memcmp(s.get(), before.get(), sizeof(state)), 0);
      continue;
    }
    EXPECT_EQ(r.getPC(), s->memory.getWord(c.vector));
    EXPECT_EQ(r.getSP(), 0xFE);
    EXPECT_EQ(r.getP(), c.pBefore | I);  // D stays, as on the NMOS part
    EXPECT_EQ(s->memory[0x0101], 0x12);
    EXPECT_EQ(s->memory[0x0100], 0x34);
    EXPECT_EQ(s->memory[0x01FF], (c.pBefore & ~B) | 0x20);  // B clear, bit 5 set
  }
}

TEST(Interrupts, ResetMovesSPAndSetsIWithoutWriting) {
  const auto s = std::make_unique<state>();
  registers& r = s->registers;
  r.setA(0x11);
  r.setX(0x22);
  r.setY(0x33);
  r.setSP(0x01);
  r.setP(flagD | flagC);
  r.setPC(0x5555);
  s->memory[vectorReset] = 0x00;
  s->memory[vectorReset + 1] = 0xC0;
  const auto before = std::make_unique<state>(*s);

  EXPECT_EQ(reset(*s), 7);
  EXPECT_EQ(r.getPC(), 0xC000);
  EXPECT_EQ(r.getSP(), 0xFE);
  EXPECT_EQ(r.getP(), flagD | flagC | flagI | 0x20);  // bit 5 reads as 1
  EXPECT_EQ(r.getA(), 0x11);
  EXPECT_EQ(r.getX(), 0x22);
  EXPECT_EQ(r.getY(), 0x33);
  EXPECT_EQ(std::memcmp(&s->memory, &before->memory, sizeof(memory)), 0);
}

// An interrupt taken between two steps returns, through RTI, to the instruction
// that was next, with the flags as they were.
TEST(Interrupts, HandlerReturnsToTheInterruptedProgram) {
  const auto s = std::make_unique<state>();
  registers& r = s->registers;
  s->memory[0x0400] = 0x38;  // SEC
  s->memory[0x0401] = 0xEA;  // NOP
  s->memory[0xE000] = 0x18;  // CLC, in the handler
  s->memory[0xE001] = 0x40;  // RTI
  s->memory[vectorIRQ] = 0x00;
  s->memory[vectorIRQ + 1] = 0xE0;
  r.setPC(0x0400);
  r.setSP(0xFF);

  step(*s);
  EXPECT_EQ(irq(*s), 7);
  EXPECT_EQ(step(*s), 2);  // CLC
  EXPECT_EQ(step(*s), 6);  // RTI
  EXPECT_EQ(r.getPC(), 0x0401);
  EXPECT_EQ(r.getP(), flagC | 0x20);
  EXPECT_EQ(r.getSP(), 0xFF);
}

}  // namespace
}  // namespace quarvel
