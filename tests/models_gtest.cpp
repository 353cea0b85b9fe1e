// What each model adds, instruction by instruction: the undocumented NMOS
// families, the 2A03's binary arithmetic and constant, and the 65C02's new and
// corrected instructions, each a row of registers and cells before and after,
// worked out from the documents. The accesses are the bus tests'.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "quarvel/disassemble.hpp"
#include "quarvel/mapped_bus.hpp"
#include "quarvel/models.hpp"
#include "quarvel/run.hpp"
#include "quarvel/step.hpp"

namespace quarvel {
namespace {

// The same type serves both sides of a row: bytes put into memory before the step, and bytes that
// must be found there after it.
struct cell {
  std::uint16_t address;
  std::uint8_t value;
};

// Registers as a row gives them: the ones it names; PC is $0400 before.
struct regs {
  // A register left out of a row is zero, or $FD for S, on both sides. In the after column that is
  // an expectation and not "unchanged": a row that starts with X = $05 has to repeat it there, or
  // the test asks for X = 0.
  std::uint8_t a = 0, x = 0, y = 0, p = 0, s = 0xFD;
};

struct behaviourRow {
  // Doubles as the test's name once everything but letters and digits is dropped, so two rows must
  // differ in more than spaces and punctuation.
  const char* what;
  model m;
  std::vector<std::uint8_t> instruction;  // at $0400
  regs before;
  // Every byte set by neither this list nor the instruction reads as $00. Some cells are there to
  // catch a wrong path: JMP ($10FF) must take its high byte from $1100 and reach $1234, while a
  // pointer that stayed in the page would read the $56 at $1000 and reach $5634.
  std::vector<cell> cells;
  // Invalid decimal digits show how the models correct differently. For $90 - $0F the binary
  // difference is $81. The 65C02 takes 6 from the whole value, giving $7B; the NMOS part corrects
  // the low digit by itself, giving $8B. With $00 - $0B the 65C02 takes off $60 as well for the
  // borrow: -$0B - $60 - $06 is -$71, which is $8F in a byte.
  regs after;
  // An empty list therefore says that memory keeps its contents. A cell may also state a byte that
  // must stay put: SHA $12F0,Y with Y = $20 would reach $1310, but stores $0F AND $FF AND $13 =
  // $03 at $0310, and the row lists $1310 as still $00.
  std::vector<cell> expected;  // cells after; the others are as before
  // Counted from $0400 by hand: BBR0 is three bytes long, so a taken branch of 5 ends at $0403 + 5
  // = $0408, and BRA with $FE goes back 2 from $0402 to $0400.
  std::uint16_t pcAfter;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the row's own
// namespace; without it a failing row would be printed as raw bytes.
void PrintTo(const behaviourRow& row, std::ostream* os) { *os << row.what; }

// These have to be constant expressions: N | C has type int, and brace initialization narrows it
// to a byte only when the compiler can see that the value fits.
constexpr std::uint8_t N = flagN, V = flagV, D = flagD, I = flagI, Z = flagZ, C = flagC;

// clang-format off
const behaviourRow rows[] = {
    // The combined read-modify-write instructions: the modify, then the read
    // operation on what is written back.
    {"SLO zp: ASL then ORA",         model::nmos6502, {0x07, 0x10}, {.a = 0x01}, {{0x10, 0x81}}, {.a = 0x03, .p = C}, {{0x10, 0x02}}, 0x0402},
    {"RLA zp: ROL then AND",         model::nmos6502, {0x27, 0x10}, {.a = 0xFF, .p = C}, {{0x10, 0x80}}, {.a = 0x01, .p = C}, {{0x10, 0x01}}, 0x0402},
    {"SRE zp: LSR then EOR",         model::nmos6502, {0x47, 0x10}, {.a = 0x01}, {{0x10, 0x03}}, {.a = 0x00, .p = Z | C}, {{0x10, 0x01}}, 0x0402},
    {"RRA zp: ROR then ADC with its carry", model::nmos6502, {0x67, 0x10}, {.a = 0x10}, {{0x10, 0x01}}, {.a = 0x11}, {{0x10, 0x00}}, 0x0402},
    // ROR gives $81 and C clear; decimal $09 + $81: N from $90 before the high
    // fix, Z from the binary sum $8A, V clear.
    {"RRA zp decimal",               model::nmos6502, {0x67, 0x10}, {.a = 0x09, .p = D | C}, {{0x10, 0x02}}, {.a = 0x90, .p = D | N}, {{0x10, 0x81}}, 0x0402},
    {"DCP zp: DEC then CMP",         model::nmos6502, {0xC7, 0x10}, {.a = 0x42}, {{0x10, 0x43}}, {.a = 0x42, .p = Z | C}, {{0x10, 0x42}}, 0x0402},
    {"ISC zp: INC then SBC",         model::nmos6502, {0xE7, 0x10}, {.a = 0x20, .p = C}, {{0x10, 0x0F}}, {.a = 0x10, .p = C}, {{0x10, 0x10}}, 0x0402},
    {"DCP (zp),Y with a carry",      model::nmos6502, {0xD3, 0x20}, {.a = 0x05, .y = 0x10}, {{0x20, 0xF8}, {0x21, 0x12}, {0x1308, 0x06}}, {.a = 0x05, .y = 0x10, .p = Z | C}, {{0x1308, 0x05}}, 0x0402},
    // Loads and stores.
    {"LAX zp",                       model::nmos6502, {0xA7, 0x10}, {}, {{0x10, 0x80}}, {.a = 0x80, .x = 0x80, .p = N}, {}, 0x0402},
    {"SAX zp",                       model::nmos6502, {0x87, 0x10}, {.a = 0xF0, .x = 0x3C}, {}, {.a = 0xF0, .x = 0x3C}, {{0x10, 0x30}}, 0x0402},
    {"LAS abs,Y",                    model::nmos6502, {0xBB, 0x34, 0x12}, {.y = 0x01, .s = 0x5F}, {{0x1235, 0xF3}}, {.a = 0x53, .x = 0x53, .y = 0x01, .s = 0x53}, {}, 0x0403},
    // Immediates.
    {"ANC: AND, C from N",           model::nmos6502, {0x0B, 0x8F}, {.a = 0xF0}, {}, {.a = 0x80, .p = N | C}, {}, 0x0402},
    {"ALR: AND, then LSR A",         model::nmos6502, {0x4B, 0x03}, {.a = 0xFF}, {}, {.a = 0x01, .p = C}, {}, 0x0402},
    {"ARR: C is bit 6",              model::nmos6502, {0x6B, 0xC0}, {.a = 0xFF, .p = C}, {}, {.a = 0xE0, .p = N | C}, {}, 0x0402},
    {"ARR: V is bit 6 xor bit 5",    model::nmos6502, {0x6B, 0x40}, {.a = 0xFF}, {}, {.a = 0x20, .p = V}, {}, 0x0402},
    // t = $65, r = $32: V from t xor r, the low digit 5 + 1 > 5 gets 6, the high
    // digit $60 > $50 gets $60 and C.
    {"ARR decimal",                  model::nmos6502, {0x6B, 0x65}, {.a = 0xFF, .p = D}, {}, {.a = 0x98, .p = D | V | C}, {}, 0x0402},
    {"SBX: X = A AND X minus #",     model::nmos6502, {0xCB, 0x10}, {.a = 0xF0, .x = 0x3C}, {}, {.a = 0xF0, .x = 0x20, .p = C}, {}, 0x0402},
    {"SBX borrows, binary with D",   model::nmos6502, {0xCB, 0x06}, {.a = 0xFF, .x = 0x05, .p = D}, {}, {.a = 0xFF, .x = 0xFF, .p = D | N}, {}, 0x0402},
    {"SBC # at EB",                  model::nmos6502, {0xEB, 0x01}, {.a = 0x10, .p = C}, {}, {.a = 0x0F, .p = C}, {}, 0x0402},
    {"ANE with the constant EE",     model::nmos6502, {0x8B, 0xFF}, {.x = 0xFF}, {}, {.a = 0xEE, .x = 0xFF, .p = N}, {}, 0x0402},
    {"LXA with the constant EE",     model::nmos6502, {0xAB, 0xFF}, {}, {}, {.a = 0xEE, .x = 0xEE, .p = N}, {}, 0x0402},
    // The unstable stores: the value meets the base's high byte + 1, and on a
    // carry it is the high byte of the address written too.
    {"SHA abs,Y",                    model::nmos6502, {0x9F, 0x00, 0x12}, {.a = 0xFF, .x = 0xFF, .y = 0x10}, {}, {.a = 0xFF, .x = 0xFF, .y = 0x10}, {{0x1210, 0x13}}, 0x0403},
    {"SHA abs,Y with a carry",       model::nmos6502, {0x9F, 0xF0, 0x12}, {.a = 0x0F, .x = 0xFF, .y = 0x20}, {}, {.a = 0x0F, .x = 0xFF, .y = 0x20}, {{0x0310, 0x03}, {0x1310, 0x00}}, 0x0403},
    {"SHX abs,Y with a carry",       model::nmos6502, {0x9E, 0xF0, 0x20}, {.x = 0x05, .y = 0x20}, {}, {.x = 0x05, .y = 0x20}, {{0x0110, 0x01}}, 0x0403},
    {"SHY abs,X",                    model::nmos6502, {0x9C, 0x00, 0x34}, {.x = 0x01, .y = 0xFF}, {}, {.x = 0x01, .y = 0xFF}, {{0x3401, 0x35}}, 0x0403},
    {"TAS abs,Y sets S",             model::nmos6502, {0x9B, 0x00, 0x40}, {.a = 0xF3, .x = 0x3F, .y = 0x05}, {}, {.a = 0xF3, .x = 0x3F, .y = 0x05, .s = 0x33}, {{0x4005, 0x01}}, 0x0403},
    {"NOP abs,X changes nothing",    model::nmos6502, {0xDC, 0xFF, 0x12}, {.a = 0x42, .x = 0x01, .p = C}, {}, {.a = 0x42, .x = 0x01, .p = C}, {}, 0x0403},

    // The 2A03: D is kept but changes no arithmetic; LXA's constant is FF.
    {"2A03 ADC with D is binary",    model::ricoh2a03, {0x69, 0x01}, {.a = 0x09, .p = D}, {}, {.a = 0x0A, .p = D}, {}, 0x0402},
    {"2A03 SBC with D is binary",    model::ricoh2a03, {0xE9, 0x01}, {.a = 0x10, .p = D | C}, {}, {.a = 0x0F, .p = D | C}, {}, 0x0402},
    {"2A03 RRA with D is binary",    model::ricoh2a03, {0x67, 0x10}, {.a = 0x09, .p = D | C}, {{0x10, 0x02}}, {.a = 0x8A, .p = D | N}, {{0x10, 0x81}}, 0x0402},
    {"2A03 ARR with D is binary",    model::ricoh2a03, {0x6B, 0x65}, {.a = 0xFF, .p = D}, {}, {.a = 0x32, .p = D | V}, {}, 0x0402},
    {"2A03 LXA: A = X = operand",    model::ricoh2a03, {0xAB, 0x5A}, {.a = 0x00}, {}, {.a = 0x5A, .x = 0x5A}, {}, 0x0402},
    {"2A03 SED sets D",              model::ricoh2a03, {0xF8}, {}, {}, {.p = D}, {}, 0x0401},

    // The 65C02.
    {"65C02 BIT # sets Z alone",     model::wdc65c02, {0x89, 0xF0}, {.a = 0x0F, .p = N | V}, {}, {.a = 0x0F, .p = N | V | Z}, {}, 0x0402},
    {"65C02 TSB zp",                 model::wdc65c02, {0x04, 0x10}, {.a = 0x0F}, {{0x10, 0xF0}}, {.a = 0x0F, .p = Z}, {{0x10, 0xFF}}, 0x0402},
    {"65C02 TRB zp",                 model::wdc65c02, {0x14, 0x10}, {.a = 0x0F, .p = Z}, {{0x10, 0xFF}}, {.a = 0x0F}, {{0x10, 0xF0}}, 0x0402},
    {"65C02 RMB3",                   model::wdc65c02, {0x37, 0x10}, {}, {{0x10, 0xFF}}, {}, {{0x10, 0xF7}}, 0x0402},
    {"65C02 SMB5",                   model::wdc65c02, {0xD7, 0x10}, {}, {{0x10, 0x00}}, {}, {{0x10, 0x20}}, 0x0402},
    {"65C02 STZ abs",                model::wdc65c02, {0x9C, 0x34, 0x12}, {}, {{0x1234, 0x55}}, {}, {{0x1234, 0x00}}, 0x0403},
    {"65C02 INC A",                  model::wdc65c02, {0x1A}, {.a = 0xFF}, {}, {.a = 0x00, .p = Z}, {}, 0x0401},
    {"65C02 DEC A",                  model::wdc65c02, {0x3A}, {.a = 0x00}, {}, {.a = 0xFF, .p = N}, {}, 0x0401},
    {"65C02 PLY",                    model::wdc65c02, {0x7A}, {.s = 0xFC}, {{0x01FD, 0x80}}, {.y = 0x80, .p = N, .s = 0xFD}, {}, 0x0401},
    {"65C02 LDA (zp) at FF",         model::wdc65c02, {0xB2, 0xFF}, {}, {{0x00FF, 0x34}, {0x0000, 0x12}, {0x1234, 0x77}}, {.a = 0x77}, {}, 0x0402},
    {"65C02 BBR0 taken",             model::wdc65c02, {0x0F, 0x10, 0x05}, {}, {{0x10, 0xFE}}, {}, {}, 0x0408},
    {"65C02 BBS7 not taken",         model::wdc65c02, {0xFF, 0x10, 0x05}, {}, {{0x10, 0x7F}}, {}, {}, 0x0403},
    {"65C02 BRA",                    model::wdc65c02, {0x80, 0xFE}, {}, {}, {}, {}, 0x0400},
    {"65C02 JMP (abs) carries",      model::wdc65c02, {0x6C, 0xFF, 0x10}, {}, {{0x10FF, 0x34}, {0x1100, 0x12}, {0x1000, 0x56}}, {}, {}, 0x1234},
    {"65C02 JMP (abs,X)",            model::wdc65c02, {0x7C, 0x00, 0x10}, {.x = 0x02}, {{0x1002, 0x34}, {0x1003, 0x12}}, {.x = 0x02}, {}, 0x1234},
    // $99 + $01 decimal: A $00 and C; N and Z from A (the NMOS part: N set, Z clear).
    {"65C02 ADC decimal: N, Z from A", model::wdc65c02, {0x69, 0x01}, {.a = 0x99, .p = D}, {}, {.a = 0x00, .p = D | Z | C}, {}, 0x0402},
    {"65C02 SBC decimal, invalid digit", model::wdc65c02, {0xE9, 0x0F}, {.a = 0x90, .p = D | C}, {}, {.a = 0x7B, .p = D | C}, {}, 0x0402},
    // N from the binary difference $81 on the NMOS part, from A on the 65C02.
    {"NMOS SBC decimal, invalid digit", model::nmos6502, {0xE9, 0x0F}, {.a = 0x90, .p = D | C}, {}, {.a = 0x8B, .p = D | N | C}, {}, 0x0402},
    {"65C02 SBC decimal, borrowing", model::wdc65c02, {0xE9, 0x0B}, {.a = 0x00, .p = D | C}, {}, {.a = 0x8F, .p = D | N}, {}, 0x0402},
    // BRK clears D after pushing P with it.
    {"65C02 BRK clears D",           model::wdc65c02, {0x00, 0xEA}, {.p = D}, {{0xFFFE, 0x00}, {0xFFFF, 0x20}}, {.p = I, .s = 0xFA}, {{0x01FD, 0x04}, {0x01FC, 0x02}, {0x01FB, D | 0x30}}, 0x2000},
    {"NMOS BRK keeps D",             model::nmos6502, {0x00, 0xEA}, {.p = D}, {{0xFFFE, 0x00}, {0xFFFF, 0x20}}, {.p = D | I, .s = 0xFA}, {{0x01FD, 0x04}, {0x01FC, 0x02}, {0x01FB, D | 0x30}}, 0x2000},
    {"65C02 NOP at 02 takes two bytes", model::wdc65c02, {0x02, 0xFF}, {.a = 0x42}, {}, {.a = 0x42}, {}, 0x0402},
    {"65C02 NOP at 5C takes three",  model::wdc65c02, {0x5C, 0x34, 0x12}, {.a = 0x42}, {}, {.a = 0x42}, {}, 0x0403},
    {"65C02 NOP at 03 takes one",    model::wdc65c02, {0x03}, {.a = 0x42}, {}, {.a = 0x42}, {}, 0x0401},
};
// clang-format on

class Behaviour : public testing::TestWithParam<behaviourRow> {};

// Runs one row: memory and registers are set up, a single step is taken, and then the complete
// register set and all 64K of memory are compared. The checks are EXPECTs, so one failure still
// lets the others report.
TEST_P(Behaviour, ChangesWhatTheDocumentsSay) {
  const behaviourRow& row = GetParam();
  // make_unique zeroes the array, which is what lets rows leave cells out. It covers all 65536
  // addresses, so any 16-bit address in a row is a valid index.
  const auto ram = std::make_unique<std::array<std::uint8_t, 0x10000>>();
  std::copy(row.instruction.begin(), row.instruction.end(), ram->begin() + 0x0400);
  // Stored after the instruction, so a cell at an address the instruction occupies would replace
  // that byte.
  for (const cell& c : row.cells) (*ram)[c.address] = c.value;
  // The snapshot belongs between the setup and the step: earlier it would lack the row's cells,
  // later it would already hold the instruction's own writes.
  const auto before = std::make_unique<std::array<std::uint8_t, 0x10000>>(*ram);
  mappedBus bus;
  // The upper bound is the last address mapped, not one past it. The bus works on this array
  // itself, which is why the step's writes can be read back from it below.
  bus.mapRam(0x0000, 0xFFFF, *ram);

  cpu c;
  c.registers.setA(row.before.a);
  c.registers.setX(row.before.x);
  c.registers.setY(row.before.y);
  c.registers.setP(row.before.p);
  c.registers.setSP(row.before.s);
  c.registers.setPC(0x0400);
  // Only shows that the instruction ran, since a halted processor returns 0; the exact cycle count
  // is not checked here.
  EXPECT_GT(step(c, bus, row.m), 0);

  registers expected;
  expected.setA(row.after.a);
  expected.setX(row.after.x);
  expected.setY(row.after.y);
  expected.setP(row.after.p);
  expected.setSP(row.after.s);
  expected.setPC(row.pcAfter);
  EXPECT_EQ(c.registers, expected);
  // Starts from the state before the step and changes only the listed cells, so a stray write
  // elsewhere shows up as a difference.
  auto memoryAfter = *before;
  for (const cell& e : row.expected) memoryAfter[e.address] = e.value;
  // The index must be wider than 16 bits, or it would wrap from $FFFF to 0 and the loop would not
  // end. A failure prints the address in decimal: $0310 appears as 784.
  for (std::size_t a = 0; a < memoryAfter.size(); ++a) {
    EXPECT_EQ((*ram)[a], memoryAfter[a]) << "at " << a;
  }
}

INSTANTIATE_TEST_SUITE_P(Models, Behaviour, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<behaviourRow>& p) {
                           // googletest accepts only letters, digits and underscores in a
                           // parameter's name and refuses duplicates. "SHA abs,Y with a carry"
                           // becomes "SHAabsYwithacarry".
                           std::string name;
                           for (const char ch : std::string_view(p.param.what)) {
                             // isalnum is undefined for negative values, which a plain char can
                             // hold, hence the cast.
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           }
                           return name;
                         });

// JAM: three reads, the processor halted with PC on the JAM; step then does
// nothing, and reset restarts it.
TEST(Jam, HaltsUntilReset) {
  // With $FFFC left at $00 and $04 in $FFFD, the reset vector points back to the JAM at $0400.
  const auto ram = std::make_unique<std::array<std::uint8_t, 0x10000>>();
  (*ram)[0x0400] = 0x02;
  (*ram)[0xFFFD] = 0x04;
  mappedBus bus;
  bus.mapRam(0x0000, 0xFFFF, *ram);
  cpu c;
  c.registers.setPC(0x0400);
  EXPECT_EQ(step(c, bus, model::nmos6502), 3);
  EXPECT_TRUE(c.halted());
  EXPECT_EQ(c.registers.getPC(), 0x0400);
  // Raised only once the processor is halted, to show that neither interrupt line wakes it.
  c.irq = true;
  c.nmi = true;
  const cpu jammed = c;
  EXPECT_EQ(step(c, bus, model::nmos6502), 0);
  // A halted step returns 0 cycles, so run has to notice the halt and return instead of waiting
  // for the count to grow.
  EXPECT_EQ(run(c, bus, 100, model::nmos6502), 0);
  EXPECT_EQ(c.registers, jammed.registers);
  // Both interrupt lines are still raised here; reset takes its seven cycles and clears the halt
  // regardless.
  EXPECT_EQ(reset(c, bus, model::nmos6502), 7);
  EXPECT_FALSE(c.halted());
  EXPECT_EQ(c.registers.getPC(), 0x0400);
  // The documented model refuses it instead, and changes nothing.
  cpu d;
  // A fresh processor on the same bus meets the same $02 byte, so the model alone makes the
  // difference.
  d.registers.setPC(0x0400);
  EXPECT_THROW(step(d, bus, model::nmos6502Documented), lineError);
  EXPECT_EQ(d.registers.getPC(), 0x0400);
}

// The models' tables by their descriptors: how many slots each fills, and the
// page-crossing reads beyond the NMOS 23.
TEST(Models, TablesReadLikeTheirDatasheets) {
  // Counts the opcodes whose descriptor satisfies the predicate. The counter is an int because a
  // byte would wrap at 255 and never reach 256.
  const auto count = [](model m, auto pred) {
    int n = 0;
    for (int code = 0; code < 256; ++code)
      n += pred(opcodeAt(m, static_cast<std::uint8_t>(code))) ? 1 : 0;
    return n;
  };
  // A length of zero marks a slot without an instruction; the documented model has 256 - 151 = 105
  // of them.
  const auto filled = [](const opcode& op) { return op.bytes != 0; };
  const auto crossing = [](const opcode& op) { return op.pageCrossingCycle; };
  const auto jam = [](const opcode& op) { return op.name == "JAM"; };
  EXPECT_EQ(count(model::nmos6502Documented, filled), 151);
  EXPECT_EQ(count(model::nmos6502, filled), 256);
  EXPECT_EQ(count(model::ricoh2a03, filled), 256);
  EXPECT_EQ(count(model::wdc65c02, filled), 256);
  // These are $02 to $72 in steps of $10, which makes eight, and $92, $B2, $D2 and $F2.
  EXPECT_EQ(count(model::nmos6502, jam), 12);
  // Seven operations (ORA, AND, EOR, ADC, LDA, CMP, SBC) in abs,X, abs,Y and (zp),Y make 21, and
  // LDY abs,X and LDX abs,Y bring it to 23. Branches, which also pay for crossing a page, are not
  // in this count.
  EXPECT_EQ(count(model::nmos6502Documented, crossing), 23);
  // LAX (zp),Y and abs,Y, LAS and the six abs,X NOPs.
  EXPECT_EQ(count(model::nmos6502, crossing), 23 + 2 + 1 + 6);
  // BIT abs,X and the four abs,X shifts.
  EXPECT_EQ(count(model::wdc65c02, crossing), 23 + 1 + 4);
  // The official $EA and the 44 codes the 65C02 leaves unassigned, which differ in length and
  // cycles but share the name.
  EXPECT_EQ(count(model::wdc65c02, [](const opcode& op) { return op.name == "NOP"; }), 45);
  // One cycle more than the NMOS part's five, the price of carrying into the pointer's high byte.
  EXPECT_EQ(opcodeAt(model::wdc65c02, 0x6C).cycles, 6);
  EXPECT_TRUE(opcodeAt(model::wdc65c02, 0x69).decimalCycle);
  // One opcode for each bus class, in order: SLO reads and writes back, SAX only writes, LAX only
  // reads, and JAM has no operand to access.
  EXPECT_EQ(opcodeAt(model::nmos6502, 0x07).busClass, busModify);
  EXPECT_EQ(opcodeAt(model::nmos6502, 0x87).busClass, busWrite);
  EXPECT_EQ(opcodeAt(model::nmos6502, 0xA7).busClass, busRead);
  EXPECT_EQ(opcodeAt(model::nmos6502, 0x02).busClass, busNone);
  for (const model m :
       {model::nmos6502, model::nmos6502Documented, model::ricoh2a03, model::wdc65c02}) {
    // Names must survive the round trip, so a new model needs its entry in both functions and a
    // place in this list.
    EXPECT_EQ(modelNamed(nameOf(m)), m);
  }
  // An unknown name gives an empty optional and not an exception.
  EXPECT_EQ(modelNamed("z80"), std::nullopt);
}

// The disassembler writes each model's mnemonics and modes.
TEST(Models, DisassemblyNamesEachModelsInstructions) {
  struct row {
    model m;
    // The instruction's bytes, opcode first. For an opcode the model lacks, only the first byte
    // appears in the text: $07 $10 gives ".byte $07" on the documented model.
    std::vector<std::uint8_t> line;
    const char* text;
  };
  const row lines[] = {
      {model::nmos6502, {0x07, 0x10}, "SLO $10"},
      {model::nmos6502, {0xB3, 0x20}, "LAX ($20),Y"},
      {model::nmos6502, {0x9F, 0x34, 0x12}, "SHA $1234,Y"},
      {model::nmos6502, {0xCB, 0x10}, "SBX #$10"},
      {model::nmos6502, {0x02}, "JAM"},
      {model::nmos6502, {0x1C, 0x34, 0x12}, "NOP $1234,X"},
      {model::nmos6502Documented, {0x07, 0x10}, ".byte $07"},
      {model::wdc65c02, {0xB2, 0x12}, "LDA ($12)"},
      {model::wdc65c02, {0x7C, 0x34, 0x12}, "JMP ($1234,X)"},
      {model::wdc65c02, {0x37, 0x12}, "RMB3 $12"},
      {model::wdc65c02, {0x3F, 0x12, 0x10}, "BBR3 $12,$0413"},
      {model::wdc65c02, {0xBF, 0x12, 0xFD}, "BBS3 $12,$0400"},
      {model::wdc65c02, {0x80, 0x02}, "BRA $0404"},
      {model::wdc65c02, {0x1A}, "INC A"},
      {model::wdc65c02, {0x03}, "NOP"},
      {model::wdc65c02, {0xCB}, "WAI"},
  };
  // The address matters only to the branches, which print their target: BBR3 at $0400 with offset
  // $10 gives $0403 + $10 = $0413, and BBS3 with $FD goes back 3 to $0400.
  for (const row& r : lines) EXPECT_EQ(disassemble(r.line, 0x0400, r.m), r.text);
}

}  // namespace
}  // namespace quarvel
