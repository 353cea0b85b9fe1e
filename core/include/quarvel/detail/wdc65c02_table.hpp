// The WDC W65C02S's opcode table: 212 instructions and 44 NOPs, every slot filled.
// The NMOS families where the part keeps them, with its own timing (JMP (ind) in
// 6, the abs,X shifts in 6 with a page-crossing cycle, one more cycle for decimal
// ADC and SBC), then what it adds.
#pragma once

#include "quarvel/detail/instructions.hpp"
#include "quarvel/detail/table.hpp"
#include "quarvel/execute.hpp"

namespace quarvel::detail {

constexpr table wdc65c02Table() {
  table t{};
  const rowWriter slot{t, true};

  // clang-format off
  // Bit test                    mode
  slot(0x24, "BIT", 2, 3, cross0, modeZeroPage,         buildOpBit);
  slot(0x2C, "BIT", 3, 4, cross0, modeAbsolute,         buildOpBit);
  slot(0x89, "BIT", 2, 2, cross0, modeImmediate,        buildOpBit);  // Z alone
  slot(0x34, "BIT", 2, 4, cross0, modeZeroPageX,        buildOpBit);
  slot(0x3C, "BIT", 3, 4, cross1, modeAbsoluteX,        buildOpBit);

  // Shifts and rotates          mode                               isLeft isRotate
  slot(0x2A, "ROL", 1, 2, cross0, modeAccumulator,      buildShift, true,  true);
  slot(0x26, "ROL", 2, 5, cross0, modeZeroPage,         buildShift, true,  true);
  slot(0x36, "ROL", 2, 6, cross0, modeZeroPageX,        buildShift, true,  true);
  slot(0x2E, "ROL", 3, 6, cross0, modeAbsolute,         buildShift, true,  true);
  slot(0x3E, "ROL", 3, 6, cross1, modeAbsoluteX,        buildShift, true,  true);
  slot(0x6A, "ROR", 1, 2, cross0, modeAccumulator,      buildShift, false, true);
  slot(0x66, "ROR", 2, 5, cross0, modeZeroPage,         buildShift, false, true);
  slot(0x76, "ROR", 2, 6, cross0, modeZeroPageX,        buildShift, false, true);
  slot(0x6E, "ROR", 3, 6, cross0, modeAbsolute,         buildShift, false, true);
  slot(0x7E, "ROR", 3, 6, cross1, modeAbsoluteX,        buildShift, false, true);
  slot(0x0A, "ASL", 1, 2, cross0, modeAccumulator,      buildShift, true,  false);
  slot(0x06, "ASL", 2, 5, cross0, modeZeroPage,         buildShift, true,  false);
  slot(0x16, "ASL", 2, 6, cross0, modeZeroPageX,        buildShift, true,  false);
  slot(0x0E, "ASL", 3, 6, cross0, modeAbsolute,         buildShift, true,  false);
  slot(0x1E, "ASL", 3, 6, cross1, modeAbsoluteX,        buildShift, true,  false);
  slot(0x4A, "LSR", 1, 2, cross0, modeAccumulator,      buildShift, false, false);
  slot(0x46, "LSR", 2, 5, cross0, modeZeroPage,         buildShift, false, false);
  slot(0x56, "LSR", 2, 6, cross0, modeZeroPageX,        buildShift, false, false);
  slot(0x4E, "LSR", 3, 6, cross0, modeAbsolute,         buildShift, false, false);
  slot(0x5E, "LSR", 3, 6, cross1, modeAbsoluteX,        buildShift, false, false);

  // Flag set and clear          mode                                      flag   value
  slot(0x38, "SEC", 1, 2, cross0, modeImplied,          buildOpUpdateFlag, flagC, true);
  slot(0xF8, "SED", 1, 2, cross0, modeImplied,          buildOpUpdateFlag, flagD, true);
  slot(0x78, "SEI", 1, 2, cross0, modeImplied,          buildOpUpdateFlag, flagI, true);
  slot(0x18, "CLC", 1, 2, cross0, modeImplied,          buildOpUpdateFlag, flagC, false);
  slot(0xD8, "CLD", 1, 2, cross0, modeImplied,          buildOpUpdateFlag, flagD, false);
  slot(0x58, "CLI", 1, 2, cross0, modeImplied,          buildOpUpdateFlag, flagI, false);
  slot(0xB8, "CLV", 1, 2, cross0, modeImplied,          buildOpUpdateFlag, flagV, false);

  // Increments and decrements   mode                                  inc
  slot(0xE6, "INC", 2, 5, cross0, modeZeroPage,         buildOpIncDec, true);
  slot(0xF6, "INC", 2, 6, cross0, modeZeroPageX,        buildOpIncDec, true);
  slot(0xEE, "INC", 3, 6, cross0, modeAbsolute,         buildOpIncDec, true);
  slot(0xFE, "INC", 3, 7, cross0, modeAbsoluteX,        buildOpIncDec, true);
  slot(0x1A, "INC", 1, 2, cross0, modeAccumulator,      buildOpIncDec, true);
  slot(0xC6, "DEC", 2, 5, cross0, modeZeroPage,         buildOpIncDec, false);
  slot(0xD6, "DEC", 2, 6, cross0, modeZeroPageX,        buildOpIncDec, false);
  slot(0xCE, "DEC", 3, 6, cross0, modeAbsolute,         buildOpIncDec, false);
  slot(0xDE, "DEC", 3, 7, cross0, modeAbsoluteX,        buildOpIncDec, false);
  slot(0x3A, "DEC", 1, 2, cross0, modeAccumulator,      buildOpIncDec, false);
  slot(0xE8, "INX", 1, 2, cross0, modeRegisterX,        buildOpIncDec, true);
  slot(0xC8, "INY", 1, 2, cross0, modeRegisterY,        buildOpIncDec, true);
  slot(0xCA, "DEX", 1, 2, cross0, modeRegisterX,        buildOpIncDec, false);
  slot(0x88, "DEY", 1, 2, cross0, modeRegisterY,        buildOpIncDec, false);

  // Transfers                   mode                                    from   to
  slot(0xAA, "TAX", 1, 2, cross0, modeImplied,          buildOpTransfer, regA,  regX);
  slot(0xA8, "TAY", 1, 2, cross0, modeImplied,          buildOpTransfer, regA,  regY);
  slot(0x8A, "TXA", 1, 2, cross0, modeImplied,          buildOpTransfer, regX,  regA);
  slot(0x98, "TYA", 1, 2, cross0, modeImplied,          buildOpTransfer, regY,  regA);
  slot(0x9A, "TXS", 1, 2, cross0, modeImplied,          buildOpTransfer, regX,  regSP);
  slot(0xBA, "TSX", 1, 2, cross0, modeImplied,          buildOpTransfer, regSP, regX);

  // Loads                       mode                                register
  slot(0xA9, "LDA", 2, 2, cross0, modeImmediate,        buildOpLoad, regA);
  slot(0xA5, "LDA", 2, 3, cross0, modeZeroPage,         buildOpLoad, regA);
  slot(0xB5, "LDA", 2, 4, cross0, modeZeroPageX,        buildOpLoad, regA);
  slot(0xAD, "LDA", 3, 4, cross0, modeAbsolute,         buildOpLoad, regA);
  slot(0xBD, "LDA", 3, 4, cross1, modeAbsoluteX,        buildOpLoad, regA);
  slot(0xB9, "LDA", 3, 4, cross1, modeAbsoluteY,        buildOpLoad, regA);
  slot(0xA1, "LDA", 2, 6, cross0, modeIndexedIndirectX, buildOpLoad, regA);
  slot(0xB1, "LDA", 2, 5, cross1, modeIndirectIndexedY, buildOpLoad, regA);
  slot(0xB2, "LDA", 2, 5, cross0, modeZeroPageIndirect, buildOpLoad, regA);
  slot(0xA2, "LDX", 2, 2, cross0, modeImmediate,        buildOpLoad, regX);
  slot(0xA6, "LDX", 2, 3, cross0, modeZeroPage,         buildOpLoad, regX);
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
  slot(0x9D, "STA", 3, 5, cross0, modeAbsoluteX,        buildOpStore, regA);
  slot(0x99, "STA", 3, 5, cross0, modeAbsoluteY,        buildOpStore, regA);
  slot(0x81, "STA", 2, 6, cross0, modeIndexedIndirectX, buildOpStore, regA);
  slot(0x91, "STA", 2, 6, cross0, modeIndirectIndexedY, buildOpStore, regA);
  slot(0x92, "STA", 2, 5, cross0, modeZeroPageIndirect, buildOpStore, regA);
  slot(0x86, "STX", 2, 3, cross0, modeZeroPage,         buildOpStore, regX);
  slot(0x96, "STX", 2, 4, cross0, modeZeroPageY,        buildOpStore, regX);
  slot(0x8E, "STX", 3, 4, cross0, modeAbsolute,         buildOpStore, regX);
  slot(0x84, "STY", 2, 3, cross0, modeZeroPage,         buildOpStore, regY);
  slot(0x94, "STY", 2, 4, cross0, modeZeroPageX,        buildOpStore, regY);
  slot(0x8C, "STY", 3, 4, cross0, modeAbsolute,         buildOpStore, regY);
  slot(0x64, "STZ", 2, 3, cross0, modeZeroPage,         opSTZ);
  slot(0x74, "STZ", 2, 4, cross0, modeZeroPageX,        opSTZ);
  slot(0x9C, "STZ", 3, 4, cross0, modeAbsolute,         opSTZ);
  slot(0x9E, "STZ", 3, 5, cross0, modeAbsoluteX,        opSTZ);

  // Branches, relative          mode                                  flag   taken when set
  slot(0x90, "BCC", 2, 2, cross0, modeRelative,         buildOpBranch, flagC, false);
  slot(0xB0, "BCS", 2, 2, cross0, modeRelative,         buildOpBranch, flagC, true);
  slot(0xD0, "BNE", 2, 2, cross0, modeRelative,         buildOpBranch, flagZ, false);
  slot(0xF0, "BEQ", 2, 2, cross0, modeRelative,         buildOpBranch, flagZ, true);
  slot(0x10, "BPL", 2, 2, cross0, modeRelative,         buildOpBranch, flagN, false);
  slot(0x30, "BMI", 2, 2, cross0, modeRelative,         buildOpBranch, flagN, true);
  slot(0x50, "BVC", 2, 2, cross0, modeRelative,         buildOpBranch, flagV, false);
  slot(0x70, "BVS", 2, 2, cross0, modeRelative,         buildOpBranch, flagV, true);
  slot(0x80, "BRA", 2, 3, cross0, modeRelative,         opBRA);

  // Add and subtract with carry: one more cycle with D set
  //                             mode                               isSubtract decimal
  slot(0x69, "ADC", 2, 2, cross0, modeImmediate,        buildOpAdd, false,     decimalCmos);
  slot(0x65, "ADC", 2, 3, cross0, modeZeroPage,         buildOpAdd, false,     decimalCmos);
  slot(0x75, "ADC", 2, 4, cross0, modeZeroPageX,        buildOpAdd, false,     decimalCmos);
  slot(0x6D, "ADC", 3, 4, cross0, modeAbsolute,         buildOpAdd, false,     decimalCmos);
  slot(0x7D, "ADC", 3, 4, cross1, modeAbsoluteX,        buildOpAdd, false,     decimalCmos);
  slot(0x79, "ADC", 3, 4, cross1, modeAbsoluteY,        buildOpAdd, false,     decimalCmos);
  slot(0x61, "ADC", 2, 6, cross0, modeIndexedIndirectX, buildOpAdd, false,     decimalCmos);
  slot(0x71, "ADC", 2, 5, cross1, modeIndirectIndexedY, buildOpAdd, false,     decimalCmos);
  slot(0x72, "ADC", 2, 5, cross0, modeZeroPageIndirect, buildOpAdd, false,     decimalCmos);
  slot(0xE9, "SBC", 2, 2, cross0, modeImmediate,        buildOpAdd, true,      decimalCmos);
  slot(0xE5, "SBC", 2, 3, cross0, modeZeroPage,         buildOpAdd, true,      decimalCmos);
  slot(0xF5, "SBC", 2, 4, cross0, modeZeroPageX,        buildOpAdd, true,      decimalCmos);
  slot(0xED, "SBC", 3, 4, cross0, modeAbsolute,         buildOpAdd, true,      decimalCmos);
  slot(0xFD, "SBC", 3, 4, cross1, modeAbsoluteX,        buildOpAdd, true,      decimalCmos);
  slot(0xF9, "SBC", 3, 4, cross1, modeAbsoluteY,        buildOpAdd, true,      decimalCmos);
  slot(0xE1, "SBC", 2, 6, cross0, modeIndexedIndirectX, buildOpAdd, true,      decimalCmos);
  slot(0xF1, "SBC", 2, 5, cross1, modeIndirectIndexedY, buildOpAdd, true,      decimalCmos);
  slot(0xF2, "SBC", 2, 5, cross0, modeZeroPageIndirect, buildOpAdd, true,      decimalCmos);

  // Logic                       mode                                 operation
  slot(0x29, "AND", 2, 2, cross0, modeImmediate,        buildOpLogic, logicAnd);
  slot(0x25, "AND", 2, 3, cross0, modeZeroPage,         buildOpLogic, logicAnd);
  slot(0x35, "AND", 2, 4, cross0, modeZeroPageX,        buildOpLogic, logicAnd);
  slot(0x2D, "AND", 3, 4, cross0, modeAbsolute,         buildOpLogic, logicAnd);
  slot(0x3D, "AND", 3, 4, cross1, modeAbsoluteX,        buildOpLogic, logicAnd);
  slot(0x39, "AND", 3, 4, cross1, modeAbsoluteY,        buildOpLogic, logicAnd);
  slot(0x21, "AND", 2, 6, cross0, modeIndexedIndirectX, buildOpLogic, logicAnd);
  slot(0x31, "AND", 2, 5, cross1, modeIndirectIndexedY, buildOpLogic, logicAnd);
  slot(0x32, "AND", 2, 5, cross0, modeZeroPageIndirect, buildOpLogic, logicAnd);
  slot(0x09, "ORA", 2, 2, cross0, modeImmediate,        buildOpLogic, logicOr);
  slot(0x05, "ORA", 2, 3, cross0, modeZeroPage,         buildOpLogic, logicOr);
  slot(0x15, "ORA", 2, 4, cross0, modeZeroPageX,        buildOpLogic, logicOr);
  slot(0x0D, "ORA", 3, 4, cross0, modeAbsolute,         buildOpLogic, logicOr);
  slot(0x1D, "ORA", 3, 4, cross1, modeAbsoluteX,        buildOpLogic, logicOr);
  slot(0x19, "ORA", 3, 4, cross1, modeAbsoluteY,        buildOpLogic, logicOr);
  slot(0x01, "ORA", 2, 6, cross0, modeIndexedIndirectX, buildOpLogic, logicOr);
  slot(0x11, "ORA", 2, 5, cross1, modeIndirectIndexedY, buildOpLogic, logicOr);
  slot(0x12, "ORA", 2, 5, cross0, modeZeroPageIndirect, buildOpLogic, logicOr);
  slot(0x49, "EOR", 2, 2, cross0, modeImmediate,        buildOpLogic, logicEor);
  slot(0x45, "EOR", 2, 3, cross0, modeZeroPage,         buildOpLogic, logicEor);
  slot(0x55, "EOR", 2, 4, cross0, modeZeroPageX,        buildOpLogic, logicEor);
  slot(0x4D, "EOR", 3, 4, cross0, modeAbsolute,         buildOpLogic, logicEor);
  slot(0x5D, "EOR", 3, 4, cross1, modeAbsoluteX,        buildOpLogic, logicEor);
  slot(0x59, "EOR", 3, 4, cross1, modeAbsoluteY,        buildOpLogic, logicEor);
  slot(0x41, "EOR", 2, 6, cross0, modeIndexedIndirectX, buildOpLogic, logicEor);
  slot(0x51, "EOR", 2, 5, cross1, modeIndirectIndexedY, buildOpLogic, logicEor);
  slot(0x52, "EOR", 2, 5, cross0, modeZeroPageIndirect, buildOpLogic, logicEor);

  // Compares                    mode                                   register
  slot(0xC9, "CMP", 2, 2, cross0, modeImmediate,        buildOpCompare, regA);
  slot(0xC5, "CMP", 2, 3, cross0, modeZeroPage,         buildOpCompare, regA);
  slot(0xD5, "CMP", 2, 4, cross0, modeZeroPageX,        buildOpCompare, regA);
  slot(0xCD, "CMP", 3, 4, cross0, modeAbsolute,         buildOpCompare, regA);
  slot(0xDD, "CMP", 3, 4, cross1, modeAbsoluteX,        buildOpCompare, regA);
  slot(0xD9, "CMP", 3, 4, cross1, modeAbsoluteY,        buildOpCompare, regA);
  slot(0xC1, "CMP", 2, 6, cross0, modeIndexedIndirectX, buildOpCompare, regA);
  slot(0xD1, "CMP", 2, 5, cross1, modeIndirectIndexedY, buildOpCompare, regA);
  slot(0xD2, "CMP", 2, 5, cross0, modeZeroPageIndirect, buildOpCompare, regA);
  slot(0xE0, "CPX", 2, 2, cross0, modeImmediate,        buildOpCompare, regX);
  slot(0xE4, "CPX", 2, 3, cross0, modeZeroPage,         buildOpCompare, regX);
  slot(0xEC, "CPX", 3, 4, cross0, modeAbsolute,         buildOpCompare, regX);
  slot(0xC0, "CPY", 2, 2, cross0, modeImmediate,        buildOpCompare, regY);
  slot(0xC4, "CPY", 2, 3, cross0, modeZeroPage,         buildOpCompare, regY);
  slot(0xCC, "CPY", 3, 4, cross0, modeAbsolute,         buildOpCompare, regY);

  // Jumps, subroutines and interrupts
  slot(0x4C, "JMP", 3, 3, cross0, modeAbsolute,         buildOpJump);
  slot(0x6C, "JMP", 3, 6, cross0, modeIndirect,         buildOpJump);  // carries into the next page
  slot(0x7C, "JMP", 3, 6, cross0, modeAbsoluteIndexedIndirect, buildOpJump);
  slot(0x20, "JSR", 3, 6, cross0, modeAbsolute,         opJSR);
  slot(0x60, "RTS", 1, 6, cross0, modeImplied,          opRTS);
  slot(0x00, "BRK", 1, 7, cross0, modeImplied,          opBRK);
  slot(0x40, "RTI", 1, 6, cross0, modeImplied,          opRTI);

  // The stack                   mode                                register
  slot(0x48, "PHA", 1, 3, cross0, modeImplied,          buildOpPush, regA);
  slot(0x08, "PHP", 1, 3, cross0, modeImplied,          buildOpPush, regP);
  slot(0xDA, "PHX", 1, 3, cross0, modeImplied,          buildOpPush, regX);
  slot(0x5A, "PHY", 1, 3, cross0, modeImplied,          buildOpPush, regY);
  slot(0x68, "PLA", 1, 4, cross0, modeImplied,          buildOpPull, regA);
  slot(0x28, "PLP", 1, 4, cross0, modeImplied,          buildOpPull, regP);
  slot(0xFA, "PLX", 1, 4, cross0, modeImplied,          buildOpPull, regX);
  slot(0x7A, "PLY", 1, 4, cross0, modeImplied,          buildOpPull, regY);

  // Test and set or reset bits: Z from A AND the operand
  //                             mode                                    set
  slot(0x04, "TSB", 2, 5, cross0, modeZeroPage,         buildOpTestBits, true);
  slot(0x0C, "TSB", 3, 6, cross0, modeAbsolute,         buildOpTestBits, true);
  slot(0x14, "TRB", 2, 5, cross0, modeZeroPage,         buildOpTestBits, false);
  slot(0x1C, "TRB", 3, 6, cross0, modeAbsolute,         buildOpTestBits, false);

  // Reset and set one bit of a zero-page byte
  //                             mode                                     bit set
  slot(0x07, "RMB0", 2, 5, cross0, modeZeroPage,        buildOpChangeBit, 0, false);
  slot(0x17, "RMB1", 2, 5, cross0, modeZeroPage,        buildOpChangeBit, 1, false);
  slot(0x27, "RMB2", 2, 5, cross0, modeZeroPage,        buildOpChangeBit, 2, false);
  slot(0x37, "RMB3", 2, 5, cross0, modeZeroPage,        buildOpChangeBit, 3, false);
  slot(0x47, "RMB4", 2, 5, cross0, modeZeroPage,        buildOpChangeBit, 4, false);
  slot(0x57, "RMB5", 2, 5, cross0, modeZeroPage,        buildOpChangeBit, 5, false);
  slot(0x67, "RMB6", 2, 5, cross0, modeZeroPage,        buildOpChangeBit, 6, false);
  slot(0x77, "RMB7", 2, 5, cross0, modeZeroPage,        buildOpChangeBit, 7, false);
  slot(0x87, "SMB0", 2, 5, cross0, modeZeroPage,        buildOpChangeBit, 0, true);
  slot(0x97, "SMB1", 2, 5, cross0, modeZeroPage,        buildOpChangeBit, 1, true);
  slot(0xA7, "SMB2", 2, 5, cross0, modeZeroPage,        buildOpChangeBit, 2, true);
  slot(0xB7, "SMB3", 2, 5, cross0, modeZeroPage,        buildOpChangeBit, 3, true);
  slot(0xC7, "SMB4", 2, 5, cross0, modeZeroPage,        buildOpChangeBit, 4, true);
  slot(0xD7, "SMB5", 2, 5, cross0, modeZeroPage,        buildOpChangeBit, 5, true);
  slot(0xE7, "SMB6", 2, 5, cross0, modeZeroPage,        buildOpChangeBit, 6, true);
  slot(0xF7, "SMB7", 2, 5, cross0, modeZeroPage,        buildOpChangeBit, 7, true);

  // Branch on one bit of a zero-page byte reset or set
  //                             mode                                      bit ifSet
  slot(0x0F, "BBR0", 3, 6, cross0, modeZeroPageRelative, buildOpBitBranch, 0, false);
  slot(0x1F, "BBR1", 3, 6, cross0, modeZeroPageRelative, buildOpBitBranch, 1, false);
  slot(0x2F, "BBR2", 3, 6, cross0, modeZeroPageRelative, buildOpBitBranch, 2, false);
  slot(0x3F, "BBR3", 3, 6, cross0, modeZeroPageRelative, buildOpBitBranch, 3, false);
  slot(0x4F, "BBR4", 3, 6, cross0, modeZeroPageRelative, buildOpBitBranch, 4, false);
  slot(0x5F, "BBR5", 3, 6, cross0, modeZeroPageRelative, buildOpBitBranch, 5, false);
  slot(0x6F, "BBR6", 3, 6, cross0, modeZeroPageRelative, buildOpBitBranch, 6, false);
  slot(0x7F, "BBR7", 3, 6, cross0, modeZeroPageRelative, buildOpBitBranch, 7, false);
  slot(0x8F, "BBS0", 3, 6, cross0, modeZeroPageRelative, buildOpBitBranch, 0, true);
  slot(0x9F, "BBS1", 3, 6, cross0, modeZeroPageRelative, buildOpBitBranch, 1, true);
  slot(0xAF, "BBS2", 3, 6, cross0, modeZeroPageRelative, buildOpBitBranch, 2, true);
  slot(0xBF, "BBS3", 3, 6, cross0, modeZeroPageRelative, buildOpBitBranch, 3, true);
  slot(0xCF, "BBS4", 3, 6, cross0, modeZeroPageRelative, buildOpBitBranch, 4, true);
  slot(0xDF, "BBS5", 3, 6, cross0, modeZeroPageRelative, buildOpBitBranch, 5, true);
  slot(0xEF, "BBS6", 3, 6, cross0, modeZeroPageRelative, buildOpBitBranch, 6, true);
  slot(0xFF, "BBS7", 3, 6, cross0, modeZeroPageRelative, buildOpBitBranch, 7, true);

  // Wait for an interrupt, stop until reset
  slot(0xCB, "WAI", 1, 3, cross0, modeImplied,          opWAI);
  slot(0xDB, "STP", 1, 3, cross0, modeImplied,          opSTP);

  // No operation, and the opcodes without an instruction, as the NOPs of their
  // lengths, cycles and reads
  slot(0xEA, "NOP", 1, 2, cross0, modeImplied,          buildOpNop);
  slot(0x02, "NOP", 2, 2, cross0, modeImmediate,        buildOpNop);
  slot(0x22, "NOP", 2, 2, cross0, modeImmediate,        buildOpNop);
  slot(0x42, "NOP", 2, 2, cross0, modeImmediate,        buildOpNop);
  slot(0x62, "NOP", 2, 2, cross0, modeImmediate,        buildOpNop);
  slot(0x82, "NOP", 2, 2, cross0, modeImmediate,        buildOpNop);
  slot(0xC2, "NOP", 2, 2, cross0, modeImmediate,        buildOpNop);
  slot(0xE2, "NOP", 2, 2, cross0, modeImmediate,        buildOpNop);
  slot(0x44, "NOP", 2, 3, cross0, modeZeroPage,         buildOpNop);
  slot(0x54, "NOP", 2, 4, cross0, modeZeroPageX,        buildOpNop);
  slot(0xD4, "NOP", 2, 4, cross0, modeZeroPageX,        buildOpNop);
  slot(0xF4, "NOP", 2, 4, cross0, modeZeroPageX,        buildOpNop);
  slot(0xDC, "NOP", 3, 4, cross0, modeAbsolute,         buildOpNop);
  slot(0xFC, "NOP", 3, 4, cross0, modeAbsolute,         buildOpNop);
  slot(0x5C, "NOP", 3, 8, cross0, modeAbsolute,         opLongNop);
  // One byte, one cycle: the next opcode is fetched in the next cycle
  slot(0x03, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0x13, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0x23, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0x33, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0x43, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0x53, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0x63, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0x73, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0x83, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0x93, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0xA3, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0xB3, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0xC3, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0xD3, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0xE3, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0xF3, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0x0B, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0x1B, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0x2B, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0x3B, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0x4B, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0x5B, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0x6B, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0x7B, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0x8B, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0x9B, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0xAB, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0xBB, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0xEB, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  slot(0xFB, "NOP", 1, 1, cross0, modeImplied,          opSkip);
  // clang-format on
  return t;
}

}  // namespace quarvel::detail
