// Uses the installed core as a program outside the project does, through every
// function the library exports, so that one not exported fails to link.
#include <quarvel/disassemble.hpp>
#include <quarvel/execute.hpp>
#include <quarvel/step.hpp>
#include <quarvel/version.hpp>

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// The opcode table is constant data, so a static initialiser may execute lines.
const std::uint8_t loadedBeforeMain = [] {
  const auto s = std::make_unique<quarvel::state>();
  quarvel::executeLine(*s, std::array<std::uint8_t, 2>{0xA9, 0x5A});  // LDA #$5A
  return s->registers.getA();
}();

}  // namespace

int main() {
  const auto s = std::make_unique<quarvel::state>();  // all zero
  s->memory[0x0038] = 0x87;

  const std::array<std::uint8_t, 2> line{0xA5, 0x38};  // LDA $38
  quarvel::executeLine(*s, line);

  const std::string shown =
      "A: 0x87, X: 0x00, Y: 0x00, SP: 0x00, PC: 0x0000, P: 0x80, (NV-BDIZC): 10000000";
  std::ostringstream streamed;
  streamed << s->registers;
  bool ok = streamed.str() == shown && s->registers.String() == shown &&
            fmt::format("{}", s->registers) == shown && loadedBeforeMain == 0x5A;
  ok = ok && quarvel::opcodeAt(0xA5).name == "LDA";
  ok = ok && quarvel::resolveWithAddressMode(*s, line, quarvel::modeZeroPage).value == 0x87;
  quarvel::opNOP(*s, std::array<std::uint8_t, 1>{0xEA}, quarvel::opcodeAt(0xEA));
  try {
    quarvel::executeLine(*s, std::array<std::uint8_t, 1>{0x02});
    ok = false;
  } catch (const quarvel::lineError& e) {
    std::cout << e.what() << '\n';
  }

  // The run layer: reset through the vector, a step, the interrupts, the disassembler.
  s->memory[quarvel::vectorReset + 1] = 0x04;  // reset to $0400
  s->memory[0x0400] = 0xE8;                    // INX
  ok = ok && quarvel::reset(*s) == 7 && quarvel::step(*s) == 2 && s->registers.getX() == 1;
  ok = ok && quarvel::nmi(*s) == 7 && quarvel::irq(*s) == 0;  // I is set
  ok = ok && quarvel::disassemble(line, 0x0400) == "LDA $38";

  ok = ok && std::string_view(QUARVEL_VERSION_STRING) == EXPECTED_VERSION;
  std::cout << s->registers << '\n' << "quarvel " << QUARVEL_VERSION_STRING << '\n';
  return ok ? 0 : 1;
}
