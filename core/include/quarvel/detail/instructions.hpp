// The instruction families as a table row names them: which access sequence an
// instruction runs and which operation it applies at its data cycle. One builder
// per family picks the operation for the row's parameters at compile time.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <type_traits>

#include "quarvel/detail/operations.hpp"
#include "quarvel/execute.hpp"

namespace quarvel::detail {

// The access sequences (see sequences.hpp), one per shape of bus activity.
inline constexpr int seqNone = 0;        // no instruction: the slot is refused
inline constexpr int seqRead = 1;        // R: the addressing cycles, then read the operand
inline constexpr int seqWrite = 2;       // W: the addressing cycles, then write
inline constexpr int seqModify = 3;      // M: read, write back (or read again), write
inline constexpr int seqImplied = 4;     // one discarded read of the next byte
inline constexpr int seqBranch = 5;      // the conditional branches and BRA
inline constexpr int seqPush = 6;        // PHA, PHP, PHX, PHY
inline constexpr int seqPull = 7;        // PLA, PLP, PLX, PLY
inline constexpr int seqJump = 8;        // JMP in its three modes
inline constexpr int seqCall = 9;        // JSR
inline constexpr int seqReturn = 10;     // RTS
inline constexpr int seqReturnInt = 11;  // RTI
inline constexpr int seqBreak = 12;      // BRK
inline constexpr int seqJam = 13;        // the NMOS part's JAM: it stops fetching
inline constexpr int seqWait = 14;       // the 65C02's WAI
inline constexpr int seqStop = 15;       // the 65C02's STP
inline constexpr int seqBitBranch = 16;  // the 65C02's BBR and BBS
inline constexpr int seqWriteHigh = 17;  // SHA, SHX, SHY, TAS: a W whose value meets the address
inline constexpr int seqSkip = 18;       // the 65C02's one-cycle NOPs: no access after the opcode
inline constexpr int seqLongNop = 19;    // the 65C02's eight-cycle NOP at 5C

// Whether a sequence sets PC beyond stepping over the instruction.
constexpr bool setsPC(int sequence) {
  return sequence == seqBranch || sequence == seqJump || sequence == seqCall ||
         sequence == seqReturn || sequence == seqReturnInt || sequence == seqBreak ||
         sequence == seqBitBranch;
}

// What a table row holds besides its descriptor columns: the sequence and the
// operation (one of the four kinds, by the sequence's class) with its parameters.
struct instruction {
  int sequence = seqNone;
  readOp read = nullptr;
  modifyOp modify = nullptr;
  writeOp write = nullptr;
  impliedOp implied = nullptr;
  std::uint8_t flag = 0;      // a branch's flag; a bit branch's bit mask
  bool ifSet = false;         // taken when the flag (or bit) is set
  bool decimalCycle = false;  // the 65C02's ADC and SBC: one more cycle with D set
};

constexpr instruction reading(readOp op) { return {.sequence = seqRead, .read = op}; }
constexpr instruction writing(writeOp op) { return {.sequence = seqWrite, .write = op}; }
constexpr instruction modifying(modifyOp op) { return {.sequence = seqModify, .modify = op}; }
constexpr instruction implied(impliedOp op) { return {.sequence = seqImplied, .implied = op}; }

template <int Value>
using intConstant = std::integral_constant<int, Value>;
template <std::uint8_t Value>
using byteConstant = std::integral_constant<std::uint8_t, Value>;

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
      return f(byteConstant<flagN>{});
    case flagV:
      return f(byteConstant<flagV>{});
    case flagD:
      return f(byteConstant<flagD>{});
    case flagI:
      return f(byteConstant<flagI>{});
    case flagZ:
      return f(byteConstant<flagZ>{});
    case flagC:
      return f(byteConstant<flagC>{});
    default:
      throw std::invalid_argument("not a flag an instruction names");
  }
}

// Calls f with a boolean as a compile-time constant.
template <typename F>
constexpr decltype(auto) withBool(bool b, F&& f) {
  return b ? f(std::true_type{}) : f(std::false_type{});
}

