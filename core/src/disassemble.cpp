// The disassembler: the slot's mnemonic and addressing mode, written out.
#include "quarvel/disassemble.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "quarvel/execute.hpp"

namespace quarvel {

namespace {

// Bytes that make no instruction, as an assembler would write them back.
std::string asData(std::span<const std::uint8_t> line) {
  std::string text = ".byte";
  for (std::size_t i = 0; i < line.size(); ++i) {
    // The bytes 02 FF come out as ".byte $02, $FF".
    text += fmt::format("{}${:02X}", i == 0 ? " " : ", ", line[i]);
  }
  return text;
}

// The offset is signed and the sum wraps at 16 bits: 0x8002 with 0xFE, which is -2, gives 0x8000.
std::uint16_t branchTarget(std::uint16_t next, std::uint8_t offset) {
  return static_cast<std::uint16_t>(next + static_cast<std::int8_t>(offset));
}

}  // namespace

std::string disassemble(std::span<const std::uint8_t> line, std::uint16_t pc, model m,
                        const std::function<std::string(std::uint16_t)>& name) {
  if (line.empty()) throw lineError("the line is empty: it has no opcode byte");
  const opcode& op = opcodeAt(m, line[0]);
  if (op.bytes == 0 || line.size() < static_cast<std::size_t>(op.bytes)) {
    // An opcode without an instruction yields one byte, so that decoding can resume at the next. A
    // cut-off instruction yields what there is: 4C 00 becomes ".byte $4C, $00".
    return asData(line.first(std::min<std::size_t>(line.size(), op.bytes == 0 ? 1 : 3)));
  }
  // An operand address as its name, or in hex of two (zero page) or four digits.
  const auto named = [&name](std::uint16_t address, bool zeroPage) {
    // Both a missing name function and an empty answer from it lead to the hex form, so the
    // function needs to know only some addresses.
    std::string text = name ? name(address) : std::string();
    if (text.empty())
      text = zeroPage ? fmt::format("${:02X}", address) : fmt::format("${:04X}", address);
    return text;
  };
  // These read the operand only when called, so a one-byte instruction never touches line[1].
  const auto zp = [&] { return named(line[1], true); };
  const auto abs = [&] { return named(getWordInLine(line), false); };
  const std::string_view mnemonic = op.name;
  switch (op.addressMode) {
    case modeImmediate:
      return fmt::format("{} #${:02X}", mnemonic, line[1]);
    case modeZeroPage:
      return fmt::format("{} {}", mnemonic, zp());
    case modeZeroPageX:
      return fmt::format("{} {},X", mnemonic, zp());
    case modeZeroPageY:
      return fmt::format("{} {},Y", mnemonic, zp());
    case modeAbsolute:
      return fmt::format("{} {}", mnemonic, abs());
    case modeAbsoluteX:
      return fmt::format("{} {},X", mnemonic, abs());
    case modeAbsoluteY:
      return fmt::format("{} {},Y", mnemonic, abs());
    case modeIndexedIndirectX:
      return fmt::format("{} ({},X)", mnemonic, zp());
    case modeIndirectIndexedY:
      return fmt::format("{} ({}),Y", mnemonic, zp());
    case modeZeroPageIndirect:
      return fmt::format("{} ({})", mnemonic, zp());
    case modeIndirect:
      return fmt::format("{} ({})", mnemonic, abs());
    case modeAbsoluteIndexedIndirect:
      return fmt::format("{} ({},X)", mnemonic, abs());
    case modeAccumulator:
      return fmt::format("{} A", mnemonic);
    case modeRelative:
      // The offset counts from the instruction after this two-byte one: at pc 0x8000, offset 0x05
      // shows $8007. The target is an address, so it gets four digits even when it lies in page
      // zero.
      return fmt::format("{} {}", mnemonic,
                         named(branchTarget(static_cast<std::uint16_t>(pc + 2), line[1]), false));
    case modeZeroPageRelative:
      // The zero page address comes first and the offset second, counted from the end of three
      // bytes.
      return fmt::format("{} {},{}", mnemonic, zp(),
                         named(branchTarget(static_cast<std::uint16_t>(pc + 3), line[2]), false));
    default:  // implied, and INX, INY, DEX, DEY, whose register the mnemonic names
      return std::string(mnemonic);
  }
}

std::string disassemble(std::span<const std::uint8_t> line, std::uint16_t pc, model m) {
  // The nullptr makes an empty std::function, so operands are shown in hex.
  return disassemble(line, pc, m, nullptr);
}

std::string disassemble(std::span<const std::uint8_t> line, std::uint16_t pc) {
  return disassemble(line, pc, model::nmos6502Documented);
}

}  // namespace quarvel
