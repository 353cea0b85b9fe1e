// The operations of the instruction families: what an instruction does to the
// registers once its operand is known. No bus and no line: the access sequences
// call these at their data cycle, the line API and every processor model alike.
#pragma once

#include <cstdint>

#include "quarvel/detail/inline.hpp"
#include "quarvel/registers.hpp"

namespace quarvel::detail {

// What an operation takes and gives, by the bus class of the instructions that
// use it.
using readOp = void (*)(registers&, std::uint8_t);            // takes the operand
using modifyOp = std::uint8_t (*)(registers&, std::uint8_t);  // takes it, gives the new value
using writeOp = std::uint8_t (*)(registers&);                 // gives the value to store
using impliedOp = void (*)(registers&);                       // the registers alone

// Bits 4 (B) and 5 of P exist only in a pushed byte: PHP and BRK push both set,
// IRQ and NMI push bit 5 alone, PLP and RTI drop what was pulled and read bit 5 as 1.
inline constexpr std::uint8_t bit5 = 0x20;
inline constexpr std::uint8_t pushedByInstruction = flagB | bit5;

// Flags without branches: on varied data each new flag value is a coin toss,
// which a conditional jump would mispredict half the time.
QUARVEL_ALWAYS_INLINE constexpr std::uint8_t zeroBit(std::uint8_t result) {
  return result == 0 ? flagZ : 0;
}

// Sets the flags of `mask` to their bits in `bits`; the other flags stay.
QUARVEL_ALWAYS_INLINE constexpr void setFlagBits(registers& r, std::uint8_t mask, unsigned bits) {
  r.setP(static_cast<std::uint8_t>((r.getP() & ~mask) | (bits & mask)));
}

// What PLP and RTI make of a pulled status byte.
QUARVEL_ALWAYS_INLINE constexpr std::uint8_t pulledStatus(std::uint8_t pulled) {
  return static_cast<std::uint8_t>((pulled & ~pushedByInstruction) | bit5);
}

// ---------------------------------------------------------------------------
// Loads, stores and transfers

// LDA, LDX, LDY, and PLA, PLX, PLY: Z and N from the value.
template <int Reg>
QUARVEL_ALWAYS_INLINE constexpr void load(registers& r, std::uint8_t v) {
  r.setRegister(Reg, v);
  r.updateFlagZN(v);
}

// STA, STX, STY, PHA, PHX, PHY: the register as it is.
template <int Reg>
QUARVEL_ALWAYS_INLINE constexpr std::uint8_t registerValue(registers& r) {
  return r.getRegister(Reg);
}

// TAX, TAY, TXA, TYA, TSX set Z and N from the value moved; TXS changes no flag.
template <int Src, int Dst>
QUARVEL_ALWAYS_INLINE constexpr void transfer(registers& r) {
  const std::uint8_t v = r.getRegister(Src);
  r.setRegister(Dst, v);
  if constexpr (Dst != regSP) r.updateFlagZN(v);
}

// ---------------------------------------------------------------------------
// Increments, decrements, shifts and rotates: the new value, with Z and N (and C
// for the shifts). The carry is not an input of INC and DEC.

template <bool Increment>
QUARVEL_ALWAYS_INLINE constexpr std::uint8_t incDec(registers& r, std::uint8_t v) {
  v = static_cast<std::uint8_t>(Increment ? v + 1 : v - 1);
  r.updateFlagZN(v);
  return v;
}

// A rotate shifts in the carry as it stood before the instruction; a shift
// shifts in a zero.
template <bool Left, bool Rotate>
QUARVEL_ALWAYS_INLINE constexpr std::uint8_t shift(registers& r, std::uint8_t v) {
  // C is bit 0, so the masked P is the bit itself; as getFlagBit's 1 or 0 the
  // compiler splits the rest on it (a set carry makes the result non-zero), a
  // jump on a coin toss.
  const unsigned oldCarry = Rotate ? r.getP() & flagC : 0U;
  const unsigned old = v;
  unsigned carry = 0;
  if constexpr (Left) {
    carry = old >> 7;
    v = static_cast<std::uint8_t>(old << 1 | oldCarry);
  } else {
    carry = old & 0x01U;
    v = static_cast<std::uint8_t>(old >> 1 | oldCarry << 7);
  }
  setFlagBits(r, flagN | flagZ | flagC, (v & flagN) | zeroBit(v) | carry);
  return v;
}

// ---------------------------------------------------------------------------
// Arithmetic

// How a part's ADC and SBC treat D.
inline constexpr int decimalNone = 0;  // binary whatever D holds: the NES's 2A03
inline constexpr int decimalNmos = 1;  // the NMOS rules: N, V, Z from intermediate sums
inline constexpr int decimalCmos = 2;  // the 65C02's: N and Z from the result

// ADC in binary: the sum of A, the operand and the carry. SBC is ADC of the
// operand's complement. V is set when both inputs have one sign and the sum the other.
QUARVEL_ALWAYS_INLINE constexpr void addBinary(registers& r, std::uint8_t m) {
  const unsigned a = r.getA();
  const unsigned sum = a + m + r.getFlagBit(flagC);
  const auto result = static_cast<std::uint8_t>(sum);
  const unsigned overflow = (~(a ^ m) & (a ^ sum) & 0x80) >> 1;
  setFlagBits(r, flagN | flagV | flagZ | flagC,
              (result & flagN) | overflow | zeroBit(result) | sum >> 8);
  r.setA(result);
}

// What decimal arithmetic changes. The out-of-line functions below take A and P
// as scalars and return them: given the address of the caller's registers, a
// run loop would keep them all in memory, and given them as one struct it would
// pack them on the stack for every instruction.
struct accumulatorAndFlags {
  std::uint8_t a;
  std::uint8_t p;
};

// ADC with D set, for any input, invalid digits too. The NMOS part takes N and V
// from the sum before the high digit is adjusted and Z from the binary sum; the
// 65C02 takes N and Z from the result. Out of line and shared by every ADC slot:
// programs rarely set D, and the binary path stays small.
template <int Decimal>
[[gnu::noinline, gnu::cold]] constexpr accumulatorAndFlags addDecimal(std::uint8_t a0,
                                                                      std::uint8_t p0,
                                                                      std::uint8_t m) {
  registers r{};
  r.setA(a0);
  r.setP(p0);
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
  const auto result = static_cast<std::uint8_t>(sum);
  if constexpr (Decimal == decimalCmos) {
    setFlagBits(r, flagN | flagV | flagZ | flagC,
                (result & flagN) | overflow | zeroBit(result) | carry);
  } else {
    setFlagBits(r, flagN | flagV | flagZ | flagC, negative | overflow | zero | carry);
  }
  return {result, r.getP()};
}

// SBC with D set. On the NMOS part every flag is that of the binary subtraction
// and only A is decimal, each digit corrected on its own; the 65C02 corrects the
// low digit from the whole byte (so an invalid digit may borrow from the high
// one) and takes N and Z from the result.
template <int Decimal>
[[gnu::noinline, gnu::cold]] constexpr accumulatorAndFlags subtractDecimal(std::uint8_t a0,
                                                                           std::uint8_t p0,
                                                                           std::uint8_t m) {
  registers r{};
  r.setA(a0);
  r.setP(p0);
  const int a = r.getA();
  const int carryIn = r.getFlagBit(flagC);
  int low = (a & 0x0F) - (m & 0x0F) + carryIn - 1;
  int difference = 0;
  if constexpr (Decimal == decimalCmos) {
    difference = a - m + carryIn - 1;
    if (difference < 0) difference -= 0x60;
    if (low < 0) difference -= 0x06;
  } else {
    if (low < 0) low = ((low - 0x06) & 0x0F) - 0x10;
    difference = (a & 0xF0) - (m & 0xF0) + low;
    if (difference < 0) difference -= 0x60;
  }
  addBinary(r, static_cast<std::uint8_t>(~m));
  const auto result = static_cast<std::uint8_t>(difference);
  r.setA(result);
  if constexpr (Decimal == decimalCmos) r.updateFlagZN(result);
  return {r.getA(), r.getP()};
}

// ADC, SBC, and the add and subtract of RRA and ISC.
template <bool Subtract, int Decimal>
QUARVEL_ALWAYS_INLINE constexpr void add(registers& r, std::uint8_t m) {
  if constexpr (Decimal != decimalNone) {
    // Programs rarely set D, so this branch is predicted well.
    if (r.getFlag(flagD)) [[unlikely]] {
      const accumulatorAndFlags out = Subtract ? subtractDecimal<Decimal>(r.getA(), r.getP(), m)
                                               : addDecimal<Decimal>(r.getA(), r.getP(), m);
      r.setA(out.a);
      r.setP(out.p);
      return;
    }
  }
  addBinary(r, Subtract ? static_cast<std::uint8_t>(~m) : m);
}

// ---------------------------------------------------------------------------
// Logic, compares and bit tests

inline constexpr int logicAnd = 0;  // AND
inline constexpr int logicOr = 1;   // ORA
inline constexpr int logicEor = 2;  // EOR: exclusive or

// AND, ORA, EOR: the result goes to A; Z and N from it.
template <int Operation>
QUARVEL_ALWAYS_INLINE constexpr void logic(registers& r, std::uint8_t m) {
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

// CMP, CPX, CPY: C, Z and N from register − operand, binary even with D set.
template <int Reg>
QUARVEL_ALWAYS_INLINE constexpr void compare(registers& r, std::uint8_t m) {
  // register − operand as register + ~operand + 1: bit 8 is the carry, set
  // when nothing was borrowed.
  const unsigned difference = r.getRegister(Reg) + (m ^ 0xFFU) + 1;
  const auto result = static_cast<std::uint8_t>(difference);
  setFlagBits(r, flagN | flagZ | flagC, (result & flagN) | zeroBit(result) | difference >> 8);
}

// BIT: Z from operand AND A; N and V from the operand alone.
QUARVEL_ALWAYS_INLINE constexpr void bit(registers& r, std::uint8_t m) {
  setFlagBits(r, flagN | flagV | flagZ,
              (m & (flagN | flagV)) | zeroBit(static_cast<std::uint8_t>(m & r.getA())));
}

// The 65C02's BIT #imm: Z alone, N and V kept.
QUARVEL_ALWAYS_INLINE constexpr void bitImmediate(registers& r, std::uint8_t m) {
  setFlagBits(r, flagZ, zeroBit(static_cast<std::uint8_t>(m & r.getA())));
}

// The 65C02's TSB and TRB: Z from A AND the operand, as BIT sets it, then the
// operand with A's bits set or cleared.
template <bool Set>
QUARVEL_ALWAYS_INLINE constexpr std::uint8_t testAndChangeBits(registers& r, std::uint8_t m) {
  setFlagBits(r, flagZ, zeroBit(static_cast<std::uint8_t>(m & r.getA())));
  return static_cast<std::uint8_t>(Set ? m | r.getA() : m & ~r.getA());
}

// The 65C02's RMB and SMB: one bit cleared or set, no flag changed.
template <int Bit, bool Set>
QUARVEL_ALWAYS_INLINE constexpr std::uint8_t changeBit(registers&, std::uint8_t m) {
  constexpr auto mask = static_cast<std::uint8_t>(1U << Bit);
  return static_cast<std::uint8_t>(Set ? m | mask : m & ~mask);
}

// ---------------------------------------------------------------------------
// Flags and the status byte

// SEC, SED, SEI, CLC, CLD, CLI, CLV
template <std::uint8_t Flag, bool Value>
QUARVEL_ALWAYS_INLINE constexpr void updateFlag(registers& r) {
  r.updateFlag(Flag, Value);
}

// PHP pushes P with B and bit 5 set and leaves P alone.
QUARVEL_ALWAYS_INLINE constexpr std::uint8_t pushedStatus(registers& r) {
  return static_cast<std::uint8_t>(r.getP() | pushedByInstruction);
}

// PLP drops the pulled bits 4 and 5.
QUARVEL_ALWAYS_INLINE constexpr void pullStatus(registers& r, std::uint8_t pulled) {
  r.setP(pulledStatus(pulled));
}

// NOP in every mode: the operand is read and dropped.
QUARVEL_ALWAYS_INLINE constexpr void ignore(registers&, std::uint8_t) {}
QUARVEL_ALWAYS_INLINE constexpr void nothing(registers&) {}

// The 65C02's STZ stores a zero.
QUARVEL_ALWAYS_INLINE constexpr std::uint8_t zero(registers&) { return 0; }

// ---------------------------------------------------------------------------
// Compositions: most undocumented NMOS instructions are two operations of the
// documented families in a row, on one operand.

// SLO, RLA, SRE, RRA, DCP, ISC: the read-modify-write operation, then the read
// operation on the new value, which is what is written back.
template <modifyOp Modify, readOp Read>
QUARVEL_ALWAYS_INLINE constexpr std::uint8_t modifyThenRead(registers& r, std::uint8_t m) {
  const std::uint8_t v = Modify(r, m);
  Read(r, v);
  return v;
}

// LAX: two loads of one value.
template <readOp First, readOp Second>
QUARVEL_ALWAYS_INLINE constexpr void both(registers& r, std::uint8_t m) {
  First(r, m);
  Second(r, m);
}

// An operation on the operand, then one on the registers alone: ANC, ALR.
template <readOp Read, impliedOp Then>
QUARVEL_ALWAYS_INLINE constexpr void readThen(registers& r, std::uint8_t m) {
  Read(r, m);
  Then(r);
}

// A read-modify-write operation applied to A, as its accumulator form does.
template <modifyOp Modify>
QUARVEL_ALWAYS_INLINE constexpr void onAccumulator(registers& r) {
  r.setA(Modify(r, r.getA()));
}

// ANC's second half: C becomes N.
QUARVEL_ALWAYS_INLINE constexpr void carryFromNegative(registers& r) {
  r.updateFlag(flagC, r.getFlag(flagN));
}

// SAX, SHA: the bits that two registers share.
template <int First, int Second>
QUARVEL_ALWAYS_INLINE constexpr std::uint8_t registersAnd(registers& r) {
  return static_cast<std::uint8_t>(r.getRegister(First) & r.getRegister(Second));
}

// ---------------------------------------------------------------------------
// Undocumented operations of their own

// ARR: AND, then ROR of A with the carry in, with flags from the adder that
// takes part: in binary C is bit 6 and V bit 6 XOR bit 5 of the result; in
// decimal each digit is corrected as the adder would and N, Z stay those of the
// uncorrected value.
template <int Decimal>
QUARVEL_ALWAYS_INLINE constexpr void arr(registers& r, std::uint8_t m) {
  const auto t = static_cast<std::uint8_t>(r.getA() & m);
  auto v = static_cast<std::uint8_t>(t >> 1 | r.getFlagBit(flagC) << 7);
  r.updateFlagZN(v);
  if (Decimal != decimalNone && r.getFlag(flagD)) {
    r.updateFlag(flagV, ((t ^ v) & 0x40) != 0);
    if ((t & 0x0F) + (t & 0x01) > 5) {
      v = static_cast<std::uint8_t>((v & 0xF0) | ((v + 6) & 0x0F));
    }
    const bool carry = (t & 0xF0) + (t & 0x10) > 0x50;
    if (carry) v = static_cast<std::uint8_t>(v + 0x60);
    r.updateFlag(flagC, carry);
  } else {
    r.updateFlag(flagC, (v & 0x40) != 0);
    r.updateFlag(flagV, ((v >> 6 ^ v >> 5) & 1) != 0);
  }
  r.setA(v);
}

// ANE (XAA): A = (A | magic) & X & operand. The magic constant is the chip's own.
template <std::uint8_t Magic>
QUARVEL_ALWAYS_INLINE constexpr void ane(registers& r, std::uint8_t m) {
  load<regA>(r, static_cast<std::uint8_t>((r.getA() | Magic) & r.getX() & m));
}

// LXA (LAX #): A = X = (A | magic) & operand.
template <std::uint8_t Magic>
QUARVEL_ALWAYS_INLINE constexpr void lxa(registers& r, std::uint8_t m) {
  const auto v = static_cast<std::uint8_t>((r.getA() | Magic) & m);
  load<regA>(r, v);
  load<regX>(r, v);
}

// SBX (AXS): X = (A & X) − operand, a compare's subtraction: no carry in, C set
// when nothing was borrowed, binary whatever D holds.
QUARVEL_ALWAYS_INLINE constexpr void sbx(registers& r, std::uint8_t m) {
  const auto ax = static_cast<std::uint8_t>(r.getA() & r.getX());
  const unsigned difference = ax + (m ^ 0xFFU) + 1;
  const auto result = static_cast<std::uint8_t>(difference);
  setFlagBits(r, flagN | flagZ | flagC, (result & flagN) | zeroBit(result) | difference >> 8);
  r.setX(result);
}

// LAS (LAR): A = X = S = operand & S.
QUARVEL_ALWAYS_INLINE constexpr void las(registers& r, std::uint8_t m) {
  const auto v = static_cast<std::uint8_t>(m & r.getSP());
  r.setSP(v);
  load<regA>(r, v);
  load<regX>(r, v);
}

// TAS (SHS): S = A & X, which is then stored like SHA's value.
QUARVEL_ALWAYS_INLINE constexpr std::uint8_t tas(registers& r) {
  r.setSP(static_cast<std::uint8_t>(r.getA() & r.getX()));
  return r.getSP();
}

}  // namespace quarvel::detail