// Calls f with a decimal rule as a compile-time constant.
template <typename F>
constexpr decltype(auto) withDecimal(int decimal, F&& f) {
  switch (decimal) {
    case decimalNone:
      return f(intConstant<decimalNone>{});
    case decimalNmos:
      return f(intConstant<decimalNmos>{});
    case decimalCmos:
      return f(intConstant<decimalCmos>{});
    default:
      throw std::invalid_argument("not a decimal rule");
  }
}

// Modes in which a family has instructions; a row that names another is a
// mistake in the table, which stops the build.
constexpr bool isOperandMode(int mode) {
  return mode == modeImmediate || mode == modeZeroPage || mode == modeAbsolute ||
         mode == modeZeroPageX || mode == modeAbsoluteX || mode == modeAbsoluteY ||
         mode == modeZeroPageY || mode == modeIndexedIndirectX || mode == modeIndirectIndexedY ||
         mode == modeZeroPageIndirect;
}
// The modes of the documented read-modify-write instructions.
constexpr bool isReadModifyWriteMode(int mode) {
  return mode == modeAccumulator || mode == modeZeroPage || mode == modeZeroPageX ||
         mode == modeAbsolute || mode == modeAbsoluteX;
}
constexpr int requireMode(int mode, bool allowed) {
  if (!allowed) throw std::invalid_argument("the family has no instruction in this mode");
  return mode;
}

// ---------------------------------------------------------------------------
// The documented families

// LDA, LDX, LDY
constexpr instruction buildOpLoad(int addressMode, int regDst) {
  requireMode(addressMode, isOperandMode(addressMode));
  return withRegister(regDst, [](auto reg) { return reading(&load<decltype(reg)::value>); });
}

// STA, STX, STY: no flag changes.
constexpr instruction buildOpStore(int addressMode, int regSrc) {
  requireMode(addressMode, isOperandMode(addressMode) && addressMode != modeImmediate);
  return withRegister(regSrc,
                      [](auto reg) { return writing(&registerValue<decltype(reg)::value>); });
}

// TAX, TAY, TXA, TYA, TSX, TXS
constexpr instruction buildOpTransfer(int regSrc, int regDst) {
  return withRegister(regSrc, [regDst](auto src) {
    return withRegister(regDst, [](auto dst) {
      return implied(&transfer<decltype(src)::value, decltype(dst)::value>);
    });
  });
}

// INC, DEC and, on X and Y (modeRegisterX, modeRegisterY), INX, INY, DEX, DEY.
constexpr instruction buildOpIncDec(int addressMode, bool inc) {
  requireMode(addressMode, isReadModifyWriteMode(addressMode) || addressMode == modeRegisterX ||
                               addressMode == modeRegisterY);
  return withBool(inc,
                  [](auto increment) { return modifying(&incDec<decltype(increment)::value>); });
}

// ASL, LSR, ROL, ROR
constexpr instruction buildShift(int addressMode, bool isLeft, bool isRotate) {
  requireMode(addressMode, isReadModifyWriteMode(addressMode));
  return withBool(isLeft, [isRotate](auto left) {
    return withBool(isRotate, [](auto rotate) {
      return modifying(&shift<decltype(left)::value, decltype(rotate)::value>);
    });
  });
}

// ADC, SBC, by the part's decimal rule.
constexpr instruction buildOpAdd(int addressMode, bool isSubtract, int decimal = decimalNmos) {
  requireMode(addressMode, isOperandMode(addressMode));
  instruction i = withBool(isSubtract, [decimal](auto subtract) {
    return withDecimal(decimal, [](auto rule) {
      return reading(&add<decltype(subtract)::value, decltype(rule)::value>);
    });
  });
  i.decimalCycle = decimal == decimalCmos;
  return i;
}

// AND, ORA, EOR
constexpr instruction buildOpLogic(int addressMode, int operation) {
  requireMode(addressMode, isOperandMode(addressMode));
  switch (operation) {
    case logicAnd:
      return reading(&logic<logicAnd>);
    case logicOr:
      return reading(&logic<logicOr>);
    case logicEor:
      return reading(&logic<logicEor>);
    default:
      throw std::invalid_argument("not a logic operation");
  }
}

