// The computer every front end runs a program on, the C API's machine too: 64 KiB
// of RAM on a mapped bus and a processor of one model.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "quarvel/cpu.hpp"
#include "quarvel/mapped_bus.hpp"
#include "quarvel/models.hpp"

namespace quarvel {

// P's bit 5, which has no flag: it reads 1 on the processor, whatever is written to it.
inline constexpr std::uint8_t pBit5 = 0x20;

struct computer {
  std::array<std::uint8_t, 0x10000> memory{};
  mappedBus bus;
  cpu processor;
  model cpuModel;

  explicit computer(model m) : cpuModel(m) { bus.mapRam(0x0000, 0xFFFF, memory); }
  // One whose RAM is the caller's 64 KiB, as the C API allows; `memory` is then unused.
  computer(model m, std::span<std::uint8_t, 0x10000> ram) : cpuModel(m) {
    bus.mapRam(0x0000, 0xFFFF, ram);
  }
  computer(const computer&) = delete;  // the bus points into memory
  computer& operator=(const computer&) = delete;

  // Every register zero but bit 5 of P, the lines quiet: as a front end powers it on.
  void powerOn() {
    processor = cpu{};
    processor.registers.setP(pBit5);
  }
  // The word at `address` and the next, wrapping at $FFFF (on the zero page
  // wrapping in it: cc65's C stack pointer is a zero-page word).
  [[nodiscard]] std::uint16_t word(std::uint16_t address) const {
    return static_cast<std::uint16_t>(memory[address] |
                                      memory[static_cast<std::uint16_t>(address + 1)] << 8);
  }
  [[nodiscard]] std::uint16_t zeroPageWord(std::uint8_t cell) const {
    return static_cast<std::uint16_t>(memory[cell] | memory[static_cast<std::uint8_t>(cell + 1)]
                                                         << 8);
  }
  void setZeroPageWord(std::uint8_t cell, std::uint16_t value) {
    memory[cell] = static_cast<std::uint8_t>(value);
    memory[static_cast<std::uint8_t>(cell + 1)] = static_cast<std::uint8_t>(value >> 8);
  }
};

}  // namespace quarvel
