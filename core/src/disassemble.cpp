// The disassembler: the slot's mnemonic and addressing mode, written out.
#include "quarvel/disassemble.hpp"

#include <fmt/format.h>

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

}  // namespace

std::string disassemble(std::span<const std::uint8_t> line, std::uint16_t pc) {
  if (line.empty()) throw lineError("the line is empty: it has no opcode byte");
  const opcode& op = opcodeAt(line[0]);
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
    case modeIndirect:
      return fmt::format("{} (${:04X})", name, getWordInLine(line));
    case modeAccumulator:
      return fmt::format("{} A", name);
    case modeRelative: {
      const auto target = static_cast<std::uint16_t>(pc + 2 + static_cast<std::int8_t>(line[1]));
      return fmt::format("{} ${:04X}", name, target);
    }
    default:  // implied, and INX, INY, DEX, DEY, whose register the mnemonic names
      return std::string(name);
  }
}

}  // namespace quarvel
