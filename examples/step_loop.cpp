// Running a program with step: machine code in memory, the reset sequence, then
// one step at a time until the program stops in a loop of one JMP.
#include <quarvel/disassemble.hpp>
#include <quarvel/step.hpp>

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

int main() {
  auto s = std::make_unique<quarvel::state>();
  // $0400: LDX #3; loop: DEX; BNE loop; done: JMP done
  const std::array<std::uint8_t, 8> program{0xA2, 0x03, 0xCA, 0xD0, 0xFD, 0x4C, 0x05, 0x04};
  std::copy(program.begin(), program.end(), &s->memory[0x0400]);
  s->memory[quarvel::vectorReset] = 0x00;  // reset to $0400
  s->memory[quarvel::vectorReset + 1] = 0x04;

  long cycles = quarvel::reset(*s);
  for (;;) {
    const std::uint16_t pc = s->registers.getPC();
    fmt::print("{:04X}  {}\n", pc, quarvel::disassemble({&s->memory[pc], 3}, pc));
    cycles += quarvel::step(*s);
    if (s->registers.getPC() == pc) break;  // JMP to itself: the program's end
  }
  fmt::print("{} cycles, X = {}\n", cycles, s->registers.getX());
}
