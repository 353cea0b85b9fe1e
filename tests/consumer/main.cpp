// Uses the installed core as a program outside the project does, through every
// function the library exports, so that one not exported fails to link.
#include <quarvel/disassemble.hpp>
#include <quarvel/execute.hpp>
#include <quarvel/mapped_bus.hpp>
#include <quarvel/models.hpp>
#include <quarvel/run.hpp>
#include <quarvel/step.hpp>
#include <quarvel/version.hpp>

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
  bool ok = streamed.str() == shown && s->registers.String() == shown && loadedBeforeMain == 0x5A;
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

  // A processor on a bus of the program's own type, and on a mapped bus with a
  // device, for each model chosen at run time.
  const auto ram = std::make_unique<quarvel::memory>();
  ram->cells[0xFFFD] = 0x04;  // reset to $0400: INX, then JMP $0401
  const std::array<std::uint8_t, 4> program{0xE8, 0x4C, 0x01, 0x04};
  std::copy(program.begin(), program.end(), &ram->cells[0x0400]);
  quarvel::cpu c;
  ok = ok && quarvel::reset<quarvel::nmos6502>(c, *ram) == 7 && quarvel::step(c, *ram) == 2;
  ok = ok && quarvel::run<quarvel::wdc65c02>(c, *ram, 30) == 30 && c.registers.getX() == 1;

  std::uint8_t lastWritten = 0;
  quarvel::mappedBus bus;
  bus.mapRam(0x0000, 0xFFFF, ram->cells);
  bus.mapDevice(0xD000, 0xD0FF,
                {nullptr,
                 [](void* context, std::uint16_t, std::uint8_t v) {
                   *static_cast<std::uint8_t*>(context) = v;
                 },
                 &lastWritten});
  ram->cells[0x0401] = 0x8E;  // STX $D000
  ram->cells[0x0402] = 0x00;
  ram->cells[0x0403] = 0xD0;
  for (const auto m : {quarvel::model::nmos6502, quarvel::model::nmos6502Documented,
                       quarvel::model::ricoh2a03, quarvel::model::wdc65c02}) {
    ok = ok && quarvel::modelNamed(quarvel::nameOf(m)) == m;
    ok = ok && quarvel::reset(c, bus, m) == 7 && quarvel::step(c, bus, m) == 2;
    ok = ok && quarvel::run(c, bus, 4, m) == 4 && lastWritten == c.registers.getX();
    ok = ok && quarvel::run(c, bus, quarvel::runLimits{.instructions = 1}, m).instructions == 1;
  }
  bus.setBreakpoint(0x1234);
  bus.clearBreakpoint(0x1234);
  bus.clearBreakpoints();
  bus.unmap(0xD000, 0xD0FF);
  const std::array<std::uint8_t, 256> rom{};
  bus.mapRom(0xE000, 0xE0FF, rom);
  ok = ok && quarvel::opcodeAt(quarvel::model::wdc65c02, 0x80).name == "BRA";
  ok = ok && quarvel::disassemble(std::array<std::uint8_t, 1>{0x02}, 0, quarvel::model::nmos6502) ==
                 "JAM";

  ok = ok && std::string_view(QUARVEL_VERSION_STRING) == EXPECTED_VERSION;
  std::cout << s->registers << '\n' << "quarvel " << QUARVEL_VERSION_STRING << '\n';
  return ok ? 0 : 1;
}
