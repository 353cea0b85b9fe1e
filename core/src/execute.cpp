// Operand resolution, the instruction builders, the opcode table and executeLine.
#include "quarvel/execute.hpp"

#include "opcode_table.hpp"

#include <fmt/format.h>

#include <array>
#include <cassert>
#include <type_traits>
#include <utility>

namespace quarvel {

namespace {

using lineBytes = std::span<const std::uint8_t>;

// ---------------------------------------------------------------------------
// Operand resolution

// How many line bytes a mode reads, opcode byte included.
constexpr std::size_t lineLength(int mode) {
  switch (mode) {
    case modeAccumulator:
    case modeRegisterX:
    case modeRegisterY:
      return 1;
    case modeAbsolute:
    case modeAbsoluteX:
    case modeAbsoluteY:
      return 3;
    default:
      return 2;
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
    return static_cast<std::uint16_t>(getWordInLine(line) + r.getX());
  } else if constexpr (Mode == modeAbsoluteY) {
    return static_cast<std::uint16_t>(getWordInLine(line) + r.getY());
  } else if constexpr (Mode == modeIndexedIndirectX) {
    return s.memory.getZeroPageWord(static_cast<std::uint8_t>(line[1] + r.getX()));
  } else {
    static_assert(Mode == modeIndirectIndexedY, "not a memory mode");
    return static_cast<std::uint16_t>(s.memory.getZeroPageWord(line[1]) + r.getY());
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

template <int Mode>
using modeConstant = std::integral_constant<int, Mode>;

// Calls f with the addressing mode as a compile-time constant.
template <typename F>
decltype(auto) withMode(int mode, F&& f) {
  switch (mode) {
    case modeImmediate:
      return f(modeConstant<modeImmediate>{});
    case modeZeroPage:
      return f(modeConstant<modeZeroPage>{});
    case modeAbsolute:
      return f(modeConstant<modeAbsolute>{});
    case modeZeroPageX:
      return f(modeConstant<modeZeroPageX>{});
    case modeAbsoluteX:
      return f(modeConstant<modeAbsoluteX>{});
    case modeAbsoluteY:
      return f(modeConstant<modeAbsoluteY>{});
    case modeZeroPageY:
      return f(modeConstant<modeZeroPageY>{});
    case modeIndexedIndirectX:
      return f(modeConstant<modeIndexedIndirectX>{});
    case modeIndirectIndexedY:
      return f(modeConstant<modeIndirectIndexedY>{});
    case modeAccumulator:
      return f(modeConstant<modeAccumulator>{});
    case modeRegisterX:
      return f(modeConstant<modeRegisterX>{});
    case modeRegisterY:
      return f(modeConstant<modeRegisterY>{});
    default:
      throw std::invalid_argument(fmt::format("addressing mode {} does not exist", mode));
  }
}

// Calls f with a boolean as a compile-time constant.
template <typename F>
decltype(auto) withBool(bool b, F&& f) {
  return b ? f(std::true_type{}) : f(std::false_type{});
}

// ---------------------------------------------------------------------------
// Builders: one per instruction family, each returning a behaviour that holds
// the slot's parameters.

// LDA, LDX, LDY
opFunc buildOpLoad(int addressMode, int regDst) {
  return withMode(addressMode, [regDst](auto mode) -> opFunc {
    return [regDst](state& s, lineBytes line, const opcode&) {
      const std::uint8_t value = resolve<decltype(mode)::value>(s, line).value;
      s.registers.setRegister(regDst, value);
      s.registers.updateFlagZN(value);
    };
  });
}

// STA, STX, STY: no flag changes.
opFunc buildOpStore(int addressMode, int regSrc) {
  return withMode(addressMode, [regSrc](auto mode) -> opFunc {
    return [regSrc](state& s, lineBytes line, const opcode&) {
      resolve<decltype(mode)::value>(s, line).setValue(s.registers.getRegister(regSrc));
    };
  });
}

// TAX, TAY, TXA, TYA, TSX set Z and N from the value moved; TXS changes no flag.
opFunc buildOpTransfer(int regSrc, int regDst) {
  return [regSrc, regDst](state& s, lineBytes, const opcode&) {
    const std::uint8_t v = s.registers.getRegister(regSrc);
    s.registers.setRegister(regDst, v);
    if (regDst != regSP) s.registers.updateFlagZN(v);
  };
}

// INC, DEC and, on X and Y, INX, INY, DEX, DEY. The carry is not affected.
opFunc buildOpIncDec(int addressMode, bool inc) {
  return withMode(addressMode, [inc](auto mode) -> opFunc {
    return withBool(inc, [](auto increment) -> opFunc {
      return [](state& s, lineBytes line, const opcode&) {
        auto [value, setValue] = resolve<decltype(mode)::value>(s, line);
        value = static_cast<std::uint8_t>(decltype(increment)::value ? value + 1 : value - 1);
        s.registers.updateFlagZN(value);
        setValue(value);
      };
    });
  });
}

// ASL, LSR, ROL, ROR. A rotate shifts in the carry as it stood before the
// instruction; a shift shifts in a zero.
opFunc buildShift(int addressMode, bool isLeft, bool isRotate) {
  return withMode(addressMode, [isLeft, isRotate](auto mode) -> opFunc {
    return withBool(isLeft, [isRotate](auto left) -> opFunc {
      return withBool(isRotate, [](auto rotate) -> opFunc {
        return [](state& s, lineBytes line, const opcode&) {
          auto [value, setValue] = resolve<decltype(mode)::value>(s, line);
          const std::uint8_t oldCarry = s.registers.getFlagBit(flagC);
          bool carry = false;
          if constexpr (decltype(left)::value) {
            carry = (value & 0x80) != 0;
            value = static_cast<std::uint8_t>(value << 1);
            if constexpr (decltype(rotate)::value) value |= oldCarry;
          } else {
            carry = (value & 0x01) != 0;
            value = static_cast<std::uint8_t>(value >> 1);
            if constexpr (decltype(rotate)::value)
              value |= static_cast<std::uint8_t>(oldCarry << 7);
          }
          s.registers.updateFlag(flagC, carry);
          s.registers.updateFlagZN(value);
          setValue(value);
        };
      });
    });
  });
}

// SEC, SED, SEI, CLC, CLD, CLI, CLV
opFunc buildOpUpdateFlag(std::uint8_t flag, bool value) {
  return [flag, value](state& s, lineBytes, const opcode&) { s.registers.updateFlag(flag, value); };
}

// BPL, BMI, BVC, BVS, BCC, BCS, BNE, BEQ: taken when the flag equals `value`.
// The displacement is added to PC as it stands: lines come from outside, so PC
// was never advanced past the instruction.
opFunc buildOpBranch(std::uint8_t flag, bool value) {
  return [flag, value](state& s, lineBytes line, const opcode&) {
    if (s.registers.getFlag(flag) != value) return;
    const auto displacement = static_cast<std::int8_t>(line[1]);
    s.registers.setPC(static_cast<std::uint16_t>(s.registers.getPC() + displacement));
  };
}

// BIT: Z from operand AND A; N and V from the operand alone.
opFunc buildOpBit(int addressMode) {
  return withMode(addressMode, [](auto mode) -> opFunc {
    return [](state& s, lineBytes line, const opcode&) {
      const std::uint8_t value = resolve<decltype(mode)::value>(s, line).value;
      s.registers.updateFlag(flagZ, (value & s.registers.getA()) == 0);
      s.registers.updateFlag(flagN, (value & 0x80) != 0);
      s.registers.updateFlag(flagV, (value & 0x40) != 0);
    };
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// The opcode table

std::array<opcode, 256> detail::buildOpcodeTable() {
  std::array<opcode, 256> t;
  const auto slot = [&t](std::uint8_t code, const char* name, std::int64_t bytes,
                         std::int64_t cycles, opFunc action) {
    assert(t[code].bytes == 0 && "a slot is filled once");
    t[code] = opcode{name, bytes, cycles, std::move(action)};
  };

  // clang-format off
  // slot(opcode, name, bytes, cycles, behaviour), grouped by family
  // Bit test
  slot(0x24, "BIT", 2, 3, buildOpBit(modeZeroPage));
  slot(0x2C, "BIT", 3, 4, buildOpBit(modeAbsolute));

  // Shifts and rotates:               mode              isLeft isRotate
  slot(0x2A, "ROL", 1, 2, buildShift(modeAccumulator,    true,  true));
  slot(0x26, "ROL", 2, 5, buildShift(modeZeroPage,       true,  true));
  slot(0x36, "ROL", 2, 6, buildShift(modeZeroPageX,      true,  true));
  slot(0x2E, "ROL", 3, 6, buildShift(modeAbsolute,       true,  true));
  slot(0x3E, "ROL", 3, 7, buildShift(modeAbsoluteX,      true,  true));
  slot(0x6A, "ROR", 1, 2, buildShift(modeAccumulator,    false, true));
  slot(0x66, "ROR", 2, 5, buildShift(modeZeroPage,       false, true));
  slot(0x76, "ROR", 2, 6, buildShift(modeZeroPageX,      false, true));
  slot(0x6E, "ROR", 3, 6, buildShift(modeAbsolute,       false, true));
  slot(0x7E, "ROR", 3, 7, buildShift(modeAbsoluteX,      false, true));
  slot(0x0A, "ASL", 1, 2, buildShift(modeAccumulator,    true,  false));
  slot(0x06, "ASL", 2, 5, buildShift(modeZeroPage,       true,  false));
  slot(0x16, "ASL", 2, 6, buildShift(modeZeroPageX,      true,  false));
  slot(0x0E, "ASL", 3, 6, buildShift(modeAbsolute,       true,  false));
  slot(0x1E, "ASL", 3, 7, buildShift(modeAbsoluteX,      true,  false));
  slot(0x4A, "LSR", 1, 2, buildShift(modeAccumulator,    false, false));
  slot(0x46, "LSR", 2, 5, buildShift(modeZeroPage,       false, false));
  slot(0x56, "LSR", 2, 6, buildShift(modeZeroPageX,      false, false));
  slot(0x4E, "LSR", 3, 6, buildShift(modeAbsolute,       false, false));
  slot(0x5E, "LSR", 3, 7, buildShift(modeAbsoluteX,      false, false));

  // Flag set and clear:                      flag   value
  slot(0x38, "SEC", 1, 2, buildOpUpdateFlag(flagC, true));
  slot(0xF8, "SED", 1, 2, buildOpUpdateFlag(flagD, true));
  slot(0x78, "SEI", 1, 2, buildOpUpdateFlag(flagI, true));
  slot(0x18, "CLC", 1, 2, buildOpUpdateFlag(flagC, false));
  slot(0xD8, "CLD", 1, 2, buildOpUpdateFlag(flagD, false));
  slot(0x58, "CLI", 1, 2, buildOpUpdateFlag(flagI, false));
  slot(0xB8, "CLV", 1, 2, buildOpUpdateFlag(flagV, false));

  // Increments and decrements:           mode           inc
  slot(0xE6, "INC", 2, 5, buildOpIncDec(modeZeroPage,  true));
  slot(0xF6, "INC", 2, 6, buildOpIncDec(modeZeroPageX, true));
  slot(0xEE, "INC", 3, 6, buildOpIncDec(modeAbsolute,  true));
  slot(0xFE, "INC", 3, 7, buildOpIncDec(modeAbsoluteX, true));
  slot(0xC6, "DEC", 2, 5, buildOpIncDec(modeZeroPage,  false));
  slot(0xD6, "DEC", 2, 6, buildOpIncDec(modeZeroPageX, false));
  slot(0xCE, "DEC", 3, 6, buildOpIncDec(modeAbsolute,  false));
  slot(0xDE, "DEC", 3, 7, buildOpIncDec(modeAbsoluteX, false));
  slot(0xE8, "INX", 1, 2, buildOpIncDec(modeRegisterX, true));
  slot(0xC8, "INY", 1, 2, buildOpIncDec(modeRegisterY, true));
  slot(0xCA, "DEX", 1, 2, buildOpIncDec(modeRegisterX, false));
  slot(0x88, "DEY", 1, 2, buildOpIncDec(modeRegisterY, false));

  // Transfers:                          from   to
  slot(0xAA, "TAX", 1, 2, buildOpTransfer(regA,  regX));
  slot(0xA8, "TAY", 1, 2, buildOpTransfer(regA,  regY));
  slot(0x8A, "TXA", 1, 2, buildOpTransfer(regX,  regA));
  slot(0x98, "TYA", 1, 2, buildOpTransfer(regY,  regA));
  slot(0x9A, "TXS", 1, 2, buildOpTransfer(regX,  regSP));
  slot(0xBA, "TSX", 1, 2, buildOpTransfer(regSP, regX));

  // Loads:                           mode                  register
  slot(0xA9, "LDA", 2, 2, buildOpLoad(modeImmediate,        regA));
  slot(0xA5, "LDA", 2, 3, buildOpLoad(modeZeroPage,         regA));
  slot(0xB5, "LDA", 2, 4, buildOpLoad(modeZeroPageX,        regA));
  slot(0xAD, "LDA", 3, 4, buildOpLoad(modeAbsolute,         regA));
  slot(0xBD, "LDA", 3, 4, buildOpLoad(modeAbsoluteX,        regA));
  slot(0xB9, "LDA", 3, 4, buildOpLoad(modeAbsoluteY,        regA));
  slot(0xA1, "LDA", 2, 6, buildOpLoad(modeIndexedIndirectX, regA));
  slot(0xB1, "LDA", 2, 5, buildOpLoad(modeIndirectIndexedY, regA));
  slot(0xA2, "LDX", 2, 2, buildOpLoad(modeImmediate,        regX));
  slot(0xA6, "LDX", 2, 3, buildOpLoad(modeZeroPage,         regX));
  slot(0xB6, "LDX", 2, 4, buildOpLoad(modeZeroPageY,        regX));
  slot(0xAE, "LDX", 3, 4, buildOpLoad(modeAbsolute,         regX));
  slot(0xBE, "LDX", 3, 4, buildOpLoad(modeAbsoluteY,        regX));
  slot(0xA0, "LDY", 2, 2, buildOpLoad(modeImmediate,        regY));
  slot(0xA4, "LDY", 2, 3, buildOpLoad(modeZeroPage,         regY));
  slot(0xB4, "LDY", 2, 4, buildOpLoad(modeZeroPageX,        regY));
  slot(0xAC, "LDY", 3, 4, buildOpLoad(modeAbsolute,         regY));
  slot(0xBC, "LDY", 3, 4, buildOpLoad(modeAbsoluteX,        regY));

  // Stores:                           mode                  register
  slot(0x85, "STA", 2, 3, buildOpStore(modeZeroPage,         regA));
  slot(0x95, "STA", 2, 4, buildOpStore(modeZeroPageX,        regA));
  slot(0x8D, "STA", 3, 4, buildOpStore(modeAbsolute,         regA));
  slot(0x9D, "STA", 3, 5, buildOpStore(modeAbsoluteX,        regA));
  slot(0x99, "STA", 3, 5, buildOpStore(modeAbsoluteY,        regA));
  slot(0x81, "STA", 2, 6, buildOpStore(modeIndexedIndirectX, regA));
  slot(0x91, "STA", 2, 6, buildOpStore(modeIndirectIndexedY, regA));
  slot(0x86, "STX", 2, 3, buildOpStore(modeZeroPage,         regX));
  slot(0x96, "STX", 2, 4, buildOpStore(modeZeroPageY,        regX));
  slot(0x8E, "STX", 3, 4, buildOpStore(modeAbsolute,         regX));
  slot(0x84, "STY", 2, 3, buildOpStore(modeZeroPage,         regY));
  slot(0x94, "STY", 2, 4, buildOpStore(modeZeroPageX,        regY));
  slot(0x8C, "STY", 3, 4, buildOpStore(modeAbsolute,         regY));

  // Branches:                         flag   taken when set
  slot(0x90, "BCC", 2, 2, buildOpBranch(flagC, false));
  slot(0xB0, "BCS", 2, 2, buildOpBranch(flagC, true));
  slot(0xD0, "BNE", 2, 2, buildOpBranch(flagZ, false));
  slot(0xF0, "BEQ", 2, 2, buildOpBranch(flagZ, true));
  slot(0x10, "BPL", 2, 2, buildOpBranch(flagN, false));
  slot(0x30, "BMI", 2, 2, buildOpBranch(flagN, true));
  slot(0x50, "BVC", 2, 2, buildOpBranch(flagV, false));
  slot(0x70, "BVS", 2, 2, buildOpBranch(flagV, true));

  // No operation
  slot(0xEA, "NOP", 1, 2, opNOP);
  // clang-format on
  return t;
}

namespace {

// Complete before main runs, read-only afterwards.
const std::array<opcode, 256> opcodes = detail::buildOpcodeTable();

[[noreturn, gnu::cold, gnu::noinline]] void rejectLine(const opcode& op, lineBytes line) {
  if (line.empty()) throw lineError("the line is empty: it has no opcode byte");
  if (op.bytes == 0) throw lineError(fmt::format("opcode {:#04x} has no instruction", line[0]));
  throw lineError(
      fmt::format("{} needs {} bytes, the line has {}", op.name, op.bytes, line.size()));
}

}  // namespace

operand resolveWithAddressMode(state& s, std::span<const std::uint8_t> line, int addressMode) {
  return withMode(addressMode, [&](auto mode) {
    constexpr int m = decltype(mode)::value;
    if (line.size() < lineLength(m)) {
      throw lineError(fmt::format("addressing mode {} needs {} bytes, the line has {}", m,
                                  lineLength(m), line.size()));
    }
    return resolve<m>(s, line);
  });
}

void opNOP(state&, std::span<const std::uint8_t>, const opcode&) {}

const opcode& opcodeAt(std::uint8_t code) { return opcodes[code]; }

void executeLine(state& s, std::span<const std::uint8_t> line) {
  if (line.empty()) [[unlikely]] {
    rejectLine(opcodes[0], line);
  }
  const opcode& op = opcodes[line[0]];
  // One comparison rejects both a short line and an unfilled slot, whose bytes
  // of 0 wraps to the largest size_t.
  if (static_cast<std::size_t>(op.bytes - 1) >= line.size()) [[unlikely]] {
    rejectLine(op, line);
  }
  op.action(s, line, op);
}

}  // namespace quarvel
