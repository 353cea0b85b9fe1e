// The NMOS 6502's opcode table: the 151 opcodes of its datasheet, then the 105
// undocumented ones, each family under its own comment. The NES's 2A03 is the same
// part with another decimal rule and magic constant.
#pragma once

#include <cstdint>

#include "quarvel/detail/instructions.hpp"
#include "quarvel/detail/table.hpp"
#include "quarvel/execute.hpp"

namespace quarvel::detail {

// Decimal: how ADC, SBC, RRA, ISC and ARR treat D. Magic: the constant of ANE and
// LXA, which differs between chips.
template <int Decimal, std::uint8_t Magic>
constexpr table nmos6502Table() {
  // The table must hold a value before a row is written, since constant evaluation may not read
  // uninitialised storage. The 151 `slot` rows and 105 `undocumented` rows below name 256
  // different opcodes, so together they cover the whole byte and no row overwrites another; their
  // order carries no meaning.
  table t{};
  // Columns of a row: opcode, mnemonic, length in bytes, base cycles, whether an index crossing a
  // page adds a cycle, addressing mode, handler, then the handler's own arguments. 0xBD reads as
  // LDA absolute,X: 3 bytes, 4 cycles, one more on a crossing.
  const rowWriter slot{t, true};
  // Both writers fill the same `t` and differ in the flag alone, so the writer chosen for a row is
  // what marks its opcode as documented or not.
  const rowWriter undocumented{t, false};

  // clang-format off
  // Bit test                    mode
  slot(0x24, "BIT", 2, 3, cross0, modeZeroPage,         buildOpBit);
  // The extra byte and cycle against zero page fetch the address's high half. BIT leaves A alone:
  // with A = 0x01 and operand 0xC0, Z is set because no bits are shared, and N and V are set from
  // the operand.
  slot(0x2C, "BIT", 3, 4, cross0, modeAbsolute,         buildOpBit);

  // Shifts and rotates          mode                               isLeft isRotate
  slot(0x2A, "ROL", 1, 2, cross0, modeAccumulator,      buildShift, true,  true);
  // Two cycles more than a zero page load: a read-modify-write reads the operand, writes the old
  // value back while it computes, then writes the new one.
  slot(0x26, "ROL", 2, 5, cross0, modeZeroPage,         buildShift, true,  true);
  slot(0x36, "ROL", 2, 6, cross0, modeZeroPageX,        buildShift, true,  true);
  slot(0x2E, "ROL", 3, 6, cross0, modeAbsolute,         buildShift, true,  true);
  // A fixed 7 with cross0, unlike the indexed loads. An instruction that writes must wait for the
  // corrected address, so the fix-up cycle is spent whether or not X crosses a page.
  slot(0x3E, "ROL", 3, 7, cross0, modeAbsoluteX,        buildShift, true,  true);
  // Rotating right moves the old carry into bit 7 and bit 0 into the carry. With A = 0x01 and C =
  // 1 the result is 0x80, C stays 1 and N is set.
  slot(0x6A, "ROR", 1, 2, cross0, modeAccumulator,      buildShift, false, true);
  slot(0x66, "ROR", 2, 5, cross0, modeZeroPage,         buildShift, false, true);
  slot(0x76, "ROR", 2, 6, cross0, modeZeroPageX,        buildShift, false, true);
  slot(0x6E, "ROR", 3, 6, cross0, modeAbsolute,         buildShift, false, true);
  slot(0x7E, "ROR", 3, 7, cross0, modeAbsoluteX,        buildShift, false, true);
  // As isRotate is false the old carry is ignored: 0x80 becomes 0x00 with C and Z set, whatever C
  // held before.
  slot(0x0A, "ASL", 1, 2, cross0, modeAccumulator,      buildShift, true,  false);
  slot(0x06, "ASL", 2, 5, cross0, modeZeroPage,         buildShift, true,  false);
  slot(0x16, "ASL", 2, 6, cross0, modeZeroPageX,        buildShift, true,  false);
  slot(0x0E, "ASL", 3, 6, cross0, modeAbsolute,         buildShift, true,  false);
  slot(0x1E, "ASL", 3, 7, cross0, modeAbsoluteX,        buildShift, true,  false);
  // A zero enters at bit 7, so LSR leaves N clear for any input; 0x01 becomes 0x00 with C and Z
  // set.
  slot(0x4A, "LSR", 1, 2, cross0, modeAccumulator,      buildShift, false, false);
  slot(0x46, "LSR", 2, 5, cross0, modeZeroPage,         buildShift, false, false);
  slot(0x56, "LSR", 2, 6, cross0, modeZeroPageX,        buildShift, false, false);
  slot(0x4E, "LSR", 3, 6, cross0, modeAbsolute,         buildShift, false, false);
  slot(0x5E, "LSR", 3, 7, cross0, modeAbsoluteX,        buildShift, false, false);

  // Flag set and clear          mode                                      flag   value
  slot(0x38, "SEC", 1, 2, cross0, modeImplied,          buildOpUpdateFlag, flagC, true);
  // No Decimal is passed here, so D can be set and pushed on every variant, even with decimalNone,
  // where the arithmetic does not look at it.
  slot(0xF8, "SED", 1, 2, cross0, modeImplied,          buildOpUpdateFlag, flagD, true);
  slot(0x78, "SEI", 1, 2, cross0, modeImplied,          buildOpUpdateFlag, flagI, true);
  slot(0x18, "CLC", 1, 2, cross0, modeImplied,          buildOpUpdateFlag, flagC, false);
  slot(0xD8, "CLD", 1, 2, cross0, modeImplied,          buildOpUpdateFlag, flagD, false);
  slot(0x58, "CLI", 1, 2, cross0, modeImplied,          buildOpUpdateFlag, flagI, false);
  // V has a clear and no matching set instruction; it otherwise changes through arithmetic, BIT,
  // ARR or a pulled status byte.
  slot(0xB8, "CLV", 1, 2, cross0, modeImplied,          buildOpUpdateFlag, flagV, false);

  // Increments and decrements   mode                                  inc
  slot(0xE6, "INC", 2, 5, cross0, modeZeroPage,         buildOpIncDec, true);
  slot(0xF6, "INC", 2, 6, cross0, modeZeroPageX,        buildOpIncDec, true);
  slot(0xEE, "INC", 3, 6, cross0, modeAbsolute,         buildOpIncDec, true);
  slot(0xFE, "INC", 3, 7, cross0, modeAbsoluteX,        buildOpIncDec, true);
  slot(0xC6, "DEC", 2, 5, cross0, modeZeroPage,         buildOpIncDec, false);
  slot(0xD6, "DEC", 2, 6, cross0, modeZeroPageX,        buildOpIncDec, false);
  slot(0xCE, "DEC", 3, 6, cross0, modeAbsolute,         buildOpIncDec, false);
  slot(0xDE, "DEC", 3, 7, cross0, modeAbsoluteX,        buildOpIncDec, false);
  // The register stands in as the addressing mode, so INX, INY, DEX and DEY share the builder of
  // INC and DEC. 0xFF wraps to 0x00 with Z set, and C does not record the wrap.
  slot(0xE8, "INX", 1, 2, cross0, modeRegisterX,        buildOpIncDec, true);
  slot(0xC8, "INY", 1, 2, cross0, modeRegisterY,        buildOpIncDec, true);
  slot(0xCA, "DEX", 1, 2, cross0, modeRegisterX,        buildOpIncDec, false);
  slot(0x88, "DEY", 1, 2, cross0, modeRegisterY,        buildOpIncDec, false);

  // Transfers                   mode                                    from   to
  slot(0xAA, "TAX", 1, 2, cross0, modeImplied,          buildOpTransfer, regA,  regX);
  slot(0xA8, "TAY", 1, 2, cross0, modeImplied,          buildOpTransfer, regA,  regY);
  slot(0x8A, "TXA", 1, 2, cross0, modeImplied,          buildOpTransfer, regX,  regA);
  slot(0x98, "TYA", 1, 2, cross0, modeImplied,          buildOpTransfer, regY,  regA);
  // The one transfer that leaves Z and N alone, because its destination is the stack pointer. TSX
  // below sets them from the value moved.
  slot(0x9A, "TXS", 1, 2, cross0, modeImplied,          buildOpTransfer, regX,  regSP);
  slot(0xBA, "TSX", 1, 2, cross0, modeImplied,          buildOpTransfer, regSP, regX);

  // Loads                       mode                                register
  slot(0xA9, "LDA", 2, 2, cross0, modeImmediate,        buildOpLoad, regA);
  slot(0xA5, "LDA", 2, 3, cross0, modeZeroPage,         buildOpLoad, regA);
  slot(0xB5, "LDA", 2, 4, cross0, modeZeroPageX,        buildOpLoad, regA);
  slot(0xAD, "LDA", 3, 4, cross0, modeAbsolute,         buildOpLoad, regA);
  // Four cycles when the index stays in the page, five when it does not: base 0x12F0 with X = 0x20
  // gives 0x1310, and the high byte needs correcting from 0x12 to 0x13. From base 0x1200 the same
  // X costs nothing extra.
  slot(0xBD, "LDA", 3, 4, cross1, modeAbsoluteX,        buildOpLoad, regA);
  slot(0xB9, "LDA", 3, 4, cross1, modeAbsoluteY,        buildOpLoad, regA);
  // X is added to the zero page pointer's location, before the pointer is read. The final address
  // is not indexed, so there is no crossing to pay for.
  slot(0xA1, "LDA", 2, 6, cross0, modeIndexedIndirectX, buildOpLoad, regA);
  // Here Y is added after the pointer is read, so the sum can leave the page and the row needs
  // cross1.
  slot(0xB1, "LDA", 2, 5, cross1, modeIndirectIndexedY, buildOpLoad, regA);
  slot(0xA2, "LDX", 2, 2, cross0, modeImmediate,        buildOpLoad, regX);
  slot(0xA6, "LDX", 2, 3, cross0, modeZeroPage,         buildOpLoad, regX);
  // LDX indexes by Y, here and in the absolute form, because X is the register being loaded. The
  // modes of these rows cannot be copied from LDA or LDY.
  slot(0xB6, "LDX", 2, 4, cross0, modeZeroPageY,        buildOpLoad, regX);
  slot(0xAE, "LDX", 3, 4, cross0, modeAbsolute,         buildOpLoad, regX);
  slot(0xBE, "LDX", 3, 4, cross1, modeAbsoluteY,        buildOpLoad, regX);
  slot(0xA0, "LDY", 2, 2, cross0, modeImmediate,        buildOpLoad, regY);
  slot(0xA4, "LDY", 2, 3, cross0, modeZeroPage,         buildOpLoad, regY);
  slot(0xB4, "LDY", 2, 4, cross0, modeZeroPageX,        buildOpLoad, regY);
  slot(0xAC, "LDY", 3, 4, cross0, modeAbsolute,         buildOpLoad, regY);
  slot(0xBC, "LDY", 3, 4, cross1, modeAbsoluteX,        buildOpLoad, regY);

  // Stores                      mode                                 register
  slot(0x85, "STA", 2, 3, cross0, modeZeroPage,         buildOpStore, regA);
  slot(0x95, "STA", 2, 4, cross0, modeZeroPageX,        buildOpStore, regA);
  slot(0x8D, "STA", 3, 4, cross0, modeAbsolute,         buildOpStore, regA);
  // One cycle more than the same LDA, and fixed: a load may read early from the uncorrected
  // address and retry, but a store there would change the wrong byte, so it always waits.
  slot(0x9D, "STA", 3, 5, cross0, modeAbsoluteX,        buildOpStore, regA);
  slot(0x99, "STA", 3, 5, cross0, modeAbsoluteY,        buildOpStore, regA);
  slot(0x81, "STA", 2, 6, cross0, modeIndexedIndirectX, buildOpStore, regA);
  // The 6 already includes the fix-up cycle that LDA's 5 with cross1 pays only on a crossing.
  slot(0x91, "STA", 2, 6, cross0, modeIndirectIndexedY, buildOpStore, regA);
  slot(0x86, "STX", 2, 3, cross0, modeZeroPage,         buildOpStore, regX);
  slot(0x96, "STX", 2, 4, cross0, modeZeroPageY,        buildOpStore, regX);
  slot(0x8E, "STX", 3, 4, cross0, modeAbsolute,         buildOpStore, regX);
  slot(0x84, "STY", 2, 3, cross0, modeZeroPage,         buildOpStore, regY);
  slot(0x94, "STY", 2, 4, cross0, modeZeroPageX,        buildOpStore, regY);
  slot(0x8C, "STY", 3, 4, cross0, modeAbsolute,         buildOpStore, regY);

  // Branches, relative          mode                                  flag   taken when set
  slot(0x90, "BCC", 2, 2, cross0, modeRelative,         buildOpBranch, flagC, false);
  // The 2 is the cost of a branch not taken. On the 6502 a taken branch costs 3 cycles, or 4 when
  // the target lies in another page, and the row's base count includes neither.
  slot(0xB0, "BCS", 2, 2, cross0, modeRelative,         buildOpBranch, flagC, true);
  slot(0xD0, "BNE", 2, 2, cross0, modeRelative,         buildOpBranch, flagZ, false);
  slot(0xF0, "BEQ", 2, 2, cross0, modeRelative,         buildOpBranch, flagZ, true);
  slot(0x10, "BPL", 2, 2, cross0, modeRelative,         buildOpBranch, flagN, false);
  slot(0x30, "BMI", 2, 2, cross0, modeRelative,         buildOpBranch, flagN, true);
  slot(0x50, "BVC", 2, 2, cross0, modeRelative,         buildOpBranch, flagV, false);
  slot(0x70, "BVS", 2, 2, cross0, modeRelative,         buildOpBranch, flagV, true);

  // No operation
  slot(0xEA, "NOP", 1, 2, cross0, modeImplied,          buildOpNop);

  // Add and subtract with carry  mode                               isSubtract decimal
  slot(0x69, "ADC", 2, 2, cross0, modeImmediate,        buildOpAdd, false,     Decimal);
  // With decimalNmos and D set, 0x58 + 0x46 with C = 1 works as 58 + 46 + 1 = 105: the low digit
  // gives 0x15, the sum 0xA5, and the correction 0x105. A becomes 0x05 with C set, while N and V
  // are set too, as they come from 0xA5.
  slot(0x65, "ADC", 2, 3, cross0, modeZeroPage,         buildOpAdd, false,     Decimal);
  slot(0x75, "ADC", 2, 4, cross0, modeZeroPageX,        buildOpAdd, false,     Decimal);
  slot(0x6D, "ADC", 3, 4, cross0, modeAbsolute,         buildOpAdd, false,     Decimal);
  slot(0x7D, "ADC", 3, 4, cross1, modeAbsoluteX,        buildOpAdd, false,     Decimal);
  slot(0x79, "ADC", 3, 4, cross1, modeAbsoluteY,        buildOpAdd, false,     Decimal);
  slot(0x61, "ADC", 2, 6, cross0, modeIndexedIndirectX, buildOpAdd, false,     Decimal);
  slot(0x71, "ADC", 2, 5, cross1, modeIndirectIndexedY, buildOpAdd, false,     Decimal);
  // The carry is an inverted borrow, so a plain subtraction needs C = 1 beforehand. 0x05 − 0x03 is
  // computed as 0x05 + 0xFC + C: with C = 1 that is 0x102, so A = 0x02 and C stays set; with C = 0
  // A is 0x01.
  slot(0xE9, "SBC", 2, 2, cross0, modeImmediate,        buildOpAdd, true,      Decimal);
  // In NMOS decimal mode 0x42 − 0x13 with C = 1 borrows in the low digit and gives 0x29, but the
  // flags are those of the binary difference 0x2F.
  slot(0xE5, "SBC", 2, 3, cross0, modeZeroPage,         buildOpAdd, true,      Decimal);
  slot(0xF5, "SBC", 2, 4, cross0, modeZeroPageX,        buildOpAdd, true,      Decimal);
  slot(0xED, "SBC", 3, 4, cross0, modeAbsolute,         buildOpAdd, true,      Decimal);
  slot(0xFD, "SBC", 3, 4, cross1, modeAbsoluteX,        buildOpAdd, true,      Decimal);
  slot(0xF9, "SBC", 3, 4, cross1, modeAbsoluteY,        buildOpAdd, true,      Decimal);
  slot(0xE1, "SBC", 2, 6, cross0, modeIndexedIndirectX, buildOpAdd, true,      Decimal);
  slot(0xF1, "SBC", 2, 5, cross1, modeIndirectIndexedY, buildOpAdd, true,      Decimal);

  // Logic                       mode                                 operation
  slot(0x29, "AND", 2, 2, cross0, modeImmediate,        buildOpLogic, logicAnd);
  // The last argument picks the operation at compile time; a value other than the three logic
  // constants fails to compile. C and V pass through all of these rows unchanged.
  slot(0x25, "AND", 2, 3, cross0, modeZeroPage,         buildOpLogic, logicAnd);
  slot(0x35, "AND", 2, 4, cross0, modeZeroPageX,        buildOpLogic, logicAnd);
  slot(0x2D, "AND", 3, 4, cross0, modeAbsolute,         buildOpLogic, logicAnd);
  slot(0x3D, "AND", 3, 4, cross1, modeAbsoluteX,        buildOpLogic, logicAnd);
  slot(0x39, "AND", 3, 4, cross1, modeAbsoluteY,        buildOpLogic, logicAnd);
  slot(0x21, "AND", 2, 6, cross0, modeIndexedIndirectX, buildOpLogic, logicAnd);
  slot(0x31, "AND", 2, 5, cross1, modeIndirectIndexedY, buildOpLogic, logicAnd);
  slot(0x09, "ORA", 2, 2, cross0, modeImmediate,        buildOpLogic, logicOr);
  slot(0x05, "ORA", 2, 3, cross0, modeZeroPage,         buildOpLogic, logicOr);
  slot(0x15, "ORA", 2, 4, cross0, modeZeroPageX,        buildOpLogic, logicOr);
  slot(0x0D, "ORA", 3, 4, cross0, modeAbsolute,         buildOpLogic, logicOr);
  slot(0x1D, "ORA", 3, 4, cross1, modeAbsoluteX,        buildOpLogic, logicOr);
  slot(0x19, "ORA", 3, 4, cross1, modeAbsoluteY,        buildOpLogic, logicOr);
  slot(0x01, "ORA", 2, 6, cross0, modeIndexedIndirectX, buildOpLogic, logicOr);
  slot(0x11, "ORA", 2, 5, cross1, modeIndirectIndexedY, buildOpLogic, logicOr);
  // EOR with 0xFF is the complement of A: 0x0F becomes 0xF0, which sets N.
  slot(0x49, "EOR", 2, 2, cross0, modeImmediate,        buildOpLogic, logicEor);
  slot(0x45, "EOR", 2, 3, cross0, modeZeroPage,         buildOpLogic, logicEor);
  slot(0x55, "EOR", 2, 4, cross0, modeZeroPageX,        buildOpLogic, logicEor);
  slot(0x4D, "EOR", 3, 4, cross0, modeAbsolute,         buildOpLogic, logicEor);
  slot(0x5D, "EOR", 3, 4, cross1, modeAbsoluteX,        buildOpLogic, logicEor);
  slot(0x59, "EOR", 3, 4, cross1, modeAbsoluteY,        buildOpLogic, logicEor);
  slot(0x41, "EOR", 2, 6, cross0, modeIndexedIndirectX, buildOpLogic, logicEor);
  slot(0x51, "EOR", 2, 5, cross1, modeIndirectIndexedY, buildOpLogic, logicEor);

  // Compares                    mode                                   register
  slot(0xC9, "CMP", 2, 2, cross0, modeImmediate,        buildOpCompare, regA);
  // Unlike SBC, a compare ignores the incoming carry, keeps V and takes no Decimal. A = 0x40
  // against 0x40 sums to 0x100, so C and Z are set; against 0x41 it sums to 0xFF, so C is clear
  // and N set.
  slot(0xC5, "CMP", 2, 3, cross0, modeZeroPage,         buildOpCompare, regA);
  slot(0xD5, "CMP", 2, 4, cross0, modeZeroPageX,        buildOpCompare, regA);
  slot(0xCD, "CMP", 3, 4, cross0, modeAbsolute,         buildOpCompare, regA);
  slot(0xDD, "CMP", 3, 4, cross1, modeAbsoluteX,        buildOpCompare, regA);
  slot(0xD9, "CMP", 3, 4, cross1, modeAbsoluteY,        buildOpCompare, regA);
  slot(0xC1, "CMP", 2, 6, cross0, modeIndexedIndirectX, buildOpCompare, regA);
  slot(0xD1, "CMP", 2, 5, cross1, modeIndirectIndexedY, buildOpCompare, regA);
  slot(0xE0, "CPX", 2, 2, cross0, modeImmediate,        buildOpCompare, regX);
  slot(0xE4, "CPX", 2, 3, cross0, modeZeroPage,         buildOpCompare, regX);
  slot(0xEC, "CPX", 3, 4, cross0, modeAbsolute,         buildOpCompare, regX);
  slot(0xC0, "CPY", 2, 2, cross0, modeImmediate,        buildOpCompare, regY);
  slot(0xC4, "CPY", 2, 3, cross0, modeZeroPage,         buildOpCompare, regY);
  slot(0xCC, "CPY", 3, 4, cross0, modeAbsolute,         buildOpCompare, regY);

  // Jumps, subroutines and interrupts
  slot(0x4C, "JMP", 3, 3, cross0, modeAbsolute,         buildOpJump);
  // On the NMOS part the carry from the pointer's low byte is not applied: a pointer at 0x10FF
  // takes its high byte from 0x1000, not 0x1100.
  slot(0x6C, "JMP", 3, 5, cross0, modeIndirect,         buildOpJump);
  // JSR pushes the address of its own last byte, not of the next instruction, and RTS adds the
  // one. From 0x8000 it pushes 0x8002, and RTS resumes at 0x8003. The two must agree on this.
  slot(0x20, "JSR", 3, 6, cross0, modeAbsolute,         opJSR);
  slot(0x60, "RTS", 1, 6, cross0, modeImplied,          opRTS);
  // The length is 1, yet the return address BRK pushes is the opcode's plus two, so the byte after
  // it is skipped on return.
  slot(0x00, "BRK", 1, 7, cross0, modeImplied,          opBRK);
  // RTI pulls the status first, then an address it uses as it stands, without the increment RTS
  // makes.
  slot(0x40, "RTI", 1, 6, cross0, modeImplied,          opRTI);

  // The stack                   mode                                register
  slot(0x48, "PHA", 1, 3, cross0, modeImplied,          buildOpPush, regA);
  slot(0x08, "PHP", 1, 3, cross0, modeImplied,          buildOpPush, regP);
  // One cycle more than a push, because the stack pointer must move before the byte can be read.
  // PLA sets Z and N from the value.
  slot(0x68, "PLA", 1, 4, cross0, modeImplied,          buildOpPull, regA);
  // The pulled byte replaces all flags but B and bit 5: 0xFF leaves P as 0xEF.
  slot(0x28, "PLP", 1, 4, cross0, modeImplied,          buildOpPull, regP);

  // Undocumented: a read-modify-write, then a read operation on the value it
  // writes back                         mode                  modify    then
  undocumented(0x03, "SLO", 2, 8, cross0, modeIndexedIndirectX, combined<ops::asl, ops::ora>);
  // With operand 0x81 and A = 0x10, the shift gives 0x02 and C = 1, 0x02 is written back and A
  // becomes 0x12. C survives from the shift, since ORA leaves it alone; Z and N end up describing
  // A, not memory.
  undocumented(0x07, "SLO", 2, 5, cross0, modeZeroPage,         combined<ops::asl, ops::ora>);
  undocumented(0x0F, "SLO", 3, 6, cross0, modeAbsolute,         combined<ops::asl, ops::ora>);
  undocumented(0x13, "SLO", 2, 8, cross0, modeIndirectIndexedY, combined<ops::asl, ops::ora>);
  undocumented(0x17, "SLO", 2, 6, cross0, modeZeroPageX,        combined<ops::asl, ops::ora>);
  // These six families also have absolute,Y and both indirect modes, which no documented
  // read-modify-write above has.
  undocumented(0x1B, "SLO", 3, 7, cross0, modeAbsoluteY,        combined<ops::asl, ops::ora>);
  undocumented(0x1F, "SLO", 3, 7, cross0, modeAbsoluteX,        combined<ops::asl, ops::ora>);
  undocumented(0x23, "RLA", 2, 8, cross0, modeIndexedIndirectX, combined<ops::rol, ops::andA>);
  undocumented(0x27, "RLA", 2, 5, cross0, modeZeroPage,         combined<ops::rol, ops::andA>);
  undocumented(0x2F, "RLA", 3, 6, cross0, modeAbsolute,         combined<ops::rol, ops::andA>);
  undocumented(0x33, "RLA", 2, 8, cross0, modeIndirectIndexedY, combined<ops::rol, ops::andA>);
  undocumented(0x37, "RLA", 2, 6, cross0, modeZeroPageX,        combined<ops::rol, ops::andA>);
  undocumented(0x3B, "RLA", 3, 7, cross0, modeAbsoluteY,        combined<ops::rol, ops::andA>);
  undocumented(0x3F, "RLA", 3, 7, cross0, modeAbsoluteX,        combined<ops::rol, ops::andA>);
  undocumented(0x43, "SRE", 2, 8, cross0, modeIndexedIndirectX, combined<ops::lsr, ops::eor>);
  undocumented(0x47, "SRE", 2, 5, cross0, modeZeroPage,         combined<ops::lsr, ops::eor>);
  undocumented(0x4F, "SRE", 3, 6, cross0, modeAbsolute,         combined<ops::lsr, ops::eor>);
  undocumented(0x53, "SRE", 2, 8, cross0, modeIndirectIndexedY, combined<ops::lsr, ops::eor>);
  undocumented(0x57, "SRE", 2, 6, cross0, modeZeroPageX,        combined<ops::lsr, ops::eor>);
  undocumented(0x5B, "SRE", 3, 7, cross0, modeAbsoluteY,        combined<ops::lsr, ops::eor>);
  undocumented(0x5F, "SRE", 3, 7, cross0, modeAbsoluteX,        combined<ops::lsr, ops::eor>);
  undocumented(0x63, "RRA", 2, 8, cross0, modeIndexedIndirectX, combined<ops::ror, ops::adc<Decimal>>);
  // The bit rotated out is the carry into the addition, so the order matters. With operand 0x03, A
  // = 0x10 and C = 0, memory becomes 0x01, C becomes 1, and A is 0x10 + 0x01 + 1 = 0x12.
  undocumented(0x67, "RRA", 2, 5, cross0, modeZeroPage,         combined<ops::ror, ops::adc<Decimal>>);
  undocumented(0x6F, "RRA", 3, 6, cross0, modeAbsolute,         combined<ops::ror, ops::adc<Decimal>>);
  undocumented(0x73, "RRA", 2, 8, cross0, modeIndirectIndexedY, combined<ops::ror, ops::adc<Decimal>>);
  undocumented(0x77, "RRA", 2, 6, cross0, modeZeroPageX,        combined<ops::ror, ops::adc<Decimal>>);
  undocumented(0x7B, "RRA", 3, 7, cross0, modeAbsoluteY,        combined<ops::ror, ops::adc<Decimal>>);
  undocumented(0x7F, "RRA", 3, 7, cross0, modeAbsoluteX,        combined<ops::ror, ops::adc<Decimal>>);
  undocumented(0xC3, "DCP", 2, 8, cross0, modeIndexedIndirectX, combined<ops::dec, ops::cmp>);
  // The decrement leaves C alone and the compare sets it: operand 0x41 with A = 0x40 stores 0x40
  // and sets Z and C.
  undocumented(0xC7, "DCP", 2, 5, cross0, modeZeroPage,         combined<ops::dec, ops::cmp>);
  undocumented(0xCF, "DCP", 3, 6, cross0, modeAbsolute,         combined<ops::dec, ops::cmp>);
  undocumented(0xD3, "DCP", 2, 8, cross0, modeIndirectIndexedY, combined<ops::dec, ops::cmp>);
  undocumented(0xD7, "DCP", 2, 6, cross0, modeZeroPageX,        combined<ops::dec, ops::cmp>);
  undocumented(0xDB, "DCP", 3, 7, cross0, modeAbsoluteY,        combined<ops::dec, ops::cmp>);
  undocumented(0xDF, "DCP", 3, 7, cross0, modeAbsoluteX,        combined<ops::dec, ops::cmp>);
  undocumented(0xE3, "ISC", 2, 8, cross0, modeIndexedIndirectX, combined<ops::inc, ops::sbc<Decimal>>);
  // The increment does not touch C, so the subtraction uses the carry from before the instruction.
  // With operand 0x0F, A = 0x20 and C = 1, memory becomes 0x10 and A becomes 0x10.
  undocumented(0xE7, "ISC", 2, 5, cross0, modeZeroPage,         combined<ops::inc, ops::sbc<Decimal>>);
  undocumented(0xEF, "ISC", 3, 6, cross0, modeAbsolute,         combined<ops::inc, ops::sbc<Decimal>>);
  undocumented(0xF3, "ISC", 2, 8, cross0, modeIndirectIndexedY, combined<ops::inc, ops::sbc<Decimal>>);
  undocumented(0xF7, "ISC", 2, 6, cross0, modeZeroPageX,        combined<ops::inc, ops::sbc<Decimal>>);
  undocumented(0xFB, "ISC", 3, 7, cross0, modeAbsoluteY,        combined<ops::inc, ops::sbc<Decimal>>);
  undocumented(0xFF, "ISC", 3, 7, cross0, modeAbsoluteX,        combined<ops::inc, ops::sbc<Decimal>>);

  // Undocumented loads and stores   mode
  undocumented(0xA3, "LAX", 2, 6, cross0, modeIndexedIndirectX, opLAX);
  undocumented(0xA7, "LAX", 2, 3, cross0, modeZeroPage,         opLAX);
  undocumented(0xAF, "LAX", 3, 4, cross0, modeAbsolute,         opLAX);
  undocumented(0xB3, "LAX", 2, 5, cross1, modeIndirectIndexedY, opLAX);
  // Indexed by Y, as LDX is, since X is one of the two destinations.
  undocumented(0xB7, "LAX", 2, 4, cross0, modeZeroPageY,        opLAX);
  undocumented(0xBF, "LAX", 3, 4, cross1, modeAbsoluteY,        opLAX);
  undocumented(0x83, "SAX", 2, 6, cross0, modeIndexedIndirectX, opSAX);
  // A and X are only read and no flag changes: A = 0xF0 with X = 0x3C stores 0x30.
  undocumented(0x87, "SAX", 2, 3, cross0, modeZeroPage,         opSAX);
  undocumented(0x8F, "SAX", 3, 4, cross0, modeAbsolute,         opSAX);
  undocumented(0x97, "SAX", 2, 4, cross0, modeZeroPageY,        opSAX);
  // The operand is ANDed with the stack pointer, and the result replaces the stack pointer as well
  // as A and X.
  undocumented(0xBB, "LAS", 3, 4, cross1, modeAbsoluteY,        opLAS);

  // Undocumented with an immediate operand
  undocumented(0x0B, "ANC", 2, 2, cross0, modeImmediate,        opANC);
  // The same operation as 0x0B. After the AND, C copies N: A = 0xFF with operand 0x80 leaves A =
  // 0x80 and C = 1.
  undocumented(0x2B, "ANC", 2, 2, cross0, modeImmediate,        opANC);
  undocumented(0x4B, "ALR", 2, 2, cross0, modeImmediate,        opALR);
  // In binary, A = 0xFF with operand 0xC0 and C = 1 gives 0xC0 after the AND and 0xE0 after the
  // rotate. C is set from bit 6, and V is clear as bits 6 and 5 are equal.
  undocumented(0x6B, "ARR", 2, 2, cross0, modeImmediate,        opARR<Decimal>);
  // Magic only matters for bits clear in A and set in both X and the operand, so an operand of
  // 0x00 gives 0 on every chip.
  undocumented(0x8B, "ANE", 2, 2, cross0, modeImmediate,        opANE<Magic>);
  undocumented(0xAB, "LXA", 2, 2, cross0, modeImmediate,        opLXA<Magic>);
  // With A = 0x0F, X = 0x3C and operand 0x02, the AND gives 0x0C and X becomes 0x0A with C set. A
  // and V are kept.
  undocumented(0xCB, "SBX", 2, 2, cross0, modeImmediate,        opSBX);
  // Identical to 0xE9 apart from the opcode and the writer, so mnemonic and mode alone do not tell
  // the two apart.
  undocumented(0xEB, "SBC", 2, 2, cross0, modeImmediate,        buildOpAdd, true, Decimal);

  // Undocumented stores whose value meets the address's high byte
  undocumented(0x93, "SHA", 2, 6, cross0, modeIndirectIndexedY, opSHA);
  // On the NMOS part the value is A AND X AND the base address's high byte plus one: with both
  // registers 0xFF and base 0x1200, 0x13 is stored.
  undocumented(0x9F, "SHA", 3, 5, cross0, modeAbsoluteY,        opSHA);
  // The index is the register not being stored: Y for SHX, X for SHY below.
  undocumented(0x9E, "SHX", 3, 5, cross0, modeAbsoluteY,        opSHX);
  undocumented(0x9C, "SHY", 3, 5, cross0, modeAbsoluteX,        opSHY);
  // Besides storing, TAS overwrites the stack pointer with A AND X; no flag changes.
  undocumented(0x9B, "TAS", 3, 5, cross0, modeAbsoluteY,        opTAS);

  // Undocumented no-operations: the reads of their mode, nothing changed
  undocumented(0x1A, "NOP", 1, 2, cross0, modeImplied,          buildOpNop);
  undocumented(0x3A, "NOP", 1, 2, cross0, modeImplied,          buildOpNop);
  undocumented(0x5A, "NOP", 1, 2, cross0, modeImplied,          buildOpNop);
  undocumented(0x7A, "NOP", 1, 2, cross0, modeImplied,          buildOpNop);
  undocumented(0xDA, "NOP", 1, 2, cross0, modeImplied,          buildOpNop);
  undocumented(0xFA, "NOP", 1, 2, cross0, modeImplied,          buildOpNop);
  // The operand does nothing, but the length must still be 2, or the byte after the opcode would
  // run as an instruction.
  undocumented(0x80, "NOP", 2, 2, cross0, modeImmediate,        buildOpNop);
  undocumented(0x82, "NOP", 2, 2, cross0, modeImmediate,        buildOpNop);
  undocumented(0x89, "NOP", 2, 2, cross0, modeImmediate,        buildOpNop);
  undocumented(0xC2, "NOP", 2, 2, cross0, modeImmediate,        buildOpNop);
  undocumented(0xE2, "NOP", 2, 2, cross0, modeImmediate,        buildOpNop);
  undocumented(0x04, "NOP", 2, 3, cross0, modeZeroPage,         buildOpNop);
  undocumented(0x44, "NOP", 2, 3, cross0, modeZeroPage,         buildOpNop);
  undocumented(0x64, "NOP", 2, 3, cross0, modeZeroPage,         buildOpNop);
  undocumented(0x14, "NOP", 2, 4, cross0, modeZeroPageX,        buildOpNop);
  undocumented(0x34, "NOP", 2, 4, cross0, modeZeroPageX,        buildOpNop);
  undocumented(0x54, "NOP", 2, 4, cross0, modeZeroPageX,        buildOpNop);
  undocumented(0x74, "NOP", 2, 4, cross0, modeZeroPageX,        buildOpNop);
  undocumented(0xD4, "NOP", 2, 4, cross0, modeZeroPageX,        buildOpNop);
  undocumented(0xF4, "NOP", 2, 4, cross0, modeZeroPageX,        buildOpNop);
  undocumented(0x0C, "NOP", 3, 4, cross0, modeAbsolute,         buildOpNop);
  // The read is real, so crossing a page costs the same extra cycle as in LDA absolute,X.
  undocumented(0x1C, "NOP", 3, 4, cross1, modeAbsoluteX,        buildOpNop);
  undocumented(0x3C, "NOP", 3, 4, cross1, modeAbsoluteX,        buildOpNop);
  undocumented(0x5C, "NOP", 3, 4, cross1, modeAbsoluteX,        buildOpNop);
  undocumented(0x7C, "NOP", 3, 4, cross1, modeAbsoluteX,        buildOpNop);
  undocumented(0xDC, "NOP", 3, 4, cross1, modeAbsoluteX,        buildOpNop);
  undocumented(0xFC, "NOP", 3, 4, cross1, modeAbsoluteX,        buildOpNop);

  // Undocumented: the processor jams, fetching nothing more until reset
  undocumented(0x02, "JAM", 1, 3, cross0, modeImplied,          opJAM);
  // The twelve JAM rows differ in opcode alone, each with low digit 2. The other four with that
  // digit are not jams: 0x82, 0xC2 and 0xE2 are NOPs, and 0xA2 is LDX.
  undocumented(0x12, "JAM", 1, 3, cross0, modeImplied,          opJAM);
  undocumented(0x22, "JAM", 1, 3, cross0, modeImplied,          opJAM);
  undocumented(0x32, "JAM", 1, 3, cross0, modeImplied,          opJAM);
  undocumented(0x42, "JAM", 1, 3, cross0, modeImplied,          opJAM);
  undocumented(0x52, "JAM", 1, 3, cross0, modeImplied,          opJAM);
  undocumented(0x62, "JAM", 1, 3, cross0, modeImplied,          opJAM);
  undocumented(0x72, "JAM", 1, 3, cross0, modeImplied,          opJAM);
  undocumented(0x92, "JAM", 1, 3, cross0, modeImplied,          opJAM);
  undocumented(0xB2, "JAM", 1, 3, cross0, modeImplied,          opJAM);
  undocumented(0xD2, "JAM", 1, 3, cross0, modeImplied,          opJAM);
  undocumented(0xF2, "JAM", 1, 3, cross0, modeImplied,          opJAM);
  // clang-format on
  return t;
}

}  // namespace quarvel::detail
