// Embeds the installed core: make a state, execute a line, read a register.
#include <quarvel/execute.hpp>

#include <array>
#include <cstdint>
#include <iostream>
#include <memory>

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

  std::cout << s->registers << '\n';
  const bool ok = s->registers.getA() == 0x87 && s->registers.getFlag(quarvel::flagN) &&
                  loadedBeforeMain == 0x5A;
  try {
    quarvel::executeLine(*s, std::array<std::uint8_t, 1>{0x02});
    return 1;
  } catch (const quarvel::lineError& e) {
    std::cout << e.what() << '\n';
  }
  return ok ? 0 : 1;
}
