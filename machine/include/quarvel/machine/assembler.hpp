// The assembler: ca65's syntax for one source, linked as one program at a start address.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::machine {

// A label the source defines, and the address it was given.
struct assembledLabel {
  std::string name;
  std::uint16_t address;
};

// Where a source line's bytes went: for breakpoints by line and for showing the line at PC.
struct assembledLine {
  int line;  // from 1
  std::uint16_t address;
  std::uint16_t size;
};

// What a source became. The bytes are the program from start, as ld65 writes them
// with the layout below: zero-page segments are not in them, nor BSS at the end.
struct assembly {
  std::vector<std::uint8_t> data;
  std::uint16_t start = 0;
  std::vector<assembledLabel> labels;  // in the source's order; cheap locals by their own name
  std::vector<assembledLine> lines;    // the lines of instructions and data, by address
};

// One message, at a line from 1 (0 for the program as a whole, as a linker's are).
struct assemblerMessage {
  int line;
  std::string text;
};

// The messages of a source that does not assemble; what() has them one a line,
// "NAME(LINE): Error: TEXT" as ca65 writes them.
class assemblerError : public std::runtime_error {
 public:
  assemblerError(const std::string& name, std::vector<assemblerMessage> messages);
  [[nodiscard]] const std::vector<assemblerMessage>& messages() const { return messages_; }

 private:
  std::vector<assemblerMessage> messages_;
};

struct assemblerOptions {
  std::string cpu = "6502";       // ca65's --cpu: "6502", "6502X" (undocumented opcodes), "65C02"
  std::uint16_t start = 0x0400;   // where the program's first segment starts
  std::string name = "source.s";  // the source's name in messages
};

// Assembles ca65 source: instructions of the cpu's model (the mnemonics and modes
// of the core's opcode tables), labels ("name:", cheap locals "@name:", unnamed ":"
// with ":+" and ":-"), "name = expression", ca65's expressions and operators, and
// .byte .byt .word .addr .dbyt .lobytes .hibytes .res .asciiz, .setcpu .p02
// .pc02, .export .exportzp (accepted; one source has nothing to export to) and
// the segments ZEROPAGE (from $0000), then STARTUP, CODE, RODATA, DATA and BSS
// one after another from start. Throws assemblerError with every message, or
// std::invalid_argument for a cpu it does not know.
[[nodiscard]] assembly assemble(std::string_view source, const assemblerOptions& options = {});

}  // namespace quarvel::machine
