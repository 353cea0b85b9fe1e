// Unit tests of the disassembler: every addressing mode's syntax, branch
// targets, and bytes that make no instruction.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

#include "quarvel/disassemble.hpp"
#include "quarvel/execute.hpp"

namespace quarvel {
namespace {

struct listingRow {
  std::vector<std::uint8_t> line;
  std::uint16_t pc;
  const char* text;
};

TEST(Disassemble, WritesTheStandardSyntax) {
  const listingRow rows[] = {
      {{0xA9, 0x42}, 0x0400, "LDA #$42"},
      {{0xA5, 0x08}, 0x0400, "LDA $08"},
      {{0xB5, 0x80}, 0x0400, "LDA $80,X"},
      {{0xB6, 0x80}, 0x0400, "LDX $80,Y"},
      {{0xAD, 0x08, 0x10}, 0x0400, "LDA $1008"},
      {{0x9D, 0x08, 0x10}, 0x0400, "STA $1008,X"},
      {{0xB9, 0x00, 0x00}, 0x0400, "LDA $0000,Y"},
      {{0xA1, 0x20}, 0x0400, "LDA ($20,X)"},
      {{0xB1, 0x86}, 0x0400, "LDA ($86),Y"},
      {{0x6C, 0xFF, 0x10}, 0x0400, "JMP ($10FF)"},
      {{0x4C, 0x00, 0xC0}, 0x0400, "JMP $C000"},
      {{0x20, 0xD2, 0xFF}, 0x0400, "JSR $FFD2"},
      {{0x0A}, 0x0400, "ASL A"},
      {{0x6A}, 0x0400, "ROR A"},
      {{0xE8}, 0x0400, "INX"},
      {{0x88}, 0x0400, "DEY"},
      {{0x60}, 0x0400, "RTS"},
      {{0x00}, 0x0400, "BRK"},
      {{0xEA, 0xFF, 0xFF}, 0x0400, "NOP"},  // bytes past the instruction are not its own
      {{0xD0, 0xFE}, 0xC5A2, "BNE $C5A2"},  // a branch to itself
      {{0xD0, 0x10}, 0xC590, "BNE $C5A2"},
      {{0x10, 0x80}, 0x0400, "BPL $0382"},
      {{0xF0, 0x7F}, 0xFFF0, "BEQ $0071"},  // the target wraps at 65536
      {{0x02}, 0x0400, ".byte $02"},
      {{0xFF, 0x01, 0x02}, 0x0400, ".byte $FF"},
      {{0xAD, 0x34}, 0x0400, ".byte $AD, $34"},  // too short for LDA abs
  };
  for (const listingRow& row : rows) {
    EXPECT_EQ(disassemble(row.line, row.pc), row.text);
  }
}

TEST(Disassemble, RefusesAnEmptyLine) { EXPECT_THROW((void)disassemble({}, 0), lineError); }

// Every filled slot starts with its mnemonic, every unfilled one is data.
TEST(Disassemble, NamesEverySlot) {
  for (int code = 0; code < 256; ++code) {
    const std::vector<std::uint8_t> line{static_cast<std::uint8_t>(code), 0x12, 0x34};
    const std::string text = disassemble(line, 0x0400);
    const opcode& op = opcodeAt(static_cast<std::uint8_t>(code));
    if (op.bytes == 0) {
      EXPECT_EQ(text, fmt::format(".byte ${:02X}", code));
    } else {
      EXPECT_EQ(text.substr(0, 3), op.name) << text;
    }
  }
}

}  // namespace
}  // namespace quarvel
