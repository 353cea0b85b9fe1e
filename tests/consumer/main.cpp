// Uses the installed core as a program outside the project does, through every
// function the library exports, so that one not exported fails to link.
#include <quarvel/execute.hpp>
#include <quarvel/version.hpp>

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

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
            fmt::format("{}", s->registers) == shown;
  ok = ok && quarvel::opcodeAt(0xA5).name == "LDA";
  ok = ok && quarvel::resolveWithAddressMode(*s, line, quarvel::modeZeroPage).value == 0x87;
  quarvel::opNOP(*s, std::array<std::uint8_t, 1>{0xEA}, quarvel::opcodeAt(0xEA));
  try {
    quarvel::executeLine(*s, std::array<std::uint8_t, 1>{0x4C});
    ok = false;
  } catch (const quarvel::lineError& e) {
    std::cout << e.what() << '\n';
  }
  ok = ok && std::string_view(QUARVEL_VERSION_STRING) == EXPECTED_VERSION;
  std::cout << s->registers << '\n' << "quarvel " << QUARVEL_VERSION_STRING << '\n';
  return ok ? 0 : 1;
}
