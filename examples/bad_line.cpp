// A line the core cannot execute: it throws lineError and leaves the state as it was.
#include <quarvel/execute.hpp>

#include <array>
#include <cstdint>
#include <iostream>
#include <memory>

int main() {
  auto s = std::make_unique<quarvel::state>();
  s->registers.setA(0x42);
  const auto before = std::make_unique<quarvel::state>(*s);

  const std::array<std::uint8_t, 2> line{0xAD, 0x34};  // LDA $xx34: one byte short
  try {
    quarvel::executeLine(*s, line);
    return 1;
  } catch (const quarvel::lineError& e) {
    std::cout << e.what() << '\n';
  }
  const quarvel::opcode& lda = quarvel::opcodeAt(0xAD);
  std::cout << lda.name << ": " << lda.bytes << " bytes, " << lda.cycles << " cycles\n";

  const bool unchanged =
      s->registers == before->registers && s->memory.cells == before->memory.cells;
  return unchanged ? 0 : 1;
}
