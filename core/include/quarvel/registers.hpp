// The 6502 register file: A, X, Y, P, SP and PC in eight bytes, with flag operations.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "quarvel/export.hpp"

namespace quarvel {

// Register indices into registers::data. Index 3 is padding: no name, no accessor.
inline constexpr int regNone = -1;  // no register (an operand with no register location)
inline constexpr int regA = 0;      // accumulator
inline constexpr int regX = 1;      // index register X
inline constexpr int regY = 2;      // index register Y
inline constexpr int regP = 4;      // processor status
inline constexpr int regSP = 5;     // stack pointer
inline constexpr int regPC = 6;     // program counter: data[6] high byte, data[7] low byte

// Status flag masks. The status byte, bit 7 first:
//
//   7   6   5   4   3   2   1   0
//   N   V   -   B   D   I   Z   C
//   |   |   |   |   |   |   |   +-- carry
//   |   |   |   |   |   |   +------ zero
//   |   |   |   |   |   +---------- interrupt disable
//   |   |   |   |   +-------------- decimal
//   |   |   |   +------------------ break
//   |   |   +---------------------- unused: no constant, stored as given
//   |   +-------------------------- overflow
//   +------------------------------ negative
inline constexpr std::uint8_t flagN = 0x80;
inline constexpr std::uint8_t flagV = 0x40;
inline constexpr std::uint8_t flagB = 0x10;
inline constexpr std::uint8_t flagD = 0x08;
inline constexpr std::uint8_t flagI = 0x04;
inline constexpr std::uint8_t flagZ = 0x02;
inline constexpr std::uint8_t flagC = 0x01;

// The register file. A value-initialised one is all zero, which is a ready state:
// the core knows no reset values. PC is kept high byte first.
struct registers {
  std::array<std::uint8_t, 8> data{};

  // Index i must be 0 to 7; the core only passes the named indices.
  [[nodiscard]] constexpr std::uint8_t getRegister(int i) const {
    assert(i >= 0 && i < 8);
    return data[static_cast<std::size_t>(i)];
  }
  constexpr void setRegister(int i, std::uint8_t v) {
    assert(i >= 0 && i < 8);
    data[static_cast<std::size_t>(i)] = v;
  }

  [[nodiscard]] constexpr std::uint8_t getA() const { return data[regA]; }
  [[nodiscard]] constexpr std::uint8_t getX() const { return data[regX]; }
  [[nodiscard]] constexpr std::uint8_t getY() const { return data[regY]; }
  [[nodiscard]] constexpr std::uint8_t getP() const { return data[regP]; }
  [[nodiscard]] constexpr std::uint8_t getSP() const { return data[regSP]; }
  constexpr void setA(std::uint8_t v) { data[regA] = v; }
  constexpr void setX(std::uint8_t v) { data[regX] = v; }
  constexpr void setY(std::uint8_t v) { data[regY] = v; }
  constexpr void setP(std::uint8_t v) { data[regP] = v; }
  constexpr void setSP(std::uint8_t v) { data[regSP] = v; }

  [[nodiscard]] constexpr std::uint16_t getPC() const {
    return static_cast<std::uint16_t>(data[regPC] << 8 | data[regPC + 1]);
  }
  constexpr void setPC(std::uint16_t v) {
    data[regPC] = static_cast<std::uint8_t>(v >> 8);
    data[regPC + 1] = static_cast<std::uint8_t>(v & 0xFF);
  }

  // True when any bit of mask is set in P.
  [[nodiscard]] constexpr bool getFlag(std::uint8_t mask) const { return (getP() & mask) != 0; }
  // 1 or 0, whatever the mask's position: what a rotate shifts in.
  [[nodiscard]] constexpr std::uint8_t getFlagBit(std::uint8_t mask) const {
    return getFlag(mask) ? 1 : 0;
  }
  constexpr void setFlag(std::uint8_t mask) { setP(getP() | mask); }
  constexpr void clearFlag(std::uint8_t mask) { setP(getP() & static_cast<std::uint8_t>(~mask)); }
  // Sets the bits of mask when v is true and clears them otherwise. Written as
  // masks, not as a branch: on varied data a flag's new value is a coin toss.
  constexpr void updateFlag(std::uint8_t mask, bool v) {
    const auto set = static_cast<std::uint8_t>(0U - static_cast<unsigned>(v));
    setP(static_cast<std::uint8_t>((getP() & ~mask) | (mask & set)));
  }
  // Z and N from a result byte; no other flag changes.
  constexpr void updateFlagZN(std::uint8_t t) {
    const auto zero = static_cast<std::uint8_t>(t == 0 ? flagZ : 0);
    setP(static_cast<std::uint8_t>((getP() & ~(flagZ | flagN)) | zero | (t & flagN)));
  }

  // One line, as failure messages show it (also what operator<< writes):
  // "A: 0xe0, X: 0x00, Y: 0x00, SP: 0x00, PC: 0x0000, P: 0x01, (NV-BDIZC): 00000001"
  [[nodiscard]] QUARVEL_API std::string String() const;

  friend constexpr bool operator==(const registers&, const registers&) = default;
};

QUARVEL_API std::ostream& operator<<(std::ostream& out, const registers& r);

}  // namespace quarvel
