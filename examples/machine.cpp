// A toy machine on a bus of its own type: 32 KiB of RAM, a page of ROM with the
// program and its vectors, a character output, and a timer that raises IRQ.
// Every access is a call the compiler inlines into the run loop.
#include <quarvel/run.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// The ROM page at $FF00: prints "Ticks: ", waits with interrupts on until the
// timer has ticked three times, prints the count and writes to the done register.
// reset: LDX #$FF; TXS; LDY #0
// print: LDA text,Y; BEQ wait; STA $D000; INY; BNE print
// wait:  CLI; loop: LDA $00; CMP #3; BNE loop
//        SEI; CLC; ADC #'0'; STA $D000; LDA #10; STA $D000; STA $D002; halt: JMP halt
// irq:   PHA; LDA $D001; INC $00; PLA; RTI
// text:  "Ticks: ", 0
constexpr std::array<std::uint8_t, 0x39> program{
    0xA2, 0xFF, 0x9A, 0xA0, 0x00, 0xB9, 0x31, 0xFF, 0xF0, 0x06, 0x8D, 0x00, 0xD0, 0xC8, 0xD0,
    0xF5, 0x58, 0xA5, 0x00, 0xC9, 0x03, 0xD0, 0xFA, 0x78, 0x18, 0x69, 0x30, 0x8D, 0x00, 0xD0,
    0xA9, 0x0A, 0x8D, 0x00, 0xD0, 0x8D, 0x02, 0xD0, 0x4C, 0x26, 0xFF, 0x48, 0xAD, 0x01, 0xD0,
    0xE6, 0x00, 0x68, 0x40, 'T',  'i',  'c',  'k',  's',  ':',  ' ',  0x00};
constexpr std::array<std::uint8_t, 6> vectors{0x29, 0xFF, 0x00,
                                              0xFF, 0x29, 0xFF};  // NMI, reset, IRQ

// The bus: one call a cycle, so the timer keeps time by counting them.
struct toyBus {
  std::array<std::uint8_t, 0x8000> ram{};
  std::array<std::uint8_t, 0x100> rom{};
  quarvel::cpu* processor = nullptr;  // whose IRQ line the timer drives
  std::uint64_t cycle = 0;
  std::string printed;
  bool done = false;

  std::uint8_t read(std::uint16_t address) {
    tick();
    if (address < 0x8000) return ram[address];
    if (address >= 0xFF00) return rom[address & 0xFF];
    if (address == 0xD001) processor->irq = false;  // reading the timer acknowledges it
    return 0xFF;
  }
  void write(std::uint16_t address, std::uint8_t value) {
    tick();
    if (address < 0x8000) {
      ram[address] = value;
    } else if (address == 0xD000) {
      printed += static_cast<char>(value);
    } else if (address == 0xD002) {
      done = true;
    }  // writes to the ROM are lost, as on the machine
  }
  // run returns before the next instruction once the program is done.
  [[nodiscard]] bool stopRequested() const { return done; }

  // The timer raises IRQ every 5000 cycles and holds it until acknowledged.
  void tick() {
    if (++cycle % 5000 == 0) processor->irq = true;
  }
};

}  // namespace

int main() {
  toyBus bus;
  std::copy(program.begin(), program.end(), bus.rom.begin());
  std::copy(vectors.begin(), vectors.end(), bus.rom.begin() + 0xFA);
  quarvel::cpu cpu;
  bus.processor = &cpu;

  quarvel::reset(cpu, bus);
  int frames = 0;
  while (!bus.done && frames < 100) {  // a frame of the machine: 2000 cycles
    quarvel::run(cpu, bus, 2000);
    ++frames;
  }
  std::printf("%s%d frames, %llu cycles\n", bus.printed.c_str(), frames,
              static_cast<unsigned long long>(cpu.cycles));
  return bus.done ? 0 : 1;
}
