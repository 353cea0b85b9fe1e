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
    text += fmt::format("{}${:02X}", i == 0 ? " " : ", ", line[i]);
  }
  return text;
}

std::uint16_t branchTarget(std::uint16_t next, std::uint8_t offset) {
  return static_cast<std::uint16_t>(next + static_cast<std::int8_t>(offset));
}

}  // namespace

std::string disassemble(std::span<const std::uint8_t> line, std::uint16_t pc, model m) {
  if (line.empty()) throw lineError("the line is empty: it has no opcode byte");
  const opcode& op = opcodeAt(m, line[0]);
  if (op.bytes == 0 || line.size() < static_cast<std::size_t>(op.bytes)) {
    return asData(line.first(std::min<std::size_t>(line.size(), op.bytes == 0 ? 1 : 3)));
  }
  const std::string_view name = op.name;
  switch (op.addressMode) {
    case modeImmediate:
      return fmt::format("{} #${:02X}", name, line[1]);
    case modeZeroPage:
      return fmt::format("{} ${:02X}", name, line[1]);
    case modeZeroPageX:
      return fmt::format("{} ${:02X},X", name, line[1]);
    case modeZeroPageY:
      return fmt::format("{} ${:02X},Y", name, line[1]);
    case modeAbsolute:
      return fmt::format("{} ${:04X}", name, getWordInLine(line));
    case modeAbsoluteX:
      return fmt::format("{} ${:04X},X", name, getWordInLine(line));
    case modeAbsoluteY:
      return fmt::format("{} ${:04X},Y", name, getWordInLine(line));
    case modeIndexedIndirectX:
      return fmt::format("{} (${:02X},X)", name, line[1]);
    case modeIndirectIndexedY:
      return fmt::format("{} (${:02X}),Y", name, line[1]);
    case modeZeroPageIndirect:
      return fmt::format("{} (${:02X})", name, line[1]);
    case modeIndirect:
      return fmt::format("{} (${:04X})", name, getWordInLine(line));
    case modeAbsoluteIndexedIndirect:
      return fmt::format("{} (${:04X},X)", name, getWordInLine(line));
    case modeAccumulator:
      return fmt::format("{} A", name);
    case modeRelative:
      return fmt::format("{} ${:04X}", name,
                         branchTarget(static_cast<std::uint16_t>(pc + 2), line[1]));
    case modeZeroPageRelative:
      return fmt::format("{} ${:02X},${:04X}", name, line[1],
                         branchTarget(static_cast<std::uint16_t>(pc + 3), line[2]));
    default:  // implied, and INX, INY, DEX, DEY, whose register the mnemonic names
      return std::string(name);
  }
}

std::string disassemble(std::span<const std::uint8_t> line, std::uint16_t pc) {
  return disassemble(line, pc, model::nmos6502Documented);
}

}  // namespace quarvel
