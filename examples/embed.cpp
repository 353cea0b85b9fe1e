// Embedding the core: make a state, execute one line, read the registers.
#include <quarvel/execute.hpp>  // brings state, registers and memory

#include <array>
#include <cstdint>
#include <iostream>
#include <memory>

int main() {
  auto s = std::make_unique<quarvel::state>();  // value-initialised: all zero
  s->memory[0x0038] = 0x87;
  const std::array<std::uint8_t, 2> line{0xA5, 0x38};  // LDA $38
  quarvel::executeLine(*s, line);

  std::cout << s->registers << '\n';
  return s->registers.getA() == 0x87 && s->registers.getFlag(quarvel::flagN) ? 0 : 1;
}