// CMP, CPX, CPY
constexpr instruction buildOpCompare(int addressMode, int regSrc) {
  requireMode(addressMode, isOperandMode(addressMode));
  return withRegister(regSrc, [](auto reg) { return reading(&compare<decltype(reg)::value>); });
}

// BIT; in the immediate mode (the 65C02's) it sets Z alone.
constexpr instruction buildOpBit(int addressMode) {
  return reading(addressMode == modeImmediate ? &bitImmediate : &bit);
}

// SEC, SED, SEI, CLC, CLD, CLI, CLV
constexpr instruction buildOpUpdateFlag(std::uint8_t flag, bool value) {
  return withFlag(flag, [value](auto f) {
    return withBool(
        value, [](auto v) { return implied(&updateFlag<decltype(f)::value, decltype(v)::value>); });
  });
}

// BPL, BMI, BVC, BVS, BCC, BCS, BNE, BEQ: taken when the flag equals `value`.
constexpr instruction buildOpBranch(std::uint8_t flag, bool value) {
  return {.sequence = seqBranch, .flag = flag, .ifSet = value};
}

// JMP abs, JMP (ind), and the 65C02's JMP (abs,X); the mode picks the sequence's form.
constexpr instruction buildOpJump(int addressMode) {
  requireMode(addressMode, addressMode == modeAbsolute || addressMode == modeIndirect ||
                               addressMode == modeAbsoluteIndexedIndirect);
  return {.sequence = seqJump};
}

// PHA, PHP and the 65C02's PHX, PHY. PHP pushes P with B and bit 5 set.
constexpr instruction buildOpPush(int regSrc) {
  if (regSrc == regP) return {.sequence = seqPush, .write = &pushedStatus};
  return withRegister(regSrc, [](auto reg) -> instruction {
    return {.sequence = seqPush, .write = &registerValue<decltype(reg)::value>};
  });
}

// PLA, PLP and the 65C02's PLX, PLY. PLA sets Z and N; PLP drops bits 4 and 5.
constexpr instruction buildOpPull(int regDst) {
  if (regDst == regP) return {.sequence = seqPull, .read = &pullStatus};
  return withRegister(regDst, [](auto reg) -> instruction {
    return {.sequence = seqPull, .read = &load<decltype(reg)::value>};
  });
}

// Instructions with a sequence of their own and nothing to choose.
inline constexpr instruction opJSR{.sequence = seqCall};
inline constexpr instruction opRTS{.sequence = seqReturn};
inline constexpr instruction opRTI{.sequence = seqReturnInt};
inline constexpr instruction opBRK{.sequence = seqBreak};

// NOP in every mode, the undocumented and the 65C02's ones included: the reads
// of the mode are made, nothing changes.
constexpr instruction buildOpNop(int addressMode) {
  if (addressMode == modeImplied) return implied(&nothing);
  requireMode(addressMode, isOperandMode(addressMode));
  return reading(&ignore);
}

// ---------------------------------------------------------------------------
// The operations by the name of their documented instruction, for the rows that
// compose them.
namespace ops {
inline constexpr modifyOp asl = &shift<true, false>;
inline constexpr modifyOp lsr = &shift<false, false>;
inline constexpr modifyOp rol = &shift<true, true>;
inline constexpr modifyOp ror = &shift<false, true>;
inline constexpr modifyOp inc = &incDec<true>;
inline constexpr modifyOp dec = &incDec<false>;
inline constexpr readOp ora = &logic<logicOr>;
inline constexpr readOp andA = &logic<logicAnd>;  // AND, which C++ keeps as a keyword
inline constexpr readOp eor = &logic<logicEor>;
inline constexpr readOp cmp = &compare<regA>;
inline constexpr readOp lda = &load<regA>;
inline constexpr readOp ldx = &load<regX>;
template <int Decimal>
inline constexpr readOp adc = &add<false, Decimal>;
template <int Decimal>
inline constexpr readOp sbc = &add<true, Decimal>;
}  // namespace ops

// ---------------------------------------------------------------------------
// The undocumented NMOS families

// SLO, RLA, SRE, RRA, DCP, ISC: a read-modify-write operation, then a read
// operation on the value it writes back.
template <modifyOp Modify, readOp Read>
inline constexpr instruction combined = modifying(&modifyThenRead<Modify, Read>);

