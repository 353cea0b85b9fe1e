// The 64 KiB address space and the machine state that pairs it with the register file.
#pragma once

#include <array>
#include <cstdint>

#include "quarvel/registers.hpp"

namespace quarvel {

// 65536 plain read-write cells: no ROM, no mirroring, no devices. 16-bit words
// in memory are little-endian. It is also the simplest bus (bus.hpp): every
// access an array access, which costs a run nothing beyond the access itself.
struct memory {
  std::array<std::uint8_t, 0x10000> cells{};

  constexpr std::uint8_t& operator[](std::uint16_t address) { return cells[address]; }
  constexpr std::uint8_t operator[](std::uint16_t address) const { return cells[address]; }

  constexpr std::uint8_t read(std::uint16_t address) const noexcept { return cells[address]; }
  constexpr void write(std::uint16_t address, std::uint8_t value) noexcept {
    cells[address] = value;
  }

  // The word at zero-page address a; its high byte also comes from page zero, so
  // for a = 0xFF it is read from 0x0000, not 0x0100.
  [[nodiscard]] constexpr std::uint16_t getZeroPageWord(std::uint8_t a) const {
    return static_cast<std::uint16_t>(cells[a] | cells[static_cast<std::uint8_t>(a + 1)] << 8);
  }

  // The word at address a; its high byte is read from a + 1, wrapping at 65536.
  [[nodiscard]] constexpr std::uint16_t getWord(std::uint16_t a) const {
    return static_cast<std::uint16_t>(cells[a] | cells[static_cast<std::uint16_t>(a + 1)] << 8);
  }
};

// The interrupt vectors: where the processor reads the address to continue at.
inline constexpr std::uint16_t vectorNMI = 0xFFFA;
inline constexpr std::uint16_t vectorReset = 0xFFFC;
inline constexpr std::uint16_t vectorIRQ = 0xFFFE;  // also BRK's

// The machine state: registers, then memory. A value-initialised state is all
// zero. Owned by its user; the core works on it for the length of one call.
struct state {
  quarvel::registers registers;
  quarvel::memory memory;
};

static_assert(sizeof(state) == 8 + 0x10000, "a state is the register file followed by memory");

}  // namespace quarvel
