// Operand resolution with the addressing mode fixed at compile time.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <type_traits>

#include "quarvel/execute.hpp"

namespace quarvel::detail {

using lineBytes = std::span<const std::uint8_t>;

// How many line bytes a mode reads, opcode byte included.
constexpr std::size_t lineLength(int mode) {
  switch (mode) {
    case modeAccumulator:
    case modeRegisterX:
    case modeRegisterY:
    case modeImplied:
      return 1;
    case modeAbsolute:
    case modeAbsoluteX:
    case modeAbsoluteY:
    case modeIndirect:
      return 3;
    default:
      return 2;
  }
}

// The base address of an indexed mode, before the index is added: what decides
// whether the access crosses a page.
template <int Mode>
constexpr std::uint16_t baseOf(const state& s, lineBytes line) {
  if constexpr (Mode == modeAbsoluteX || Mode == modeAbsoluteY) {
    return getWordInLine(line);
  } else {
    static_assert(Mode == modeIndirectIndexedY, "not an indexed mode that can cross a page");
    return s.memory.getZeroPageWord(line[1]);
  }
}

// The effective address of a memory mode.
template <int Mode>
constexpr std::uint16_t addressOf(const state& s, lineBytes line) {
  const registers& r = s.registers;
  if constexpr (Mode == modeZeroPage) {
    return line[1];
  } else if constexpr (Mode == modeAbsolute) {
    return getWordInLine(line);
  } else if constexpr (Mode == modeZeroPageX) {
    return static_cast<std::uint8_t>(line[1] + r.getX());
  } else if constexpr (Mode == modeZeroPageY) {
    return static_cast<std::uint8_t>(line[1] + r.getY());
  } else if constexpr (Mode == modeAbsoluteX) {
    return static_cast<std::uint16_t>(baseOf<Mode>(s, line) + r.getX());
  } else if constexpr (Mode == modeAbsoluteY || Mode == modeIndirectIndexedY) {
    return static_cast<std::uint16_t>(baseOf<Mode>(s, line) + r.getY());
  } else {
    static_assert(Mode == modeIndexedIndirectX, "not a memory mode");
    return s.memory.getZeroPageWord(static_cast<std::uint8_t>(line[1] + r.getX()));
  }
}

// Resolution with the mode fixed at compile time, so that a behaviour built for
// one mode pays no dispatch on it. The caller has checked the line's length.
template <int Mode>
constexpr operand resolve(state& s, lineBytes line) {
  if constexpr (Mode == modeImmediate) {
    return {line[1], {false, s, 0, regNone}};
  } else if constexpr (Mode == modeAccumulator) {
    return {s.registers.getA(), {false, s, 0, regA}};
  } else if constexpr (Mode == modeRegisterX) {
    return {s.registers.getX(), {false, s, 0, regX}};
  } else if constexpr (Mode == modeRegisterY) {
    return {s.registers.getY(), {false, s, 0, regY}};
  } else {
    const std::uint16_t address = addressOf<Mode>(s, line);
    return {s.memory[address], {true, s, address, regNone}};
  }
}

template <int Value>
using intConstant = std::integral_constant<int, Value>;

// Calls f with an operand mode as a compile-time constant; a mode without an
// operand, or none at all, is refused (at compile time in a constant expression).
template <typename F>
constexpr decltype(auto) withMode(int mode, F&& f) {
  switch (mode) {
    case modeImmediate:
      return f(intConstant<modeImmediate>{});
    case modeZeroPage:
      return f(intConstant<modeZeroPage>{});
    case modeAbsolute:
      return f(intConstant<modeAbsolute>{});
    case modeZeroPageX:
      return f(intConstant<modeZeroPageX>{});
    case modeAbsoluteX:
      return f(intConstant<modeAbsoluteX>{});
    case modeAbsoluteY:
      return f(intConstant<modeAbsoluteY>{});
    case modeZeroPageY:
      return f(intConstant<modeZeroPageY>{});
    case modeIndexedIndirectX:
      return f(intConstant<modeIndexedIndirectX>{});
    case modeIndirectIndexedY:
      return f(intConstant<modeIndirectIndexedY>{});
    case modeAccumulator:
      return f(intConstant<modeAccumulator>{});
    case modeRegisterX:
      return f(intConstant<modeRegisterX>{});
    case modeRegisterY:
      return f(intConstant<modeRegisterY>{});
    case modeImplied:
    case modeRelative:
    case modeIndirect:
    case modeNone:
      throw std::invalid_argument(fmt::format("addressing mode {} has no operand", mode));
    default:
      throw std::invalid_argument(fmt::format("addressing mode {} does not exist", mode));
  }
}

}  // namespace quarvel::detail