// LAX: A and X loaded with one value.
inline constexpr instruction opLAX = reading(&both<ops::lda, ops::ldx>);
// SAX: A AND X stored.
inline constexpr instruction opSAX = writing(&registersAnd<regA, regX>);
// LAS: A, X and S loaded with the operand AND S.
inline constexpr instruction opLAS = reading(&las);
// ANC: AND, then C from N.
inline constexpr instruction opANC = reading(&readThen<ops::andA, &carryFromNegative>);
// ALR: AND, then LSR A.
inline constexpr instruction opALR = reading(&readThen<ops::andA, &onAccumulator<ops::lsr>>);
// ARR: AND, then ROR A with the adder's flags, by the part's decimal rule.
template <int Decimal>
inline constexpr instruction opARR = reading(&arr<Decimal>);
// ANE and LXA, with the chip's magic constant.
template <std::uint8_t Magic>
inline constexpr instruction opANE = reading(&ane<Magic>);
template <std::uint8_t Magic>
inline constexpr instruction opLXA = reading(&lxa<Magic>);
// SBX: X = (A AND X) − operand.
inline constexpr instruction opSBX = reading(&sbx);
// SHA, SHX, SHY, TAS: the stored value is ANDed with the base's high byte + 1,
// and replaces the high byte of the address when the index carries.
inline constexpr instruction opSHA{.sequence = seqWriteHigh, .write = &registersAnd<regA, regX>};
inline constexpr instruction opSHX{.sequence = seqWriteHigh, .write = &registerValue<regX>};
inline constexpr instruction opSHY{.sequence = seqWriteHigh, .write = &registerValue<regY>};
inline constexpr instruction opTAS{.sequence = seqWriteHigh, .write = &tas};
// JAM: the processor stops fetching until reset.
inline constexpr instruction opJAM{.sequence = seqJam};

// ---------------------------------------------------------------------------
// The 65C02's families

// STZ: a store of zero.
inline constexpr instruction opSTZ = writing(&zero);
// TSB, TRB
constexpr instruction buildOpTestBits(bool set) {
  return withBool(set, [](auto s) { return modifying(&testAndChangeBits<decltype(s)::value>); });
}

// Calls f with a bit number 0 to 7 as a compile-time constant.
template <typename F>
constexpr decltype(auto) withBit(int bit, F&& f) {
  switch (bit) {
    case 0:
      return f(intConstant<0>{});
    case 1:
      return f(intConstant<1>{});
    case 2:
      return f(intConstant<2>{});
    case 3:
      return f(intConstant<3>{});
    case 4:
      return f(intConstant<4>{});
    case 5:
      return f(intConstant<5>{});
    case 6:
      return f(intConstant<6>{});
    case 7:
      return f(intConstant<7>{});
    default:
      throw std::invalid_argument("a bit number is 0 to 7");
  }
}

// RMB0 to RMB7, SMB0 to SMB7
constexpr instruction buildOpChangeBit(int bit, bool set) {
  return withBit(bit, [set](auto b) {
    return withBool(
        set, [](auto s) { return modifying(&changeBit<decltype(b)::value, decltype(s)::value>); });
  });
}

// BBR0 to BBR7, BBS0 to BBS7: taken when bit `bit` of the zero-page byte is set
// (ifSet) or clear.
constexpr instruction buildOpBitBranch(int bit, bool ifSet) {
  if (bit < 0 || bit > 7) throw std::invalid_argument("a bit number is 0 to 7");
  return {.sequence = seqBitBranch, .flag = static_cast<std::uint8_t>(1U << bit), .ifSet = ifSet};
}

// BRA: a branch with no condition.
inline constexpr instruction opBRA{.sequence = seqBranch};
inline constexpr instruction opWAI{.sequence = seqWait};
inline constexpr instruction opSTP{.sequence = seqStop};
// The one-byte NOPs that take one cycle, and the eight-cycle one at 5C.
inline constexpr instruction opSkip{.sequence = seqSkip};
inline constexpr instruction opLongNop{.sequence = seqLongNop};

}  // namespace quarvel::detail
