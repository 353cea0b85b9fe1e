// Unit tests of the instruction core: memory, operand resolution, the opcode
// table, every family's behaviour and the rejection of bad lines.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "quarvel/execute.hpp"

namespace quarvel {
namespace {

using bytes = std::vector<std::uint8_t>;

// Value-initialised on the heap, so the 64 KiB of memory stays off the test's stack frame. Tests
// that build on it set just the registers and cells they care about and count on the rest being
// zero, which NewStateIsAllZero checks.
std::unique_ptr<state> newState() { return std::make_unique<state>(); }

// A state with every register and memory cell drawn from `rng`.
std::unique_ptr<state> randomState(std::mt19937& rng) {
  auto s = newState();
  // Four bytes from each draw keeps 64 KiB of noise cheap under the sanitizers.
  const auto fill = [&rng](std::span<std::uint8_t> out) {
    // The last copy is cut to what remains, so a span whose size is not a multiple of four is
    // filled without running past its end: seven bytes take one copy of four and one of three.
    for (std::size_t i = 0; i < out.size(); i += 4) {
      // The generator's result type may be wider than 32 bits; narrowing it here makes the four
      // bytes copied below exactly the ones drawn.
      const auto word = static_cast<std::uint32_t>(rng());
      std::memcpy(out.data() + i, &word, std::min<std::size_t>(4, out.size() - i));
    }
  };
  // Registers are drawn before memory from the one generator. Swapping the two fills, or adding a
  // draw between them, changes the states that each fixed seed in the tests below produces.
  fill(s->registers.data);
  fill(s->memory.cells);
  return s;
}

// Equal states, or a description of the first differences.
testing::AssertionResult sameState(const state& actual, const state& expected) {
  // One memcmp settles the usual case, and the slow search below runs after a mismatch. It
  // compares raw bytes, so a field that introduced padding into state could make two states with
  // equal fields compare unequal.
  if (std::memcmp(&actual, &expected, sizeof(state)) == 0) return testing::AssertionSuccess();
  testing::AssertionResult failure = testing::AssertionFailure();
  // Registers are printed when they differ, so a failure that lists memory cells alone means that
  // the registers agreed.
  if (actual.registers != expected.registers) {
    failure << "\n  registers " << actual.registers << "\n  expected  " << expected.registers;
  }
  // Stops the listing after eight cells. A wrong fill or a wrong base address could otherwise
  // print thousands of lines and hide the first, most useful ones.
  int shown = 0;
  for (std::size_t a = 0; a < actual.memory.cells.size() && shown < 8; ++a) {
    if (actual.memory.cells[a] != expected.memory.cells[a]) {
      failure << fmt::format("\n  memory[{:#06x}] = {:#04x}, expected {:#04x}", a,
                             actual.memory.cells[a], expected.memory.cells[a]);
      ++shown;
    }
  }
  return failure;
}

// The addresses of the cells that differ; a page at a time with memcmp, which
// stays fast under the sanitizers.
std::vector<std::size_t> changedCells(const memory& now, const memory& then) {
  std::vector<std::size_t> changed;
  // Memory is 65536 cells, a whole number of 0x100-cell pages, so neither the memcmp nor the inner
  // loop reaches past the end. Pages are visited upwards, which leaves the result in ascending
  // order.
  for (std::size_t page = 0; page < now.cells.size(); page += 0x100) {
    if (std::memcmp(&now.cells[page], &then.cells[page], 0x100) == 0) continue;
    for (std::size_t a = page; a < page + 0x100; ++a) {
      if (now.cells[a] != then.cells[a]) changed.push_back(a);
    }
  }
  return changed;
}

// Executes a copy of `line` held in a buffer of exactly its size, so that the
// sanitizers catch any read past it.
void execute(state& s, const bytes& line) {
  // A vector may own more storage than its size, and a read just past the line could then go
  // unnoticed. The array has no spare capacity. For an empty line it has length zero, and its
  // pointer must not be read at all.
  const auto exact = std::make_unique<std::uint8_t[]>(line.size());
  std::copy(line.begin(), line.end(), exact.get());
  // The span borrows the array, which lives until executeLine has returned or thrown.
  executeLine(s, {exact.get(), line.size()});
}

// Reads the two end addresses through the index operator and then every cell directly. The loop
// asserts instead of expecting, so a badly initialised memory reports one cell and not 65536.
TEST(Memory, NewStateIsAllZero) {
  const auto s = newState();
  EXPECT_EQ(s->registers, registers{});
  EXPECT_EQ(s->memory[0x0000], 0);
  EXPECT_EQ(s->memory[0xFFFF], 0);
  for (const std::uint8_t c : s->memory.cells) ASSERT_EQ(c, 0);
}

// The first word is the plain case: low byte 0x74 at 0x24 and high byte 0x20 at 0x25 give 0x2074.
// For a pointer at 0xFF the high byte must come from 0x00, giving 0x1234; the 0x56 at 0x100 is a
// decoy that would turn the result into 0x5634 if the address carried into page one.
TEST(Memory, ZeroPageWordStaysInPageZero) {
  const auto s = newState();
  memory& m = s->memory;
  m[0x24] = 0x74;
  m[0x25] = 0x20;
  EXPECT_EQ(m.getZeroPageWord(0x24), 0x2074);
  m[0xFF] = 0x34;
  m[0x00] = 0x12;
  m[0x100] = 0x56;
  EXPECT_EQ(m.getZeroPageWord(0xFF), 0x1234);
}

// ---------------------------------------------------------------------------
// Operand resolution

struct cell {
  std::uint16_t address;
  std::uint8_t value;
};

// Where a resolved operand lives.
struct location {
  // `none` stands for an operand that is part of the line itself, as with an immediate. Writing to
  // it must change nothing, and `index` then has no meaning.
  enum { none, inMemory, inRegister } kind;
  int index = 0;  // the address, or the register index
};

// One addressing mode with its setting: x, y and a are loaded into the registers and `cells` into
// an otherwise zero memory. `value` is what resolution must read, and `where` is the one place a
// later write must reach.
struct resolveRow {
  const char* what;
  int mode;
  bytes line;
  std::uint8_t x, y, a;
  std::vector<cell> cells;
  std::uint8_t value;
  location where;
};

// Several rows plant a decoy at the address a missing wrap would use. Zero page,X adds 0xAF + 0x89
// = 0x138 and must keep 0x38, so it reads 0x12 and not the 0x99 at 0x138. Absolute,X adds 0xFF01 +
// 0xFF = 0x10000 and lands on 0x0000. For (zero page),Y the pointer is read first and Y added
// afterwards: 0x86 and 0x87 hold 0x4028, and 0x4028 + 0x10 = 0x4038.
const resolveRow resolveRows[] = {
    {"immediate", modeImmediate, {0xA9, 0x42}, 0, 0, 0, {}, 0x42, {location::none}},
    {"zero page",
     modeZeroPage,
     {0xA5, 0x38},
     0,
     0,
     0,
     {{0x38, 0x87}},
     0x87,
     {location::inMemory, 0x38}},
    {"absolute",
     modeAbsolute,
     {0xAD, 0x34, 0x12},
     0,
     0,
     0,
     {{0x1234, 0x67}},
     0x67,
     {location::inMemory, 0x1234}},
    {"zero page,X wraps in page zero",
     modeZeroPageX,
     {0xB5, 0xAF},
     0x89,
     0,
     0,
     {{0x38, 0x12}, {0x138, 0x99}},
     0x12,
     {location::inMemory, 0x38}},
    {"zero page,Y wraps in page zero",
     modeZeroPageY,
     {0xB6, 0xF0},
     0,
     0x20,
     0,
     {{0x10, 0x5C}, {0x110, 0x99}},
     0x5C,
     {location::inMemory, 0x10}},
    {"absolute,X",
     modeAbsoluteX,
     {0xBD, 0x00, 0xC0},
     0x57,
     0,
     0,
     {{0xC057, 0x7E}},
     0x7E,
     {location::inMemory, 0xC057}},
    {"absolute,X wraps at 65536",
     modeAbsoluteX,
     {0x9D, 0x01, 0xFF},
     0xFF,
     0,
     0,
     {{0x0000, 0x3C}},
     0x3C,
     {location::inMemory, 0x0000}},
    {"absolute,Y wraps at 65536",
     modeAbsoluteY,
     {0xB9, 0xF0, 0xFF},
     0,
     0x20,
     0,
     {{0x0010, 0x4D}},
     0x4D,
     {location::inMemory, 0x0010}},
    {"(zero page,X)",
     modeIndexedIndirectX,
     {0xA1, 0x20},
     0x04,
     0,
     0,
     {{0x24, 0x74}, {0x25, 0x20}, {0x2074, 0x66}},
     0x66,
     {location::inMemory, 0x2074}},
    {"(zero page,X) pointer wraps at 0xFF",
     modeIndexedIndirectX,
     {0xA1, 0xFE},
     0x01,
     0,
     0,
     {{0xFF, 0x34}, {0x00, 0x12}, {0x100, 0x56}, {0x1234, 0xAB}},
     0xAB,
     {location::inMemory, 0x1234}},
    {"(zero page,X) index wraps in page zero",
     modeIndexedIndirectX,
     {0xA1, 0xF0},
     0x20,
     0,
     0,
     {{0x10, 0x00}, {0x11, 0x30}, {0x3000, 0xCD}},
     0xCD,
     {location::inMemory, 0x3000}},
    {"(zero page),Y",
     modeIndirectIndexedY,
     {0xB1, 0x86},
     0,
     0x10,
     0,
     {{0x86, 0x28}, {0x87, 0x40}, {0x4038, 0x99}},
     0x99,
     {location::inMemory, 0x4038}},
    {"(zero page),Y pointer wraps at 0xFF",
     modeIndirectIndexedY,
     {0xB1, 0xFF},
     0,
     0x01,
     0,
     {{0xFF, 0x34}, {0x00, 0x12}, {0x100, 0x56}, {0x1235, 0xEF}},
     0xEF,
     {location::inMemory, 0x1235}},
    {"(zero page),Y wraps at 65536",
     modeIndirectIndexedY,
     {0xB1, 0x40},
     0,
     0x10,
     0,
     {{0x40, 0xF8}, {0x41, 0xFF}, {0x0008, 0x21}},
     0x21,
     {location::inMemory, 0x0008}},
    {"accumulator",
     modeAccumulator,
     {0x0A},
     0x11,
     0x22,
     0x33,
     {},
     0x33,
     {location::inRegister, regA}},
    {"register X", modeRegisterX, {0xE8}, 0x11, 0x22, 0x33, {}, 0x11, {location::inRegister, regX}},
    {"register Y", modeRegisterY, {0xC8}, 0x11, 0x22, 0x33, {}, 0x22, {location::inRegister, regY}},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's text in place of a dump
// of the struct's bytes. It has to stay in the namespace of resolveRow to be found.
void PrintTo(const resolveRow& row, std::ostream* os) { *os << row.what; }

// Holds no state of its own; it exists to give TEST_P a parameter of the row type. Each row runs
// as a separate test with a fresh object.
class Resolve : public testing::TestWithParam<resolveRow> {};

// Resolves the operand, checks the value read, then writes through the returned setter and
// compares the whole state with one built by hand. A write to the wrong place therefore fails even
// if the right place was written too.
TEST_P(Resolve, ValueAndWriteBack) {
  const resolveRow& row = GetParam();
  const auto s = newState();
  s->registers.setX(row.x);
  s->registers.setY(row.y);
  s->registers.setA(row.a);
  for (const cell& c : row.cells) s->memory[c.address] = c.value;
  // Taken after the setup and before resolution. It serves twice: to show that resolving alone
  // writes nothing, and as the base of the expected state.
  const auto before = std::make_unique<state>(*s);

  auto [value, setValue] = resolveWithAddressMode(*s, row.line, row.mode);
  EXPECT_EQ(value, row.value);
  EXPECT_TRUE(sameState(*s, *before)) << "resolution changed the state";

  // The location is fixed at resolution: moving X and Y afterwards changes nothing.
  s->registers.setX(static_cast<std::uint8_t>(row.x + 1));
  // X and Y both move by one, so a setter that computed its address again from the current
  // registers would write one cell away in the indexed rows.
  s->registers.setY(static_cast<std::uint8_t>(row.y + 1));
  // No row reads 0x5A as its starting value, so a setter that does nothing cannot pass for one
  // that wrote.
  setValue(0x5A);
  // Built from the snapshot and not from *s, so that nothing the code under test did can leak into
  // the expectation.
  const auto expected = std::make_unique<state>(*before);
  expected->registers.setX(static_cast<std::uint8_t>(row.x + 1));
  expected->registers.setY(static_cast<std::uint8_t>(row.y + 1));
  // With `none` neither branch runs, and the expected state differs from the snapshot in X and Y
  // alone.
  if (row.where.kind == location::inMemory) {
    expected->memory[static_cast<std::uint16_t>(row.where.index)] = 0x5A;
  } else if (row.where.kind == location::inRegister) {
    // Must follow the changes to X and Y above. In the register X row the setter replaces the
    // moved value 0x12 with 0x5A, and the expected state has to be built in the same order.
    expected->registers.setRegister(row.where.index, 0x5A);
  }
  EXPECT_TRUE(sameState(*s, *expected));
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique. No index is appended here, so two rows must not differ in punctuation alone: "zero
// page,X" would clash with "(zero page,X)", as both become zeropageX.
INSTANTIATE_TEST_SUITE_P(Modes, Resolve, testing::ValuesIn(resolveRows),
                         [](const testing::TestParamInfo<resolveRow>& p) {
                           std::string name;
                           for (const char c : std::string_view(p.param.what)) {
                             // The cast matters because isalnum is undefined for negative values,
                             // which a plain char can hold.
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

// A plain TEST beside the parameterised suite: the instantiated one is named Modes/Resolve, so the
// two do not share a fixture. Lines too short for their mode must raise lineError, while a mode
// without an operand to resolve must be refused whatever the line holds.
TEST(Resolve, RejectsShortLinesAndUnknownModes) {
  const auto s = newState();
  const bytes one{0xAD};
  const bytes two{0xAD, 0x34};
  EXPECT_THROW((void)resolveWithAddressMode(*s, one, modeImmediate), lineError);
  EXPECT_THROW((void)resolveWithAddressMode(*s, two, modeAbsolute), lineError);
  // lineError derives from std::invalid_argument, so this expectation, like those in the loop
  // below, would accept a lineError as well. It fixes the base type and no more.
  EXPECT_THROW((void)resolveWithAddressMode(*s, two, modeNone), std::invalid_argument);
  for (const int noOperand : {modeImplied, modeRelative, modeIndirect, modeAbsoluteIndexedIndirect,
                              modeZeroPageRelative, 18, -2}) {
    EXPECT_THROW((void)resolveWithAddressMode(*s, two, noOperand), std::invalid_argument)
        << noOperand;
  }
  // The accumulator mode reads no operand byte, so a line of one byte is long enough. The value is
  // 0 because a new state's A is 0.
  EXPECT_EQ(resolveWithAddressMode(*s, one, modeAccumulator).value, 0);
  // The word follows the opcode with its low byte first: 0x34 then 0x12 make 0x1234.
  EXPECT_EQ(getWordInLine(bytes{0xAD, 0x34, 0x12}), 0x1234);
}

// ---------------------------------------------------------------------------
// The opcode table, written down again from the 6502's documentation.

struct slotRow {
  std::uint8_t code;
  const char* name;
  // Counts the opcode byte itself, so filled slots have 1 to 3. The tests below derive line
  // lengths from it.
  std::int64_t bytes;
  // The base count. The extra cycle of an indexed read that crosses a page is not included but
  // marked by the flag below.
  std::int64_t cycles;
  int mode;
  // False by default, so just the rows that end in plus1 set it. Branch rows leave it false.
  bool pageCrossingCycle = false;
};

// Short names keep several slots on one table line. Within this namespace `abs` is the addressing
// mode and hides the C library function of that name.
constexpr int imm = modeImmediate, zp = modeZeroPage, zpx = modeZeroPageX, zpy = modeZeroPageY,
              abs = modeAbsolute, abx = modeAbsoluteX, aby = modeAbsoluteY,
              izx = modeIndexedIndirectX, izy = modeIndirectIndexedY, acc = modeAccumulator,
              imp = modeImplied, rel = modeRelative, ind = modeIndirect;
// Indexed stores and read-modify-write rows do not carry it, because their count is fixed: STA
// absolute,X is listed with 5 cycles, while LDA absolute,X has 4 and this mark.
constexpr bool plus1 = true;  // an indexed read into another page costs a cycle

// clang-format off
constexpr slotRow documented[] = {
    {0x24, "BIT", 2, 3, zp}, {0x2C, "BIT", 3, 4, abs},

    {0x2A, "ROL", 1, 2, acc}, {0x26, "ROL", 2, 5, zp}, {0x36, "ROL", 2, 6, zpx},
    {0x2E, "ROL", 3, 6, abs}, {0x3E, "ROL", 3, 7, abx},
    {0x6A, "ROR", 1, 2, acc}, {0x66, "ROR", 2, 5, zp}, {0x76, "ROR", 2, 6, zpx},
    {0x6E, "ROR", 3, 6, abs}, {0x7E, "ROR", 3, 7, abx},
    {0x0A, "ASL", 1, 2, acc}, {0x06, "ASL", 2, 5, zp}, {0x16, "ASL", 2, 6, zpx},
    {0x0E, "ASL", 3, 6, abs}, {0x1E, "ASL", 3, 7, abx},
    {0x4A, "LSR", 1, 2, acc}, {0x46, "LSR", 2, 5, zp}, {0x56, "LSR", 2, 6, zpx},
    {0x4E, "LSR", 3, 6, abs}, {0x5E, "LSR", 3, 7, abx},

    {0x38, "SEC", 1, 2, imp}, {0xF8, "SED", 1, 2, imp}, {0x78, "SEI", 1, 2, imp},
    {0x18, "CLC", 1, 2, imp}, {0xD8, "CLD", 1, 2, imp}, {0x58, "CLI", 1, 2, imp},
    {0xB8, "CLV", 1, 2, imp},

    {0xE6, "INC", 2, 5, zp}, {0xF6, "INC", 2, 6, zpx}, {0xEE, "INC", 3, 6, abs},
    {0xFE, "INC", 3, 7, abx},
    {0xC6, "DEC", 2, 5, zp}, {0xD6, "DEC", 2, 6, zpx}, {0xCE, "DEC", 3, 6, abs},
    {0xDE, "DEC", 3, 7, abx},
    {0xE8, "INX", 1, 2, modeRegisterX}, {0xC8, "INY", 1, 2, modeRegisterY},
    {0xCA, "DEX", 1, 2, modeRegisterX}, {0x88, "DEY", 1, 2, modeRegisterY},

    {0xAA, "TAX", 1, 2, imp}, {0xA8, "TAY", 1, 2, imp}, {0x8A, "TXA", 1, 2, imp},
    {0x98, "TYA", 1, 2, imp}, {0x9A, "TXS", 1, 2, imp}, {0xBA, "TSX", 1, 2, imp},

    {0xA9, "LDA", 2, 2, imm}, {0xA5, "LDA", 2, 3, zp}, {0xB5, "LDA", 2, 4, zpx},
    {0xAD, "LDA", 3, 4, abs}, {0xBD, "LDA", 3, 4, abx, plus1}, {0xB9, "LDA", 3, 4, aby, plus1},
    {0xA1, "LDA", 2, 6, izx}, {0xB1, "LDA", 2, 5, izy, plus1},
    {0xA2, "LDX", 2, 2, imm}, {0xA6, "LDX", 2, 3, zp}, {0xB6, "LDX", 2, 4, zpy},
    {0xAE, "LDX", 3, 4, abs}, {0xBE, "LDX", 3, 4, aby, plus1},
    {0xA0, "LDY", 2, 2, imm}, {0xA4, "LDY", 2, 3, zp}, {0xB4, "LDY", 2, 4, zpx},
    {0xAC, "LDY", 3, 4, abs}, {0xBC, "LDY", 3, 4, abx, plus1},

    {0x85, "STA", 2, 3, zp}, {0x95, "STA", 2, 4, zpx}, {0x8D, "STA", 3, 4, abs},
    {0x9D, "STA", 3, 5, abx}, {0x99, "STA", 3, 5, aby}, {0x81, "STA", 2, 6, izx},
    {0x91, "STA", 2, 6, izy},
    {0x86, "STX", 2, 3, zp}, {0x96, "STX", 2, 4, zpy}, {0x8E, "STX", 3, 4, abs},
    {0x84, "STY", 2, 3, zp}, {0x94, "STY", 2, 4, zpx}, {0x8C, "STY", 3, 4, abs},

    {0x90, "BCC", 2, 2, rel}, {0xB0, "BCS", 2, 2, rel}, {0xD0, "BNE", 2, 2, rel},
    {0xF0, "BEQ", 2, 2, rel}, {0x10, "BPL", 2, 2, rel}, {0x30, "BMI", 2, 2, rel},
    {0x50, "BVC", 2, 2, rel}, {0x70, "BVS", 2, 2, rel},

    {0xEA, "NOP", 1, 2, imp},

    {0x69, "ADC", 2, 2, imm}, {0x65, "ADC", 2, 3, zp}, {0x75, "ADC", 2, 4, zpx},
    {0x6D, "ADC", 3, 4, abs}, {0x7D, "ADC", 3, 4, abx, plus1}, {0x79, "ADC", 3, 4, aby, plus1},
    {0x61, "ADC", 2, 6, izx}, {0x71, "ADC", 2, 5, izy, plus1},
    {0xE9, "SBC", 2, 2, imm}, {0xE5, "SBC", 2, 3, zp}, {0xF5, "SBC", 2, 4, zpx},
    {0xED, "SBC", 3, 4, abs}, {0xFD, "SBC", 3, 4, abx, plus1}, {0xF9, "SBC", 3, 4, aby, plus1},
    {0xE1, "SBC", 2, 6, izx}, {0xF1, "SBC", 2, 5, izy, plus1},
    {0x29, "AND", 2, 2, imm}, {0x25, "AND", 2, 3, zp}, {0x35, "AND", 2, 4, zpx},
    {0x2D, "AND", 3, 4, abs}, {0x3D, "AND", 3, 4, abx, plus1}, {0x39, "AND", 3, 4, aby, plus1},
    {0x21, "AND", 2, 6, izx}, {0x31, "AND", 2, 5, izy, plus1},
    {0x09, "ORA", 2, 2, imm}, {0x05, "ORA", 2, 3, zp}, {0x15, "ORA", 2, 4, zpx},
    {0x0D, "ORA", 3, 4, abs}, {0x1D, "ORA", 3, 4, abx, plus1}, {0x19, "ORA", 3, 4, aby, plus1},
    {0x01, "ORA", 2, 6, izx}, {0x11, "ORA", 2, 5, izy, plus1},
    {0x49, "EOR", 2, 2, imm}, {0x45, "EOR", 2, 3, zp}, {0x55, "EOR", 2, 4, zpx},
    {0x4D, "EOR", 3, 4, abs}, {0x5D, "EOR", 3, 4, abx, plus1}, {0x59, "EOR", 3, 4, aby, plus1},
    {0x41, "EOR", 2, 6, izx}, {0x51, "EOR", 2, 5, izy, plus1},
    {0xC9, "CMP", 2, 2, imm}, {0xC5, "CMP", 2, 3, zp}, {0xD5, "CMP", 2, 4, zpx},
    {0xCD, "CMP", 3, 4, abs}, {0xDD, "CMP", 3, 4, abx, plus1}, {0xD9, "CMP", 3, 4, aby, plus1},
    {0xC1, "CMP", 2, 6, izx}, {0xD1, "CMP", 2, 5, izy, plus1},
    {0xE0, "CPX", 2, 2, imm}, {0xE4, "CPX", 2, 3, zp}, {0xEC, "CPX", 3, 4, abs},
    {0xC0, "CPY", 2, 2, imm}, {0xC4, "CPY", 2, 3, zp}, {0xCC, "CPY", 3, 4, abs},

    {0x4C, "JMP", 3, 3, abs}, {0x6C, "JMP", 3, 5, ind}, {0x20, "JSR", 3, 6, abs},
    {0x60, "RTS", 1, 6, imp}, {0x00, "BRK", 1, 7, imp}, {0x40, "RTI", 1, 6, imp},

    {0x48, "PHA", 1, 3, imp}, {0x08, "PHP", 1, 3, imp}, {0x68, "PLA", 1, 4, imp},
    {0x28, "PLP", 1, 4, imp},
};
// clang-format on

std::optional<slotRow> documentedSlot(int code) {
  // A linear search is enough for a table this small. The first match wins, so a code entered
  // twice would hide its second row; the count of filled slots in the test below would then fall
  // short.
  for (const slotRow& row : documented) {
    if (row.code == code) return row;
  }
  return std::nullopt;
}

// Walks all 256 codes, not just the listed rows, so an instruction present in the table but absent
// from the list fails too.
TEST(OpcodeTable, EverySlotMatchesTheDocumentation) {
  static_assert(std::size(documented) == 151);
  int filled = 0;
  int crossing = 0;
  for (int code = 0; code < 256; ++code) {
    const opcode& op = opcodeAt(static_cast<std::uint8_t>(code));
    SCOPED_TRACE(fmt::format("opcode {:#04x}", code));
    // An empty optional means that the list has no such instruction, and the slot must then be
    // entirely blank.
    if (const auto row = documentedSlot(code)) {
      ++filled;
      crossing += row->pageCrossingCycle ? 1 : 0;
      EXPECT_EQ(op.name, row->name);
      EXPECT_EQ(op.bytes, row->bytes);
      EXPECT_EQ(op.cycles, row->cycles);
      EXPECT_NE(op.action, nullptr);
      EXPECT_EQ(op.addressMode, row->mode);
      EXPECT_EQ(op.pageCrossingCycle, row->pageCrossingCycle);
      // The 6502 encodes a branch's condition as xxy10000: xx the flag, y the value.
      if (row->mode == rel) {
        // Indexed by the top two bits of the code. BNE is 0xD0: 0xD0 >> 6 = 3 selects Z, and bit 5
        // is clear, so it branches when Z is clear. BEQ, 0xF0, selects the same flag with bit 5
        // set.
        constexpr std::uint8_t flags[] = {flagN, flagV, flagC, flagZ};
        EXPECT_EQ(op.branchFlag, flags[code >> 6]);
        EXPECT_EQ(op.branchIfSet, (code & 0x20) != 0);
      } else {
        // Slots that are not branches must leave the flag mask at zero.
        EXPECT_EQ(op.branchFlag, 0);
      }
    } else {
      EXPECT_EQ(op.name, "");
      // A length of zero is the mark of an unfilled slot, which the disassembler's tests rely on
      // as well.
      EXPECT_EQ(op.bytes, 0);
      EXPECT_EQ(op.cycles, 0);
      EXPECT_EQ(op.action, nullptr);
      EXPECT_EQ(op.addressMode, modeNone);
    }
  }
  // Together with the static_assert this shows that no code is listed twice: a duplicate would
  // keep the array at 151 rows but be counted once here.
  EXPECT_EQ(filled, 151);
  // LDA contributes 3, LDX and LDY one each, and ADC, SBC, AND, ORA, EOR and CMP 3 each: 3 + 2 +
  // 18 = 23.
  EXPECT_EQ(crossing, 23);
}

// The table is constant data: a static initialiser elsewhere may already execute lines.
const std::uint8_t loadedAtStartUp = [] {
  // Runs during dynamic initialisation, before main and before any test. It loads 0x5A into A with
  // an immediate LDA and keeps the result for the test below.
  state s{};
  executeLine(s, bytes{0xA9, 0x5A});
  return s.registers.getA();
}();

// C++ does not fix the order of dynamic initialisation between translation units. A table filled
// at run time might still be empty when the lambda above runs, so the opcode table has to be
// initialised at compile time.
TEST(OpcodeTable, IsReadyForStaticInitialisers) { EXPECT_EQ(loadedAtStartUp, 0x5A); }

// Which memory cells a line may change, and whether it may move PC or P's bits 4 and 5.
struct effects {
  // An upper bound, not an exact count, since a write may store the value a cell already held.
  int cells = 0;             // at most this many memory cells
  bool onlyPageOne = false;  // and only on the stack page
  bool movesPC = false;
  bool setsBits4And5 = false;
};

// The braces fill the fields in order: cells, onlyPageOne, movesPC, setsBits4And5. JSR pushes two
// bytes of PC, and BRK pushes those and P, hence 2 and 3. Reordering the fields of effects would
// silently change the meaning of every row here.
effects allowedEffects(const slotRow& row) {
  const std::string_view name = row.name;
  if (name == "JSR") return {2, true, true};
  if (name == "BRK") return {3, true, true};
  if (name == "RTS") return {0, false, true};
  // Pulling reads the stack without writing it, so no cell may change, but both PC and P are
  // replaced.
  if (name == "RTI") return {0, false, true, true};
  if (name == "JMP" || row.mode == rel) return {0, false, true};
  if (name == "PHA" || name == "PHP") return {1, true};
  if (name == "PLP") return {0, false, false, true};
  // Covers stores and read-modify-write instructions, which may touch one cell anywhere. Loads and
  // register instructions fall here too, so this test alone does not show that they leave memory
  // untouched.
  return {1};
}

// Properties every accepted line keeps, on random states: PC moves only for
// control flow, few memory cells change (stack pushes only in page one), P's
// bits 4 and 5 change only through PLP and RTI, and a line of exactly the
// slot's length is read in full and no further.
TEST(OpcodeTable, EveryFilledSlotKeepsTheCoresInvariants) {
  std::mt19937 rng(6502);
  // Draws int and narrows later, because the standard does not allow an 8-bit type as the
  // parameter of this distribution.
  std::uniform_int_distribution<int> byte(0, 255);
  for (const slotRow& row : documented) {
    SCOPED_TRACE(fmt::format("opcode {:#04x} {}", row.code, row.name));
    const effects allowed = allowedEffects(row);
    // Memory is randomised once per slot. The twenty rounds below redraw the registers and
    // operands alone, and each ends by restoring the state from the snapshot, so changes do not
    // build up from round to round.
    const auto s = randomState(rng);
    const auto before = std::make_unique<state>(*s);
    for (int round = 0; round < 20; ++round) {
      for (std::uint8_t& r : s->registers.data) r = static_cast<std::uint8_t>(byte(rng));
      *before = *s;
      // The opcode is followed by random operand bytes up to the slot's exact length. With
      // `execute` copying the line into a buffer of that size, a handler that reads further is
      // caught under the sanitizers.
      bytes line{row.code};
      while (std::ssize(line) < row.bytes) line.push_back(static_cast<std::uint8_t>(byte(rng)));
      execute(*s, line);

      const registers& r = s->registers;
      // Executing a line does not advance PC past it; that is the caller's task. An instruction
      // without control flow must therefore leave PC exactly as it was.
      if (!allowed.movesPC) {
        ASSERT_EQ(r.getPC(), before->registers.getPC());
      }
      if (!allowed.setsBits4And5) {
        // 0x30 masks bits 4 and 5 together. PHP is held to this too: it adds the bits to the byte
        // it pushes and not to P.
        ASSERT_EQ(r.getP() & 0x30, before->registers.getP() & 0x30);
      }
      const std::vector<std::size_t> changed = changedCells(s->memory, before->memory);
      // Compared with <= because a random store can hit a cell that already holds the same value
      // and then shows no change.
      ASSERT_LE(std::ssize(changed), allowed.cells);
      for (const std::size_t a : changed) {
        if (allowed.onlyPageOne) {
          // Page one is 0x0100 to 0x01FF: 0x01FF >> 8 is 1, while 0x0200 >> 8 is 2.
          ASSERT_EQ(a >> 8, 1U) << fmt::format("cell {:#06x}", a);
        }
      }
      *s = *before;
    }
  }
}

// ---------------------------------------------------------------------------
// Behaviours, as whole-state changes

struct cpu {
  // Everything defaults to zero, so rows name the registers that matter to them. Designated
  // initialisers must follow the declaration order: a, x, y, p, sp, pc.
  std::uint8_t a = 0, x = 0, y = 0, p = 0, sp = 0;
  std::uint16_t pc = 0;
};

// Writes every register, including those a row left out. An omitted register in `after` therefore
// means zero, not unchanged: "DEX to zero" states that X ends at 0 by not naming it.
void load(registers& r, const cpu& c) {
  r.setA(c.a);
  r.setX(c.x);
  r.setY(c.y);
  r.setP(c.p);
  r.setSP(c.sp);
  r.setPC(c.pc);
}

// A complete before and after picture of one line. Registers that must survive have to be repeated
// in `after`, whereas cells that must survive are not repeated in `cellsAfter`.
struct behaviourRow {
  const char* what;
  bytes line;
  cpu before;
  std::vector<cell> cellsBefore;
  cpu after;
  std::vector<cell> cellsAfter;  // the cells that change
};

void PrintTo(const behaviourRow& row, std::ostream* os) { *os << row.what; }

// Short names let a row spell P as a mask, such as N | C. They have to be constants: the | yields
// an int, and brace initialisation of the 8-bit field accepts that only if the compiler can see
// that the value fits.
constexpr std::uint8_t N = flagN, V = flagV, B = flagB, D = flagD, I = flagI, Z = flagZ, C = flagC;
// Leaves out N and Z, the two flags a load does set. The 0x20 adds bit 5, which has no name here.
constexpr std::uint8_t others = V | B | D | I | C | 0x20;  // what loads must never touch

// Some rows worked through: "BNE wraps backwards" adds 0x80, which is -128, to 0x0005 and gets
// 0xFF85. "ADC decimal with carry" adds 58 + 46 + 1 = 105, leaving 05 and a carry. Its low digits
// make 15, so 5 and a carry; the high digits then give 0xA5 before adjustment, which sets N and V.
// The binary sum 0x9F is not zero, so Z stays clear. "JSR wraps the stack" pushes 0x1FFF: 0x1F
// goes to 0x0100, SP turns from 0x00 to 0xFF, and 0xFF goes to 0x01FF.
const behaviourRow behaviours[] = {
    // Loads set Z and N and leave every other flag.
    {"LDA #0 sets Z", {0xA9, 0x00}, {.p = N | others}, {}, {.p = Z | others}, {}},
    {"LDA #F0 sets N", {0xA9, 0xF0}, {.p = Z}, {}, {.a = 0xF0, .p = N}, {}},
    {"LDX zp,Y wraps", {0xB6, 0xF0}, {.y = 0x20}, {{0x10, 0x7F}}, {.x = 0x7F, .y = 0x20}, {}},
    {"LDY abs,X", {0xBC, 0x00, 0x30}, {.x = 5}, {{0x3005, 0x80}}, {.x = 5, .y = 0x80, .p = N}, {}},
    {"LDA line longer than its slot", {0xA9, 0x42, 0xFF}, {}, {}, {.a = 0x42}, {}},
    // Stores change no flag, whatever they store.
    {"STA zp", {0x85, 0x50}, {.a = 0x00, .p = N}, {}, {.a = 0x00, .p = N}, {{0x50, 0x00}}},
    {"STA abs,X",
     {0x9D, 0x08, 0x10},
     {.a = 0x10, .x = 0x40},
     {},
     {.a = 0x10, .x = 0x40},
     {{0x1048, 0x10}}},
    {"STA (zp),Y",
     {0x91, 0x86},
     {.a = 0x99, .y = 0x10},
     {{0x86, 0x28}, {0x87, 0x40}},
     {.a = 0x99, .y = 0x10},
     {{0x4038, 0x99}}},
    {"STX zp,Y", {0x96, 0x10}, {.x = 0xAB, .y = 0xF5}, {}, {.x = 0xAB, .y = 0xF5}, {{0x05, 0xAB}}},
    {"STY zp,X",
     {0x94, 0x10},
     {.x = 0x01, .y = 0xCD, .p = Z},
     {},
     {.x = 0x01, .y = 0xCD, .p = Z},
     {{0x11, 0xCD}}},
    // Transfers: Z and N from the value moved, except TXS.
    {"TAX", {0xAA}, {.a = 0xB0, .p = Z | C}, {}, {.a = 0xB0, .x = 0xB0, .p = N | C}, {}},
    {"TAY of zero", {0xA8}, {.y = 0x12, .p = N}, {}, {.p = Z}, {}},
    {"TXA", {0x8A}, {.x = 0x7F, .p = N | Z}, {}, {.a = 0x7F, .x = 0x7F}, {}},
    {"TYA", {0x98}, {.y = 0xFF}, {}, {.a = 0xFF, .y = 0xFF, .p = N}, {}},
    {"TXS changes no flag", {0x9A}, {.x = 0x00, .p = N, .sp = 0xFF}, {}, {.p = N}, {}},
    {"TSX sets Z", {0xBA}, {.x = 0x55, .sp = 0x00}, {}, {.p = Z}, {}},
    // Increments and decrements wrap, set Z and N, and never touch the carry.
    {"INX", {0xE8}, {.x = 0x7E}, {}, {.x = 0x7F}, {}},
    {"INX wraps to zero", {0xE8}, {.x = 0xFF, .p = N | C}, {}, {.p = Z | C}, {}},
    {"DEY", {0x88}, {.y = 0xFC}, {}, {.y = 0xFB, .p = N}, {}},
    {"INY", {0xC8}, {.y = 0x7F, .p = C}, {}, {.y = 0x80, .p = N | C}, {}},
    {"DEX to zero", {0xCA}, {.x = 0x01}, {}, {.p = Z}, {}},
    {"INC zp touches only its cell",
     {0xE6, 0x10},
     {.a = 0x33, .p = C},
     {{0x10, 0xFF}},
     {.a = 0x33, .p = Z | C},
     {{0x10, 0x00}}},
    {"DEC zp of zero", {0xC6, 0x10}, {}, {}, {.p = N}, {{0x10, 0xFF}}},
    {"INC abs,X", {0xFE, 0xFF, 0x20}, {.x = 0x01}, {{0x2100, 0x41}}, {.x = 0x01}, {{0x2100, 0x42}}},
    {"DEC zp,X",
     {0xD6, 0xFF},
     {.x = 0x02, .p = V},
     {{0x01, 0x81}},
     {.x = 0x02, .p = N | V},
     {{0x01, 0x80}}},
    // Shifts: the carry takes the bit shifted out; only rotates shift the old carry in.
    {"ROL A, carry clear", {0x2A}, {.a = 0xF0}, {}, {.a = 0xE0, .p = N | C}, {}},
    {"ROL A, carry set", {0x2A}, {.a = 0x40, .p = C}, {}, {.a = 0x81, .p = N}, {}},
    {"ROR A, carry set", {0x6A}, {.a = 0x0F, .p = C}, {}, {.a = 0x87, .p = N | C}, {}},
    {"ROR A to zero", {0x6A}, {.a = 0x01}, {}, {.p = Z | C}, {}},
    {"ASL A ignores the carry", {0x0A}, {.a = 0x81, .p = C}, {}, {.a = 0x02, .p = C}, {}},
    {"LSR A ignores the carry", {0x4A}, {.a = 0x02, .p = C}, {}, {.a = 0x01}, {}},
    {"LSR of 1", {0x4A}, {.a = 0x01, .p = N}, {}, {.p = Z | C}, {}},
    {"shifts keep V D I B",
     {0x0A},
     {.a = 0x01, .p = V | D | I | B},
     {},
     {.a = 0x02, .p = V | D | I | B},
     {}},
    {"ASL zp", {0x06, 0x80}, {.a = 0x11}, {{0x80, 0xC0}}, {.a = 0x11, .p = N | C}, {{0x80, 0x80}}},
    {"ROL zp,X", {0x36, 0x80}, {.x = 0x81, .p = C}, {{0x01, 0x00}}, {.x = 0x81}, {{0x01, 0x01}}},
    {"ROR abs,X",
     {0x7E, 0x00, 0x12},
     {.x = 0x34, .p = C},
     {{0x1234, 0x02}},
     {.x = 0x34, .p = N},
     {{0x1234, 0x81}}},
    {"LSR abs", {0x4E, 0x00, 0x12}, {.p = N}, {{0x1200, 0xFF}}, {.p = C}, {{0x1200, 0x7F}}},
    // Flag set and clear touch their flag only.
    {"SEC", {0x38}, {.p = N}, {}, {.p = N | C}, {}},
    {"CLC", {0x18}, {.p = 0xFF}, {}, {.p = 0xFE}, {}},
    {"SED", {0xF8}, {}, {}, {.p = D}, {}},
    {"CLD", {0xD8}, {.p = D}, {}, {}, {}},
    {"SEI", {0x78}, {.p = C}, {}, {.p = I | C}, {}},
    {"CLI", {0x58}, {.p = 0xFF}, {}, {.p = 0xFB}, {}},
    {"CLV", {0xB8}, {.p = 0xFF}, {}, {.p = 0xBF}, {}},
    // Branches: taken, not taken, forwards, backwards and across the wrap.
    {"BVC not taken", {0x50, 0x20}, {.p = V, .pc = 0xC600}, {}, {.p = V, .pc = 0xC600}, {}},
    {"BVS taken", {0x70, 0x20}, {.p = V, .pc = 0xC600}, {}, {.p = V, .pc = 0xC620}, {}},
    {"BCC backwards", {0x90, 0xA0}, {.pc = 0xD600}, {}, {.pc = 0xD5A0}, {}},
    {"BCS not taken", {0xB0, 0x10}, {.pc = 0x1000}, {}, {.pc = 0x1000}, {}},
    {"BCS taken", {0xB0, 0x7F}, {.p = C, .pc = 0x1000}, {}, {.p = C, .pc = 0x107F}, {}},
    {"BEQ wraps forwards", {0xF0, 0x20}, {.p = Z, .pc = 0xFFF0}, {}, {.p = Z, .pc = 0x0010}, {}},
    {"BEQ not taken", {0xF0, 0x20}, {.p = N, .pc = 0xFFF0}, {}, {.p = N, .pc = 0xFFF0}, {}},
    {"BNE wraps backwards", {0xD0, 0x80}, {.pc = 0x0005}, {}, {.pc = 0xFF85}, {}},
    {"BNE not taken", {0xD0, 0x80}, {.p = Z, .pc = 0x0005}, {}, {.p = Z, .pc = 0x0005}, {}},
    {"BPL taken", {0x10, 0xFE}, {.pc = 0x0300}, {}, {.pc = 0x02FE}, {}},
    {"BPL not taken", {0x10, 0xFE}, {.p = N, .pc = 0x0300}, {}, {.p = N, .pc = 0x0300}, {}},
    {"BMI taken", {0x30, 0x01}, {.p = N, .pc = 0x0300}, {}, {.p = N, .pc = 0x0301}, {}},
    {"BMI not taken", {0x30, 0x01}, {.pc = 0x0300}, {}, {.pc = 0x0300}, {}},
    {"BVC taken", {0x50, 0x00}, {.pc = 0x4000}, {}, {.pc = 0x4000}, {}},
    {"BVS not taken", {0x70, 0x20}, {.pc = 0x4000}, {}, {.pc = 0x4000}, {}},
    {"BCC not taken", {0x90, 0xA0}, {.p = C, .pc = 0xD600}, {}, {.p = C, .pc = 0xD600}, {}},
    // BIT: Z from the AND, N and V from the operand alone.
    {"BIT zp", {0x24, 0x40}, {.a = 0x40}, {{0x40, 0xF0}}, {.a = 0x40, .p = N | V}, {}},
    {"BIT sets Z, clears N and V",
     {0x24, 0x40},
     {.a = 0x0F, .p = N | V},
     {{0x40, 0x30}},
     {.a = 0x0F, .p = Z},
     {}},
    {"BIT takes N and V even with Z",
     {0x2C, 0x00, 0x20},
     {.p = C | D | I | B},
     {{0x2000, 0xC0}},
     {.p = N | V | Z | C | D | I | B},
     {}},
    {"NOP",
     {0xEA},
     {.a = 1, .x = 2, .y = 3, .p = 0xFF, .sp = 4, .pc = 0x1234},
     {{0x00, 0xEA}},
     {.a = 1, .x = 2, .y = 3, .p = 0xFF, .sp = 4, .pc = 0x1234},
     {}},
    // ADC and SBC in binary: carry in and out, V on both signs (the sweeps in
    // arithmetic_gtest.cpp cover every input; these show the modes and the other flags).
    {"ADC carry in keeps I and B",
     {0x69, 0x20},
     {.a = 0x10, .p = C | I | B},
     {},
     {.a = 0x31, .p = I | B},
     {}},
    {"ADC carry out to zero", {0x69, 0x01}, {.a = 0xFF}, {}, {.p = Z | C}, {}},
    {"ADC V from two positives",
     {0x65, 0x10},
     {.a = 0x50},
     {{0x10, 0x50}},
     {.a = 0xA0, .p = N | V},
     {}},
    {"ADC V from two negatives", {0x69, 0x90}, {.a = 0x90}, {}, {.a = 0x20, .p = V | C}, {}},
    {"ADC (zp),Y",
     {0x71, 0x86},
     {.a = 0x01, .y = 0x10},
     {{0x86, 0x28}, {0x87, 0x40}, {0x4038, 0x7F}},
     {.a = 0x80, .y = 0x10, .p = N | V},
     {}},
    {"SBC without borrow", {0xE9, 0x20}, {.a = 0x50, .p = C}, {}, {.a = 0x30, .p = C}, {}},
    {"SBC borrow in", {0xE9, 0x20}, {.a = 0x50}, {}, {.a = 0x2F, .p = C}, {}},
    {"SBC borrow out", {0xE9, 0x30}, {.a = 0x20, .p = C}, {}, {.a = 0xF0, .p = N}, {}},
    {"SBC V positive minus negative",
     {0xE9, 0xB0},
     {.a = 0x50, .p = C},
     {},
     {.a = 0xA0, .p = N | V},
     {}},
    {"SBC V negative minus positive",
     {0xFD, 0x00, 0x30},
     {.a = 0xD0, .x = 0x01, .p = C},
     {{0x3001, 0x70}},
     {.a = 0x60, .x = 0x01, .p = V | C},
     {}},
    {"SBC to zero", {0xE9, 0x42}, {.a = 0x42, .p = N | C}, {}, {.p = Z | C}, {}},
    // Decimal mode: N and V from the sum before its high digit is adjusted, Z from
    // the binary sum; SBC takes every flag from the binary subtraction.
    {"ADC decimal with carry",
     {0x69, 0x46},
     {.a = 0x58, .p = D | C},
     {},
     {.a = 0x05, .p = D | N | V | C},
     {}},
    {"ADC decimal 99 + 1 leaves Z clear",
     {0x69, 0x01},
     {.a = 0x99, .p = D},
     {},
     {.a = 0x00, .p = D | N | C},
     {}},
    {"ADC decimal invalid low digit",
     {0x69, 0x01},
     {.a = 0x0F, .p = D},
     {},
     {.a = 0x16, .p = D},
     {}},
    {"ADC decimal invalid digits",
     {0x69, 0xFF},
     {.a = 0xFF, .p = D | C},
     {},
     {.a = 0x55, .p = D | N | C},
     {}},
    {"ADC decimal Z from the binary sum",
     {0x69, 0xB0},
     {.a = 0x50, .p = D},
     {},
     {.a = 0x60, .p = D | Z | C},
     {}},
    {"SBC decimal 0 - 1 borrows",
     {0xE9, 0x01},
     {.a = 0x00, .p = D | C},
     {},
     {.a = 0x99, .p = D | N},
     {}},
    {"SBC decimal", {0xE9, 0x12}, {.a = 0x46, .p = D | C}, {}, {.a = 0x34, .p = D | C}, {}},
    {"SBC decimal invalid low digit",
     {0xE9, 0x0F},
     {.a = 0x20, .p = D | C},
     {},
     {.a = 0x1B, .p = D | C},
     {}},
    // Logic: the result in A, Z and N from it.
    {"AND", {0x29, 0x0F}, {.a = 0xF3, .p = N | C}, {}, {.a = 0x03, .p = C}, {}},
    {"AND to zero", {0x25, 0x10}, {.a = 0xF0}, {{0x10, 0x0F}}, {.p = Z}, {}},
    {"ORA sets N", {0x09, 0x80}, {.a = 0x01, .p = Z | V}, {}, {.a = 0x81, .p = N | V}, {}},
    {"EOR to zero", {0x49, 0xA5}, {.a = 0xA5, .p = N}, {}, {.p = Z}, {}},
    {"EOR (zp,X)",
     {0x41, 0x20},
     {.a = 0x0F, .x = 0x04},
     {{0x24, 0x74}, {0x25, 0x20}, {0x2074, 0xFF}},
     {.a = 0xF0, .x = 0x04, .p = N},
     {}},
    // Compares: C, Z and N from register - operand, nothing else.
    {"CMP equal", {0xC9, 0x40}, {.a = 0x40, .p = N}, {}, {.a = 0x40, .p = Z | C}, {}},
    {"CMP less", {0xC9, 0x41}, {.a = 0x40, .p = Z | C}, {}, {.a = 0x40, .p = N}, {}},
    {"CMP greater", {0xC9, 0x3F}, {.a = 0x40}, {}, {.a = 0x40, .p = C}, {}},
    {"CMP less, N from the difference", {0xC9, 0xFF}, {.a = 0x01, .p = N}, {}, {.a = 0x01}, {}},
    {"CMP stays binary, keeps V D I",
     {0xC5, 0x10},
     {.a = 0x99, .p = V | D | I},
     {{0x10, 0x01}},
     {.a = 0x99, .p = N | V | D | I | C},
     {}},
    {"CPX greater with N", {0xE0, 0x10}, {.x = 0xF0}, {}, {.x = 0xF0, .p = N | C}, {}},
    {"CPX less", {0xE4, 0x20}, {.p = C}, {{0x20, 0x01}}, {.p = N}, {}},
    {"CPY equal", {0xCC, 0x00, 0x30}, {.y = 0x7F}, {{0x3000, 0x7F}}, {.y = 0x7F, .p = Z | C}, {}},
    // Jumps and subroutines; PC holds the address after the line.
    {"JMP abs", {0x4C, 0x00, 0xC0}, {.pc = 0x0603}, {}, {.pc = 0xC000}, {}},
    {"JMP (ind)",
     {0x6C, 0x00, 0x20},
     {.pc = 0x0603},
     {{0x2000, 0x34}, {0x2001, 0x12}},
     {.pc = 0x1234},
     {}},
    {"JMP (ind) stays in the pointer's page",
     {0x6C, 0xFF, 0x10},
     {.pc = 0x0603},
     {{0x10FF, 0x34}, {0x1000, 0x12}, {0x1100, 0x56}},
     {.pc = 0x1234},
     {}},
    {"JSR pushes its last byte's address",
     {0x20, 0x00, 0xC0},
     {.sp = 0xFF, .pc = 0x0603},
     {},
     {.sp = 0xFD, .pc = 0xC000},
     {{0x1FF, 0x06}, {0x1FE, 0x02}}},
    {"JSR wraps the stack",
     {0x20, 0x34, 0x12},
     {.p = N, .sp = 0x00, .pc = 0x2000},
     {},
     {.p = N, .sp = 0xFE, .pc = 0x1234},
     {{0x100, 0x1F}, {0x1FF, 0xFF}}},
    {"RTS adds one",
     {0x60},
     {.sp = 0xFD, .pc = 0xC001},
     {{0x1FE, 0x02}, {0x1FF, 0x06}},
     {.sp = 0xFF, .pc = 0x0603},
     {}},
    {"RTS wraps the stack",
     {0x60},
     {.sp = 0xFF},
     {{0x100, 0xFF}, {0x101, 0x1F}},
     {.sp = 0x01, .pc = 0x2000},
     {}},
    // BRK and RTI: B and bit 5 exist only in the pushed byte.
    {"BRK pushes PC + 1 and P with B and bit 5, keeps D",
     {0x00},
     {.p = N | D, .sp = 0xFF, .pc = 0x0601},
     {{0xFFFE, 0x00}, {0xFFFF, 0xE0}},
     {.p = N | D | I, .sp = 0xFC, .pc = 0xE000},
     {{0x1FF, 0x06}, {0x1FE, 0x02}, {0x1FD, N | B | 0x20 | D}}},
    {"BRK wraps the stack",
     {0x00},
     {.p = 0x20 | C, .sp = 0x01, .pc = 0xFFFF},
     {{0xFFFE, 0x34}, {0xFFFF, 0x12}},
     {.p = 0x20 | I | C, .sp = 0xFE, .pc = 0x1234},
     {{0x101, 0x00}, {0x100, 0x00}, {0x1FF, B | 0x20 | C}}},
    {"RTI drops B and sets bit 5",
     {0x40},
     {.sp = 0xFC, .pc = 0xE001},
     {{0x1FD, 0xFF}, {0x1FE, 0x02}, {0x1FF, 0x06}},
     {.p = 0xEF, .sp = 0xFF, .pc = 0x0602},
     {}},
    {"RTI of a clear P",
     {0x40},
     {.p = 0xFF, .sp = 0xFC},
     {{0x1FD, 0x00}, {0x1FE, 0x00}, {0x1FF, 0x80}},
     {.p = 0x20, .sp = 0xFF, .pc = 0x8000},
     {}},
    // The stack: pushes at 0x0100 + SP, then SP - 1; pulls the other way round.
    {"PHA", {0x48}, {.a = 0x42, .sp = 0xFF}, {}, {.a = 0x42, .sp = 0xFE}, {{0x1FF, 0x42}}},
    {"PHA wraps at SP 00",
     {0x48},
     {.a = 0x42, .p = Z, .sp = 0x00},
     {},
     {.a = 0x42, .p = Z, .sp = 0xFF},
     {{0x100, 0x42}}},
    {"PHP pushes B and bit 5, leaves P",
     {0x08},
     {.p = N | C, .sp = 0xFF},
     {},
     {.p = N | C, .sp = 0xFE},
     {{0x1FF, N | B | 0x20 | C}}},
    {"PLA sets N",
     {0x68},
     {.p = Z, .sp = 0xFE},
     {{0x1FF, 0x80}},
     {.a = 0x80, .p = N, .sp = 0xFF},
     {}},
    {"PLA wraps at SP FF, sets Z",
     {0x68},
     {.a = 0x11, .sp = 0xFF},
     {{0x100, 0x00}},
     {.p = Z, .sp = 0x00},
     {}},
    {"PLP drops B, sets bit 5", {0x28}, {.sp = 0xFE}, {{0x1FF, 0xFF}}, {.p = 0xEF, .sp = 0xFF}, {}},
    {"PLP of zero", {0x28}, {.p = 0xFF, .sp = 0xFE}, {{0x1FF, 0x00}}, {.p = 0x20, .sp = 0xFF}, {}},
};

class Behaviour : public testing::TestWithParam<behaviourRow> {};

// Applies the row to a zero state and compares all registers and all of memory, so a side effect
// the row does not list fails as surely as a wrong result.
TEST_P(Behaviour, ChangesExactlyWhatItShould) {
  const behaviourRow& row = GetParam();
  const auto s = newState();
  load(s->registers, row.before);
  for (const cell& c : row.cellsBefore) s->memory[c.address] = c.value;
  // Copied once `cellsBefore` is in place, so those cells carry over and `cellsAfter` has to name
  // just the ones with a new value.
  const auto expected = std::make_unique<state>(*s);
  load(expected->registers, row.after);
  for (const cell& c : row.cellsAfter) expected->memory[c.address] = c.value;

  execute(*s, row.line);
  EXPECT_TRUE(sameState(*s, *expected));
}

// The row's index is appended, so rows may share the same letters and digits without clashing.
// Inserting a row renumbers the tests after it, which matters to anyone filtering by full name.
INSTANTIATE_TEST_SUITE_P(Families, Behaviour, testing::ValuesIn(behaviours),
                         [](const testing::TestParamInfo<behaviourRow>& p) {
                           std::string name;
                           for (const char c : std::string_view(p.param.what)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name + std::to_string(p.index);
                         });

// Complements the single NOP row of the table with ten random states. The fixed seed repeats the
// same states on each run, and the loop stops at the first difference.
TEST(Behaviour, NopLeavesAnyStateUnchanged) {
  std::mt19937 rng(1);
  for (int round = 0; round < 10; ++round) {
    const auto s = randomState(rng);
    const auto before = std::make_unique<state>(*s);
    execute(*s, {0xEA});
    ASSERT_TRUE(sameState(*s, *before));
  }
}

// Round trips as a fetching processor makes them: PC is set past each line
// before it executes, so the returns land on the instruction after the call.
TEST(ControlFlow, SubroutineInterruptAndStackRoundTrips) {
  const auto s = newState();
  registers& r = s->registers;
  // Plays the part of the fetch: PC becomes the address plus the line's length, then the line
  // runs. For JSR at 0x0600 that is 0x0603, from which the core derives the 0x0602 it pushes.
  const auto at = [&](std::uint16_t address, const bytes& line) {
    r.setPC(static_cast<std::uint16_t>(address + line.size()));
    execute(*s, line);
  };
  // The two pushes of JSR land on 0x0101 and 0x0100, after which SP wraps to 0xFF and the later
  // pushes continue from 0x01FF downwards.
  r.setSP(0x01);  // the calls below wrap the stack through 0x0100
  // Bit 5 is left clear on purpose for the checks below: it turns up in P only once RTI has pulled
  // the pushed byte.
  r.setP(flagC | flagD);
  // The vector BRK jumps through, low byte first: 0x00 and 0xE0 give 0xE000.
  s->memory[0xFFFE] = 0x00;
  s->memory[0xFFFF] = 0xE0;

  at(0x0600, {0x20, 0x00, 0xC0});  // JSR $C000
  EXPECT_EQ(r.getPC(), 0xC000);
  at(0xC000, {0x08});  // PHP
  at(0xC001, {0x00});  // BRK, then its padding byte at $C002
  EXPECT_EQ(r.getPC(), 0xE000);
  // From 0xFF after JSR, PHP takes one byte and BRK three: 0xFF - 4 = 0xFB.
  EXPECT_EQ(r.getSP(), 0xFB);
  EXPECT_EQ(r.getP(), flagC | flagD | flagI);
  at(0xE000, {0x40});  // RTI
  // BRK ran with PC at 0xC002 and pushed one more, 0xC003. RTI returns to precisely that address,
  // without the extra one that RTS adds.
  EXPECT_EQ(r.getPC(), 0xC003);
  EXPECT_EQ(r.getP(), flagC | flagD | 0x20);
  // Clears the carry so that the PLP that follows has something to restore; without this step its
  // check would pass even if PLP did nothing.
  at(0xC003, {0x18});  // CLC
  at(0xC004, {0x28});  // PLP
  EXPECT_EQ(r.getP(), flagC | flagD | 0x20);
  at(0xC005, {0x60});  // RTS
  // RTS pulls 0x0602 from 0x0100 and 0x0101 and adds one, reaching the instruction after the
  // three-byte JSR.
  EXPECT_EQ(r.getPC(), 0x0603);
  // Equal to the starting value, so every push was matched by a pull, across the wrap in both
  // directions.
  EXPECT_EQ(r.getSP(), 0x01);

  // What stayed on the stack: the return addresses and both pushed P bytes.
  EXPECT_EQ(s->memory[0x0101], 0x06);
  // Pulls move SP and do not erase, so the pushed bytes can still be read here. The high byte of
  // an address was pushed first and so sits one cell above its low byte.
  EXPECT_EQ(s->memory[0x0100], 0x02);
  // The added 0x30 is B and bit 5, which PHP and BRK both put into the byte they push.
  EXPECT_EQ(s->memory[0x01FF], flagC | flagD | 0x30);  // PHP
  EXPECT_EQ(s->memory[0x01FE], 0xC0);
  EXPECT_EQ(s->memory[0x01FD], 0x03);
  EXPECT_EQ(s->memory[0x01FC], flagC | flagD | 0x30);  // BRK
}

// ---------------------------------------------------------------------------
// Bad lines

struct badLineRow {
  bytes line;
  // Compared character by character, so rewording an error in the core, or changing the case of
  // its hex digits, has to be matched here.
  const char* message;
};

// The rows cover three kinds of error. An unfilled opcode is reported as such whether or not bytes
// follow it, and a short line names the instruction, the length it needs and the length it got,
// counting the opcode byte in both.
const badLineRow badLines[] = {
    {{}, "the line is empty: it has no opcode byte"},
    {{0x02}, "opcode 0x02 has no instruction"},
    {{0x80, 0x00}, "opcode 0x80 has no instruction"},
    {{0xFF, 0x01, 0x02}, "opcode 0xff has no instruction"},
    {{0x1A}, "opcode 0x1a has no instruction"},
    {{0x69}, "ADC needs 2 bytes, the line has 1"},
    {{0x71}, "ADC needs 2 bytes, the line has 1"},
    {{0xDD, 0x00}, "CMP needs 3 bytes, the line has 2"},
    {{0x6C, 0xFF}, "JMP needs 3 bytes, the line has 2"},
    {{0x20, 0x00}, "JSR needs 3 bytes, the line has 2"},
    {{0xA9}, "LDA needs 2 bytes, the line has 1"},
    {{0xAD, 0x34}, "LDA needs 3 bytes, the line has 2"},
    {{0x8D}, "STA needs 3 bytes, the line has 1"},
    {{0x90}, "BCC needs 2 bytes, the line has 1"},
    {{0x24}, "BIT needs 2 bytes, the line has 1"},
    {{0xFE, 0x00}, "INC needs 3 bytes, the line has 2"},
};

// Uses try and catch instead of EXPECT_THROW because the message is checked as well as the type.
TEST(BadLine, IsRejectedAndChangesNothing) {
  std::mt19937 rng(2);
  for (const badLineRow& row : badLines) {
    SCOPED_TRACE(row.message);
    // Random contents make a stray write visible; in a zero state, a handler that wrongly stored a
    // zero would go unnoticed.
    const auto s = randomState(rng);
    const auto before = std::make_unique<state>(*s);
    try {
      execute(*s, row.line);
      // Reached when no exception was thrown. It records a failure without leaving the test, so
      // the state comparison below still runs.
      ADD_FAILURE() << "the line was accepted";
    } catch (const lineError& e) {
      EXPECT_STREQ(e.what(), row.message);
      // Binding the reference compiles only while lineError derives publicly from
      // std::invalid_argument.
      const std::invalid_argument& base = e;  // callers may catch the standard type
      EXPECT_STREQ(base.what(), row.message);
    }
    EXPECT_TRUE(sameState(*s, *before));
  }
}

// Every unfilled slot, and every filled one given one byte too few.
TEST(BadLine, EveryUnfilledSlotAndEveryShortLineIsRejected) {
  // One state serves all 256 codes. Since each line must be refused without effect, a single
  // comparison at the end covers them all.
  const auto s = newState();
  for (int code = 0; code < 256; ++code) {
    const auto op = static_cast<std::uint8_t>(code);
    const auto row = documentedSlot(code);
    // A filled slot gets one byte less than it needs, so LDA absolute gets 2. An unfilled one gets
    // 3, the longest length of any listed instruction, so its rejection cannot be put down to a
    // short line.
    const std::size_t length = row ? static_cast<std::size_t>(row->bytes - 1) : 3;
    // Taking one byte from a one-byte instruction leaves an empty line, with no opcode to test.
    // Skipping it also keeps the write to line[0] below within bounds.
    if (length == 0) continue;  // one-byte instructions cannot be short
    bytes line(length, 0);
    line[0] = op;
    EXPECT_THROW(execute(*s, line), lineError) << fmt::format("opcode {:#04x}", code);
  }
  EXPECT_TRUE(sameState(*s, state{}));
}

}  // namespace
}  // namespace quarvel
