// The stack in page one, and the interrupt sequence that BRK, IRQ and NMI share.
#pragma once

#include <cstdint>

#include "quarvel/memory.hpp"

namespace quarvel::detail {

// Bits 4 (B) and 5 of P exist only in a pushed byte: PHP and BRK push both set,
// IRQ and NMI push bit 5 alone, PLP and RTI drop what was pulled and read bit 5 as 1.
inline constexpr std::uint8_t bit5 = 0x20;
inline constexpr std::uint8_t pushedByInstruction = flagB | bit5;

// A push stores at 0x0100 + SP, then lowers SP; a pull raises SP, then reads.
// SP wraps inside page one.
constexpr void push(state& s, std::uint8_t v) {
  registers& r = s.registers;
  s.memory[static_cast<std::uint16_t>(0x0100 | r.getSP())] = v;
  r.setSP(static_cast<std::uint8_t>(r.getSP() - 1));
}

constexpr std::uint8_t pull(state& s) {
  registers& r = s.registers;
  r.setSP(static_cast<std::uint8_t>(r.getSP() + 1));
  return s.memory[static_cast<std::uint16_t>(0x0100 | r.getSP())];
}

constexpr void pushWord(state& s, std::uint16_t v) {
  push(s, static_cast<std::uint8_t>(v >> 8));
  push(s, static_cast<std::uint8_t>(v));
}

constexpr std::uint16_t pullWord(state& s) {
  const std::uint8_t low = pull(s);
  return static_cast<std::uint16_t>(low | pull(s) << 8);
}

// What PLP and RTI make of a pulled status byte.
constexpr std::uint8_t pulledStatus(std::uint8_t pulled) {
  return static_cast<std::uint8_t>((pulled & ~pushedByInstruction) | bit5);
}

// Pushes the return address and P as given, sets I and continues at the word in
// `vector`. D is left alone, as the NMOS part does.
constexpr void enterInterrupt(state& s, std::uint16_t returnAddress, std::uint8_t pushedP,
                              std::uint16_t vector) {
  pushWord(s, returnAddress);
  push(s, pushedP);
  s.registers.setFlag(flagI);
  s.registers.setPC(s.memory.getWord(vector));
}

}  // namespace quarvel::detail
