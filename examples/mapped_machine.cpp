// The toy machine of machine.cpp on a mapped bus: its memory map set up at run
// time, as a runner or another language would, the devices functions on their
// pages. Plain memory is read and written in place; only device pages call out.
#include <quarvel/mapped_bus.hpp>
#include <quarvel/run.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// The same ROM page as in machine.cpp: "Ticks: ", three timer interrupts, the count.
constexpr std::array<std::uint8_t, 0x39> program{
    0xA2, 0xFF, 0x9A, 0xA0, 0x00, 0xB9, 0x31, 0xFF, 0xF0, 0x06, 0x8D, 0x00, 0xD0, 0xC8, 0xD0,
    0xF5, 0x58, 0xA5, 0x00, 0xC9, 0x03, 0xD0, 0xFA, 0x78, 0x18, 0x69, 0x30, 0x8D, 0x00, 0xD0,
    0xA9, 0x0A, 0x8D, 0x00, 0xD0, 0x8D, 0x02, 0xD0, 0x4C, 0x26, 0xFF, 0x48, 0xAD, 0x01, 0xD0,
    0xE6, 0x00, 0x68, 0x40, 'T',  'i',  'c',  'k',  's',  ':',  ' ',  0x00};
constexpr std::array<std::uint8_t, 6> vectors{0x29, 0xFF, 0x00, 0xFF, 0x29, 0xFF};

// The I/O page at $D000: the character output, the timer's acknowledgement and
// the done register.
struct io {
  quarvel::cpu* processor = nullptr;
  quarvel::mappedBus* bus = nullptr;
  std::string printed;

  static std::uint8_t read(void* self, std::uint16_t address) {
    if (address == 0xD001) static_cast<io*>(self)->processor->irq = false;
    return 0xFF;
  }
  static void write(void* self, std::uint16_t address, std::uint8_t value) {
    auto& d = *static_cast<io*>(self);
    if (address == 0xD000) d.printed += static_cast<char>(value);
    if (address == 0xD002) d.bus->requestStop();  // run returns before the next instruction
  }
};

}  // namespace

int main() {
  std::array<std::uint8_t, 0x8000> ram{};
  std::array<std::uint8_t, 0x100> rom{};
  std::copy(program.begin(), program.end(), rom.begin());
  std::copy(vectors.begin(), vectors.end(), rom.begin() + 0xFA);

  quarvel::cpu cpu;
  quarvel::mappedBus bus;
  io devices{&cpu, &bus, {}};
  bus.mapRam(0x0000, 0x7FFF, ram);
  bus.mapDevice(0xD000, 0xD0FF, {&io::read, &io::write, &devices});
  bus.mapRom(0xFF00, 0xFFFF, rom);

  // The timer here is the host's: between frames, IRQ every 5000 cycles.
  quarvel::reset(cpu, bus);
  std::uint64_t nextTick = 5000;
  int frames = 0;
  while (!bus.stopRequested() && frames < 100) {
    quarvel::run(cpu, bus, 500);
    if (cpu.cycles >= nextTick) {
      cpu.irq = true;
      nextTick += 5000;
    }
    ++frames;
  }
  std::printf("%s%d frames, %llu cycles\n", devices.printed.c_str(), frames,
              static_cast<unsigned long long>(cpu.cycles));
  return bus.stopRequested() ? 0 : 1;
}
