// The disassembler: an instruction line in the standard 6502 assembler syntax.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "quarvel/export.hpp"
#include "quarvel/models.hpp"

namespace quarvel {

// The line as an assembler writes it: "LDA #$42", "STA $1008,X", "LDA ($20,X)",
// "LDA ($86),Y", "JMP ($10FF)", "ASL A", and a branch with its target computed
// from pc, the address of the line: "BNE $C5A0". Zero-page operands print two
// hex digits, absolute ones four. An opcode with no instruction, or a line too
// short for its instruction, prints as data: ".byte $02", ".byte $AD, $34".
// Throws lineError for an empty line. The documented NMOS instructions.
[[nodiscard]] QUARVEL_API std::string disassemble(std::span<const std::uint8_t> line,
                                                  std::uint16_t pc);

// The same for a model: the undocumented NMOS mnemonics as commonly written
// ("SLO $10", "LAX ($20),Y", "JAM"), and the 65C02's ("LDA ($12)",
// "JMP ($1234,X)", "RMB3 $12", "BBR3 $12,$0345").
[[nodiscard]] QUARVEL_API std::string disassemble(std::span<const std::uint8_t> line,
                                                  std::uint16_t pc, model m);

// The same with names for addresses, as a label file gives them: `name` returns
// an address's name, or an empty string for none, and the operand is written as
// the name where there is one ("JSR print_hex", "LDA counter,X", "BNE loop").
[[nodiscard]] QUARVEL_API std::string disassemble(
    std::span<const std::uint8_t> line, std::uint16_t pc, model m,
    const std::function<std::string(std::uint16_t address)>& name);

}  // namespace quarvel
