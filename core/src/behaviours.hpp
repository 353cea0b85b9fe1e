// The instruction families: one behaviour template per family, instantiated for
// each slot's parameters, and one builder per family that picks the instance.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <type_traits>

#include "operands.hpp"
#include "quarvel/execute.hpp"
#include "stack.hpp"

namespace quarvel::detail {

// Throws the lineError for a line shorter than its instruction; out of line, so
// that the behaviours keep only a compare and a jump on their path.
[[noreturn, gnu::cold]] void rejectShortLine(const opcode& op, lineBytes line);

// Every behaviour that reads past the opcode byte first checks the line's length
// against its own, a constant, before it changes anything.
template <int Mode>
constexpr void requireLength(const opcode& op, lineBytes line) {
  if constexpr (lineLength(Mode) > 1) {
    if (line.size() < lineLength(Mode)) [[unlikely]] {
      rejectShortLine(op, line);
    }
  }
}

// Calls f with a register index as a compile-time constant.
template <typename F>
constexpr decltype(auto) withRegister(int reg, F&& f) {
  switch (reg) {
    case regA:
      return f(intConstant<regA>{});
    case regX:
      return f(intConstant<regX>{});
    case regY:
      return f(intConstant<regY>{});
    case regP:
      return f(intConstant<regP>{});
    case regSP:
      return f(intConstant<regSP>{});
    default:
      throw std::invalid_argument("not a register an instruction names");
  }
}

// Calls f with a flag mask as a compile-time constant.
template <typename F>
constexpr decltype(auto) withFlag(std::uint8_t flag, F&& f) {
  switch (flag) {
    case flagN:
      return f(std::integral_constant<std::uint8_t, flagN>{});
    case flagV:
      return f(std::integral_constant<std::uint8_t, flagV>{});
    case flagD:
      return f(std::integral_constant<std::uint8_t, flagD>{});
    case flagI:
      return f(std::integral_constant<std::uint8_t, flagI>{});
    case flagZ:
      return f(std::integral_constant<std::uint8_t, flagZ>{});
    case flagC:
      return f(std::integral_constant<std::uint8_t, flagC>{});
    default:
      throw std::invalid_argument("not a flag an instruction names");
  }
}

// Calls f with a boolean as a compile-time constant.
template <typename F>
constexpr decltype(auto) withBool(bool b, F&& f) {
  return b ? f(std::true_type{}) : f(std::false_type{});
}

// Flags without branches: on varied data each new flag value is a coin toss,
// which a conditional jump would mispredict half the time.
constexpr std::uint8_t zeroBit(std::uint8_t result) { return result == 0 ? flagZ : 0; }

// Sets the flags of `mask` to their bits in `bits`; the other flags stay.
constexpr void setFlagBits(registers& r, std::uint8_t mask, unsigned bits) {
  r.setP(static_cast<std::uint8_t>((r.getP() & ~mask) | (bits & mask)));
}

// ---------------------------------------------------------------------------
// Loads, stores and transfers

template <int Mode, int Reg>
void load(state& s, lineBytes line, const opcode& op) {
  requireLength<Mode>(op, line);
  const std::uint8_t value = resolve<Mode>(s, line).value;
  s.registers.setRegister(Reg, value);
  s.registers.updateFlagZN(value);
}

// LDA, LDX, LDY
constexpr opFunc buildOpLoad(int addressMode, int regDst) {
  return withMode(addressMode, [regDst](auto mode) {
    return withRegister(regDst, [](auto reg) -> opFunc {
      return &load<decltype(mode)::value, decltype(reg)::value>;
    });
  });
}

template <int Mode, int Reg>
void store(state& s, lineBytes line, const opcode& op) {
  requireLength<Mode>(op, line);
  resolve<Mode>(s, line).setValue(s.registers.getRegister(Reg));
}

// STA, STX, STY: no flag changes.
constexpr opFunc buildOpStore(int addressMode, int regSrc) {
  return withMode(addressMode, [regSrc](auto mode) {
    return withRegister(regSrc, [](auto reg) -> opFunc {
      return &store<decltype(mode)::value, decltype(reg)::value>;
    });
  });
}

template <int Src, int Dst>
void transfer(state& s, lineBytes, const opcode&) {
  const std::uint8_t v = s.registers.getRegister(Src);
  s.registers.setRegister(Dst, v);
  if constexpr (Dst != regSP) s.registers.updateFlagZN(v);
}

// TAX, TAY, TXA, TYA, TSX set Z and N from the value moved; TXS changes no flag.
constexpr opFunc buildOpTransfer(int regSrc, int regDst) {
  return withRegister(regSrc, [regDst](auto src) {
    return withRegister(regDst, [](auto dst) -> opFunc {
      return &transfer<decltype(src)::value, decltype(dst)::value>;
    });
  });
}

// ---------------------------------------------------------------------------
// Increments, decrements, shifts and rotates

template <int Mode, bool Increment>
void incDec(state& s, lineBytes line, const opcode& op) {
  requireLength<Mode>(op, line);
  auto [value, setValue] = resolve<Mode>(s, line);
  value = static_cast<std::uint8_t>(Increment ? value + 1 : value - 1);
  s.registers.updateFlagZN(value);
  setValue(value);
}

// INC, DEC and, on X and Y, INX, INY, DEX, DEY. The carry is not affected.
constexpr opFunc buildOpIncDec(int addressMode, bool inc) {
  return withMode(addressMode, [inc](auto mode) {
    return withBool(inc, [](auto increment) -> opFunc {
      return &incDec<decltype(mode)::value, decltype(increment)::value>;
    });
  });
}

template <int Mode, bool Left, bool Rotate>
void shift(state& s, lineBytes line, const opcode& op) {
  requireLength<Mode>(op, line);
  auto [value, setValue] = resolve<Mode>(s, line);
  registers& r = s.registers;
  const unsigned oldCarry = Rotate ? r.getFlagBit(flagC) : 0;
  const unsigned old = value;
  unsigned carry = 0;
  if constexpr (Left) {
    carry = old >> 7;
    value = static_cast<std::uint8_t>(old << 1 | oldCarry);
  } else {
    carry = old & 0x01U;
    value = static_cast<std::uint8_t>(old >> 1 | oldCarry << 7);
  }
  setFlagBits(r, flagN | flagZ | flagC, (value & flagN) | zeroBit(value) | carry);
  setValue(value);
}

// ASL, LSR, ROL, ROR. A rotate shifts in the carry as it stood before the
// instruction; a shift shifts in a zero.
constexpr opFunc buildShift(int addressMode, bool isLeft, bool isRotate) {
  return withMode(addressMode, [isLeft, isRotate](auto mode) {
    return withBool(isLeft, [isRotate](auto left) {
      return withBool(isRotate, [](auto rotate) -> opFunc {
        return &shift<decltype(mode)::value, decltype(left)::value, decltype(rotate)::value>;
      });
    });
  });
}

// ---------------------------------------------------------------------------
// Arithmetic, logic and compares

// ADC in binary: the sum of A, the operand and the carry. SBC is ADC of the
// operand's complement. V is set when both inputs have one sign and the sum the other.
constexpr void addBinary(registers& r, std::uint8_t m) {
  const unsigned a = r.getA();
  const unsigned sum = a + m + r.getFlagBit(flagC);
  const auto result = static_cast<std::uint8_t>(sum);
  const unsigned overflow = (~(a ^ m) & (a ^ sum) & 0x80) >> 1;
  setFlagBits(r, flagN | flagV | flagZ | flagC,
              (result & flagN) | overflow | zeroBit(result) | sum >> 8);
  r.setA(result);
}

// ADC with D set, as the NMOS part does it for any input, invalid digits too: N
// and V come from the sum before the high digit is adjusted, Z from the binary sum.
// Out of line and shared by every ADC slot: programs rarely set D, and the
// binary path stays small.
[[gnu::noinline, gnu::cold]] inline void addDecimal(registers& r, std::uint8_t m) {
  const int a = r.getA();
  const int carryIn = r.getFlagBit(flagC);
  int low = (a & 0x0F) + (m & 0x0F) + carryIn;
  // The mask lets a single carry of 0x10 into the high digit, whatever the digits.
  if (low >= 0x0A) low = ((low + 0x06) & 0x0F) + 0x10;
  int sum = (a & 0xF0) + (m & 0xF0) + low;
  const unsigned negative = sum & 0x80;
  const unsigned overflow = (~(a ^ m) & (a ^ sum) & 0x80) >> 1;
  const unsigned zero = zeroBit(static_cast<std::uint8_t>(a + m + carryIn));
  if (sum >= 0xA0) sum += 0x60;
  const unsigned carry = sum >= 0x100 ? flagC : 0;
  setFlagBits(r, flagN | flagV | flagZ | flagC, negative | overflow | zero | carry);
  r.setA(static_cast<std::uint8_t>(sum));
}

// SBC with D set: every flag is that of the binary subtraction; only A is decimal.
[[gnu::noinline, gnu::cold]] inline void subtractDecimal(registers& r, std::uint8_t m) {
  const int a = r.getA();
  const int carryIn = r.getFlagBit(flagC);
  int low = (a & 0x0F) - (m & 0x0F) + carryIn - 1;
  if (low < 0) low = ((low - 0x06) & 0x0F) - 0x10;
  int difference = (a & 0xF0) - (m & 0xF0) + low;
  if (difference < 0) difference -= 0x60;
  addBinary(r, static_cast<std::uint8_t>(~m));
  r.setA(static_cast<std::uint8_t>(difference));
}

template <int Mode, bool Subtract>
void add(state& s, lineBytes line, const opcode& op) {
  requireLength<Mode>(op, line);
  const std::uint8_t m = resolve<Mode>(s, line).value;
  registers& r = s.registers;
  // Programs rarely set D, so this branch is predicted well.
  if (r.getFlag(flagD)) [[unlikely]] {
    if constexpr (Subtract) {
      subtractDecimal(r, m);
    } else {
      addDecimal(r, m);
    }
    return;
  }
  addBinary(r, Subtract ? static_cast<std::uint8_t>(~m) : m);
}

// ADC, SBC
constexpr opFunc buildOpAdd(int addressMode, bool isSubtract) {
  return withMode(addressMode, [isSubtract](auto mode) {
    return withBool(isSubtract, [](auto subtract) -> opFunc {
      return &add<decltype(mode)::value, decltype(subtract)::value>;
    });
  });
}

// The operations of the logic family.
inline constexpr int logicAnd = 0;  // AND
inline constexpr int logicOr = 1;   // ORA
inline constexpr int logicEor = 2;  // EOR: exclusive or

template <int Mode, int Operation>
void logic(state& s, lineBytes line, const opcode& op) {
  requireLength<Mode>(op, line);
  const std::uint8_t m = resolve<Mode>(s, line).value;
  registers& r = s.registers;
  std::uint8_t a = r.getA();
  if constexpr (Operation == logicAnd) {
    a &= m;
  } else if constexpr (Operation == logicOr) {
    a |= m;
  } else {
    static_assert(Operation == logicEor, "not a logic operation");
    a ^= m;
  }
  r.setA(a);
  r.updateFlagZN(a);
}

// AND, ORA, EOR: the result goes to A; Z and N from it.
constexpr opFunc buildOpLogic(int addressMode, int operation) {
  return withMode(addressMode, [operation](auto mode) -> opFunc {
    switch (operation) {
      case logicAnd:
        return &logic<decltype(mode)::value, logicAnd>;
      case logicOr:
        return &logic<decltype(mode)::value, logicOr>;
      case logicEor:
        return &logic<decltype(mode)::value, logicEor>;
      default:
        throw std::invalid_argument("not a logic operation");
    }
  });
}

template <int Mode, int Reg>
void compare(state& s, lineBytes line, const opcode& op) {
  requireLength<Mode>(op, line);
  const std::uint8_t m = resolve<Mode>(s, line).value;
  registers& r = s.registers;
  // register − operand as register + ~operand + 1: bit 8 is the carry, set
  // when nothing was borrowed.
  const unsigned difference = r.getRegister(Reg) + (m ^ 0xFFU) + 1;
  const auto result = static_cast<std::uint8_t>(difference);
  setFlagBits(r, flagN | flagZ | flagC, (result & flagN) | zeroBit(result) | difference >> 8);
}

// CMP, CPX, CPY: C, Z and N from register − operand, binary even with D set.
constexpr opFunc buildOpCompare(int addressMode, int regSrc) {
  return withMode(addressMode, [regSrc](auto mode) {
    return withRegister(regSrc, [](auto reg) -> opFunc {
      return &compare<decltype(mode)::value, decltype(reg)::value>;
    });
  });
}

template <int Mode>
void bit(state& s, lineBytes line, const opcode& op) {
  requireLength<Mode>(op, line);
  const std::uint8_t value = resolve<Mode>(s, line).value;
  registers& r = s.registers;
  setFlagBits(r, flagN | flagV | flagZ,
              (value & (flagN | flagV)) | zeroBit(static_cast<std::uint8_t>(value & r.getA())));
}

// BIT: Z from operand AND A; N and V from the operand alone.
constexpr opFunc buildOpBit(int addressMode) {
  return withMode(addressMode, [](auto mode) -> opFunc { return &bit<decltype(mode)::value>; });
}

// ---------------------------------------------------------------------------
// Flags and branches

template <std::uint8_t Flag, bool Value>
void updateFlag(state& s, lineBytes, const opcode&) {
  s.registers.updateFlag(Flag, Value);
}

// SEC, SED, SEI, CLC, CLD, CLI, CLV
constexpr opFunc buildOpUpdateFlag(std::uint8_t flag, bool value) {
  return withFlag(flag, [value](auto f) {
    return withBool(value, [](auto v) -> opFunc {
      return &updateFlag<decltype(f)::value, decltype(v)::value>;
    });
  });
}

template <std::uint8_t Flag, bool IfSet>
void branch(state& s, lineBytes line, const opcode& op) {
  requireLength<modeRelative>(op, line);
  registers& r = s.registers;
  // The displacement is masked rather than jumped over: whether a branch of a
  // program is taken is far less predictable than that of this function.
  const int taken = r.getFlag(Flag) == IfSet ? 1 : 0;
  const auto displacement = static_cast<std::int8_t>(line[1]);
  r.setPC(static_cast<std::uint16_t>(r.getPC() + (displacement & -taken)));
}

// BPL, BMI, BVC, BVS, BCC, BCS, BNE, BEQ: taken when the flag equals `value`.
// The displacement is added to PC as it stands, the address of the next instruction.
constexpr opFunc buildOpBranch(std::uint8_t flag, bool value) {
  return withFlag(flag, [value](auto f) {
    return withBool(
        value, [](auto v) -> opFunc { return &branch<decltype(f)::value, decltype(v)::value>; });
  });
}

// ---------------------------------------------------------------------------
// Jumps, subroutines and interrupts

template <int Mode>
void jump(state& s, lineBytes line, const opcode& op) {
  requireLength<Mode>(op, line);
  std::uint16_t target = getWordInLine(line);
  if constexpr (Mode == modeIndirect) {
    // The pointer's high byte comes from its own page: ($10FF) reads $10FF and $1000.
    const auto high = static_cast<std::uint16_t>((target & 0xFF00) | ((target + 1) & 0x00FF));
    target = static_cast<std::uint16_t>(s.memory[target] | s.memory[high] << 8);
  }
  s.registers.setPC(target);
}

// JMP oper16 and JMP (oper16)
constexpr opFunc buildOpJump(int addressMode) {
  switch (addressMode) {
    case modeAbsolute:
      return &jump<modeAbsolute>;
    case modeIndirect:
      return &jump<modeIndirect>;
    default:
      throw std::invalid_argument("JMP is absolute or indirect");
  }
}

// JSR pushes the address of its own last byte, PC − 1, high byte first. Like
// the processor, it reads the target's high byte after the pushes: a line read
// in place from a stack that the pushes overwrite jumps where the NMOS part does.
inline void opJSR(state& s, lineBytes line, const opcode& op) {
  requireLength<modeAbsolute>(op, line);
  const std::uint8_t low = line[1];
  pushWord(s, static_cast<std::uint16_t>(s.registers.getPC() - 1));
  s.registers.setPC(static_cast<std::uint16_t>(low | line[2] << 8));
}

// RTS continues after the JSR: the pulled address plus one.
inline void opRTS(state& s, lineBytes, const opcode&) {
  s.registers.setPC(static_cast<std::uint16_t>(pullWord(s) + 1));
}

// BRK skips the byte after it: it pushes PC + 1, then P with B and bit 5 set.
inline void opBRK(state& s, lineBytes, const opcode&) {
  enterInterrupt(s, static_cast<std::uint16_t>(s.registers.getPC() + 1),
                 s.registers.getP() | pushedByInstruction, vectorIRQ);
}

// RTI pulls P, then PC, and continues exactly there.
inline void opRTI(state& s, lineBytes, const opcode&) {
  s.registers.setP(pulledStatus(pull(s)));
  s.registers.setPC(pullWord(s));
}

// ---------------------------------------------------------------------------
// The stack

template <int Reg>
void pushRegister(state& s, lineBytes, const opcode&) {
  std::uint8_t v = s.registers.getRegister(Reg);
  if constexpr (Reg == regP) v |= pushedByInstruction;
  push(s, v);
}

// PHA pushes A as it is; PHP pushes P with B and bit 5 set and leaves P alone.
constexpr opFunc buildOpPush(int regSrc) {
  switch (regSrc) {
    case regA:
      return &pushRegister<regA>;
    case regP:
      return &pushRegister<regP>;
    default:
      throw std::invalid_argument("only A and P are pushed");
  }
}

template <int Reg>
void pullRegister(state& s, lineBytes, const opcode&) {
  const std::uint8_t v = pull(s);
  if constexpr (Reg == regP) {
    s.registers.setP(pulledStatus(v));
  } else {
    s.registers.setRegister(Reg, v);
    s.registers.updateFlagZN(v);
  }
}

// PLA sets Z and N from the byte; PLP drops the pulled bits 4 and 5.
constexpr opFunc buildOpPull(int regDst) {
  switch (regDst) {
    case regA:
      return &pullRegister<regA>;
    case regP:
      return &pullRegister<regP>;
    default:
      throw std::invalid_argument("only A and P are pulled");
  }
}

}  // namespace quarvel::detail
