// The opcode table and the dense array that dispatches on it: constant data,
// shared by executeLine and the run layer.
#pragma once

#include <array>
#include <stdexcept>
#include <type_traits>

#include "behaviours.hpp"
#include "operands.hpp"
#include "quarvel/execute.hpp"

namespace quarvel::detail {

// Column values of the table: whether an indexed read into another page costs
// one more cycle.
inline constexpr bool cross1 = true;
// Also given to indexed stores and read-modify-write rows, whose cycles column already includes
// the extra cycle: STA absolute,X is listed at 5 where LDA absolute,X is 4.
inline constexpr bool cross0 = false;

// Slot(opcode, name, bytes, cycles, page-crossing cycle, mode, behaviour...):
// the behaviour is a plain one, or a builder followed by its parameters. A
// builder whose first parameter is the addressing mode gets the row's mode.
// A row that contradicts itself (a length that is not its mode's, a slot filled
// twice) stops the build: the table is made at compile time.
constexpr std::array<opcode, 256> buildOpcodeTable() {
  // Zero bytes marks an empty slot. The duplicate test below, filledSlots and the dispatch array
  // all rely on that mark.
  std::array<opcode, 256> t{};
  // Writes one row into t. The trailing arguments go to the builder, which runs during compilation
  // and returns the function to store.
  const auto slot = [&t](std::uint8_t code, std::string_view name, std::int64_t bytes,
                         std::int64_t cycles, bool pageCrossingCycle, int mode, auto make,
                         auto... parameters) {
    opFunc action = nullptr;
    // Asks whether make can be called with the mode followed by the row's parameters and give an
    // opFunc. This must come before the parameter count is looked at, since a builder that takes
    // only the mode has no parameters in its row and would otherwise be stored as if it were the
    // behaviour. Only call compatibility is tested, so a row that leaves out a parameter may still
    // match, with the mode taking the place of the first one.
    if constexpr (std::is_invocable_r_v<opFunc, decltype(make), int, decltype(parameters)...>) {
      action = make(mode, parameters...);
    } else if constexpr (sizeof...(parameters) > 0) {
      // A builder that does not take the mode, called with the row's parameters alone.
      action = make(parameters...);
    } else {
      // Nothing to build: make is itself the behaviour, as with opNOP or opJSR.
      action = make;
    }
    // A throw reached while the constexpr table is being evaluated is a compile error. The test
    // can trust nonzero bytes as the mark of a filled slot because the length check below admits
    // no zero: lineLength returns at least 1.
    if (t[code].bytes != 0) throw std::logic_error("a slot is filled twice");
    // An absolute row must say 3 and a zero page row 2. The cycles and page-crossing columns have
    // no such check, so an error there still compiles.
    if (bytes != static_cast<std::int64_t>(lineLength(mode))) {
      throw std::logic_error("a slot's length is not its mode's");
    }
    // The branch fields are not named here and take their defaults, which is why branchSlot sets
    // them only after this assignment.
    t[code] = opcode{name, bytes, cycles, action, mode, pageCrossingCycle};
  };
  // Fills a slot for a relative branch. The flag and the wanted state go both into the built
  // behaviour and into the row, so that a reader of the table can learn the condition without
  // calling the behaviour. The crossing column stays cross0 because it speaks of indexed reads.
  // The 2 cycles in the rows are those of a branch not taken; on the 6502 a taken one costs 1
  // more, and another if it lands in a different page.
  const auto branchSlot = [&](std::uint8_t code, std::string_view name, std::int64_t bytes,
                              std::int64_t cycles, std::uint8_t flag, bool ifSet) {
    slot(code, name, bytes, cycles, cross0, modeRelative, buildOpBranch, flag, ifSet);
    // Must follow the call to slot, which replaces the whole entry and would wipe these two
    // fields.
    t[code].branchFlag = flag;
    t[code].branchIfSet = ifSet;
  };

  // clang-format off
  // Bit test                    mode
  slot(0x24, "BIT", 2, 3, cross0, modeZeroPage,         buildOpBit);
  slot(0x2C, "BIT", 3, 4, cross0, modeAbsolute,         buildOpBit);

  // Shifts and rotates          mode                               isLeft isRotate
  slot(0x2A, "ROL", 1, 2, cross0, modeAccumulator,      buildShift, true,  true);
  // A shift in memory reads, modifies and writes back, hence 5 cycles in zero page where a plain
  // load takes 3.
  slot(0x26, "ROL", 2, 5, cross0, modeZeroPage,         buildShift, true,  true);
  slot(0x36, "ROL", 2, 6, cross0, modeZeroPageX,        buildShift, true,  true);
  slot(0x2E, "ROL", 3, 6, cross0, modeAbsolute,         buildShift, true,  true);
  // Always 7 cycles: the 6502 spends the indexing cycle here whether or not a page is crossed, so
  // the row is cross0.
  slot(0x3E, "ROL", 3, 7, cross0, modeAbsoluteX,        buildShift, true,  true);
  slot(0x6A, "ROR", 1, 2, cross0, modeAccumulator,      buildShift, false, true);
  slot(0x66, "ROR", 2, 5, cross0, modeZeroPage,         buildShift, false, true);
  slot(0x76, "ROR", 2, 6, cross0, modeZeroPageX,        buildShift, false, true);
  slot(0x6E, "ROR", 3, 6, cross0, modeAbsolute,         buildShift, false, true);
  slot(0x7E, "ROR", 3, 7, cross0, modeAbsoluteX,        buildShift, false, true);
  // With isRotate false the bit shifted in is 0, where ROL and ROR bring in the carry.
  slot(0x0A, "ASL", 1, 2, cross0, modeAccumulator,      buildShift, true,  false);
  slot(0x06, "ASL", 2, 5, cross0, modeZeroPage,         buildShift, true,  false);
  slot(0x16, "ASL", 2, 6, cross0, modeZeroPageX,        buildShift, true,  false);
  slot(0x0E, "ASL", 3, 6, cross0, modeAbsolute,         buildShift, true,  false);
  slot(0x1E, "ASL", 3, 7, cross0, modeAbsoluteX,        buildShift, true,  false);
  slot(0x4A, "LSR", 1, 2, cross0, modeAccumulator,      buildShift, false, false);
  slot(0x46, "LSR", 2, 5, cross0, modeZeroPage,         buildShift, false, false);
  slot(0x56, "LSR", 2, 6, cross0, modeZeroPageX,        buildShift, false, false);
  slot(0x4E, "LSR", 3, 6, cross0, modeAbsolute,         buildShift, false, false);
  slot(0x5E, "LSR", 3, 7, cross0, modeAbsoluteX,        buildShift, false, false);

  // Flag set and clear          mode                                      flag   value
  slot(0x38, "SEC", 1, 2, cross0, modeImplied,          buildOpUpdateFlag, flagC, true);
  slot(0xF8, "SED", 1, 2, cross0, modeImplied,          buildOpUpdateFlag, flagD, true);
  slot(0x78, "SEI", 1, 2, cross0, modeImplied,          buildOpUpdateFlag, flagI, true);
  slot(0x18, "CLC", 1, 2, cross0, modeImplied,          buildOpUpdateFlag, flagC, false);
  slot(0xD8, "CLD", 1, 2, cross0, modeImplied,          buildOpUpdateFlag, flagD, false);
  slot(0x58, "CLI", 1, 2, cross0, modeImplied,          buildOpUpdateFlag, flagI, false);
  // The one flag here with a clear and no matching set, as on the 6502 itself.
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
  // The register modes let one builder serve both memory and registers: resolve turns
  // modeRegisterX into an operand that holds X and names regX as its target. With modeImplied
  // there would be no operand, and withMode refuses it.
  slot(0xE8, "INX", 1, 2, cross0, modeRegisterX,        buildOpIncDec, true);
  slot(0xC8, "INY", 1, 2, cross0, modeRegisterY,        buildOpIncDec, true);
  slot(0xCA, "DEX", 1, 2, cross0, modeRegisterX,        buildOpIncDec, false);
  slot(0x88, "DEY", 1, 2, cross0, modeRegisterY,        buildOpIncDec, false);

  // Transfers                   mode                                    from   to
  slot(0xAA, "TAX", 1, 2, cross0, modeImplied,          buildOpTransfer, regA,  regX);
  slot(0xA8, "TAY", 1, 2, cross0, modeImplied,          buildOpTransfer, regA,  regY);
  slot(0x8A, "TXA", 1, 2, cross0, modeImplied,          buildOpTransfer, regX,  regA);
  slot(0x98, "TYA", 1, 2, cross0, modeImplied,          buildOpTransfer, regY,  regA);
  // On the 6502 this transfer leaves the flags alone, while the other five set N and Z. The row
  // has no column for that difference, so it rests with the behaviour.
  slot(0x9A, "TXS", 1, 2, cross0, modeImplied,          buildOpTransfer, regX,  regSP);
  slot(0xBA, "TSX", 1, 2, cross0, modeImplied,          buildOpTransfer, regSP, regX);

  // Loads                       mode                                register
  slot(0xA9, "LDA", 2, 2, cross0, modeImmediate,        buildOpLoad, regA);
  slot(0xA5, "LDA", 2, 3, cross0, modeZeroPage,         buildOpLoad, regA);
  slot(0xB5, "LDA", 2, 4, cross0, modeZeroPageX,        buildOpLoad, regA);
  slot(0xAD, "LDA", 3, 4, cross0, modeAbsolute,         buildOpLoad, regA);
  // With base $12F0, an X of $05 reads $12F5 in 4 cycles, while an X of $20 reads $1310 in another
  // page and takes 5. baseOf supplies the address before indexing for that comparison.
  slot(0xBD, "LDA", 3, 4, cross1, modeAbsoluteX,        buildOpLoad, regA);
  slot(0xB9, "LDA", 3, 4, cross1, modeAbsoluteY,        buildOpLoad, regA);
  // X is added to the zero page operand before the pointer is read, and addressOf keeps that sum
  // to 8 bits: $F0 plus $20 gives $10. No page can be crossed, so the 6 cycles are fixed.
  slot(0xA1, "LDA", 2, 6, cross0, modeIndexedIndirectX, buildOpLoad, regA);
  // Here Y is added to the pointer after it is read, so the access can leave the pointer's page
  // and the row is cross1.
  slot(0xB1, "LDA", 2, 5, cross1, modeIndirectIndexedY, buildOpLoad, regA);
  slot(0xA2, "LDX", 2, 2, cross0, modeImmediate,        buildOpLoad, regX);
  slot(0xA6, "LDX", 2, 3, cross0, modeZeroPage,         buildOpLoad, regX);
  // Indexed by Y, since X is the register being loaded. Only LDX and STX use this mode, and its
  // sum wraps within page zero like that of zero page,X.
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
  // A store takes the indexing cycle every time, because the 6502 must have the final address
  // settled before it writes.
  slot(0x9D, "STA", 3, 5, cross0, modeAbsoluteX,        buildOpStore, regA);
  slot(0x99, "STA", 3, 5, cross0, modeAbsoluteY,        buildOpStore, regA);
  slot(0x81, "STA", 2, 6, cross0, modeIndexedIndirectX, buildOpStore, regA);
  // 6 cycles at all times, against 5 or 6 for LDA in the same mode.
  slot(0x91, "STA", 2, 6, cross0, modeIndirectIndexedY, buildOpStore, regA);
  slot(0x86, "STX", 2, 3, cross0, modeZeroPage,         buildOpStore, regX);
  slot(0x96, "STX", 2, 4, cross0, modeZeroPageY,        buildOpStore, regX);
  slot(0x8E, "STX", 3, 4, cross0, modeAbsolute,         buildOpStore, regX);
  slot(0x84, "STY", 2, 3, cross0, modeZeroPage,         buildOpStore, regY);
  slot(0x94, "STY", 2, 4, cross0, modeZeroPageX,        buildOpStore, regY);
  slot(0x8C, "STY", 3, 4, cross0, modeAbsolute,         buildOpStore, regY);

  // Branches, relative              flag   taken when set
  branchSlot(0x90, "BCC", 2, 2, flagC, false);
  // Rows come in pairs that test one flag for opposite states, so for any flags exactly one branch
  // of a pair is taken.
  branchSlot(0xB0, "BCS", 2, 2, flagC, true);
  branchSlot(0xD0, "BNE", 2, 2, flagZ, false);
  branchSlot(0xF0, "BEQ", 2, 2, flagZ, true);
  branchSlot(0x10, "BPL", 2, 2, flagN, false);
  branchSlot(0x30, "BMI", 2, 2, flagN, true);
  branchSlot(0x50, "BVC", 2, 2, flagV, false);
  branchSlot(0x70, "BVS", 2, 2, flagV, true);

  // No operation
  slot(0xEA, "NOP", 1, 2, cross0, modeImplied,          opNOP);

  // Add and subtract with carry  mode                               isSubtract
  slot(0x69, "ADC", 2, 2, cross0, modeImmediate,        buildOpAdd, false);
  slot(0x65, "ADC", 2, 3, cross0, modeZeroPage,         buildOpAdd, false);
  slot(0x75, "ADC", 2, 4, cross0, modeZeroPageX,        buildOpAdd, false);
  slot(0x6D, "ADC", 3, 4, cross0, modeAbsolute,         buildOpAdd, false);
  slot(0x7D, "ADC", 3, 4, cross1, modeAbsoluteX,        buildOpAdd, false);
  slot(0x79, "ADC", 3, 4, cross1, modeAbsoluteY,        buildOpAdd, false);
  slot(0x61, "ADC", 2, 6, cross0, modeIndexedIndirectX, buildOpAdd, false);
  slot(0x71, "ADC", 2, 5, cross1, modeIndirectIndexedY, buildOpAdd, false);
  // Subtraction shares the adder with ADC. On the 6502 a set carry means no borrow: in binary mode
  // 5 - 3 is $05 + $FC + 1 = $102, which leaves 2 with the carry set.
  slot(0xE9, "SBC", 2, 2, cross0, modeImmediate,        buildOpAdd, true);
  slot(0xE5, "SBC", 2, 3, cross0, modeZeroPage,         buildOpAdd, true);
  slot(0xF5, "SBC", 2, 4, cross0, modeZeroPageX,        buildOpAdd, true);
  slot(0xED, "SBC", 3, 4, cross0, modeAbsolute,         buildOpAdd, true);
  slot(0xFD, "SBC", 3, 4, cross1, modeAbsoluteX,        buildOpAdd, true);
  slot(0xF9, "SBC", 3, 4, cross1, modeAbsoluteY,        buildOpAdd, true);
  slot(0xE1, "SBC", 2, 6, cross0, modeIndexedIndirectX, buildOpAdd, true);
  slot(0xF1, "SBC", 2, 5, cross1, modeIndirectIndexedY, buildOpAdd, true);

  // Logic                       mode                                 operation
  slot(0x29, "AND", 2, 2, cross0, modeImmediate,        buildOpLogic, logicAnd);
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
  slot(0xC5, "CMP", 2, 3, cross0, modeZeroPage,         buildOpCompare, regA);
  slot(0xD5, "CMP", 2, 4, cross0, modeZeroPageX,        buildOpCompare, regA);
  slot(0xCD, "CMP", 3, 4, cross0, modeAbsolute,         buildOpCompare, regA);
  slot(0xDD, "CMP", 3, 4, cross1, modeAbsoluteX,        buildOpCompare, regA);
  slot(0xD9, "CMP", 3, 4, cross1, modeAbsoluteY,        buildOpCompare, regA);
  slot(0xC1, "CMP", 2, 6, cross0, modeIndexedIndirectX, buildOpCompare, regA);
  slot(0xD1, "CMP", 2, 5, cross1, modeIndirectIndexedY, buildOpCompare, regA);
  // The index registers compare in just three modes, none of them indexed.
  slot(0xE0, "CPX", 2, 2, cross0, modeImmediate,        buildOpCompare, regX);
  slot(0xE4, "CPX", 2, 3, cross0, modeZeroPage,         buildOpCompare, regX);
  slot(0xEC, "CPX", 3, 4, cross0, modeAbsolute,         buildOpCompare, regX);
  slot(0xC0, "CPY", 2, 2, cross0, modeImmediate,        buildOpCompare, regY);
  slot(0xC4, "CPY", 2, 3, cross0, modeZeroPage,         buildOpCompare, regY);
  slot(0xCC, "CPY", 3, 4, cross0, modeAbsolute,         buildOpCompare, regY);

  // Jumps, subroutines and interrupts
  slot(0x4C, "JMP", 3, 3, cross0, modeAbsolute,         buildOpJump);
  // The operand is the address of a pointer to the target. withMode refuses modeIndirect, as there
  // is no value to load.
  slot(0x6C, "JMP", 3, 5, cross0, modeIndirect,         buildOpJump);
  // On the 6502 JSR pushes the address of its own last byte, and RTS adds 1 to what it pulls. The
  // two behaviours have to agree on that offset.
  slot(0x20, "JSR", 3, 6, cross0, modeAbsolute,         opJSR);
  slot(0x60, "RTS", 1, 6, cross0, modeImplied,          opRTS);
  // Listed with 1 byte because lineLength demands it for modeImplied, although the 6502 pushes a
  // return address two past the opcode.
  slot(0x00, "BRK", 1, 7, cross0, modeImplied,          opBRK);
  // Unlike RTS, the 6502's RTI pulls the flags first and then resumes at the exact address pulled.
  slot(0x40, "RTI", 1, 6, cross0, modeImplied,          opRTI);

  // The stack                   mode                                register
  slot(0x48, "PHA", 1, 3, cross0, modeImplied,          buildOpPush, regA);
  // On the 6502 the pushed copy of P has bits 4 and 5 set, whatever the register holds.
  slot(0x08, "PHP", 1, 3, cross0, modeImplied,          buildOpPush, regP);
  // A pull takes one cycle more than a push, for the stack pointer moves before the read.
  slot(0x68, "PLA", 1, 4, cross0, modeImplied,          buildOpPull, regA);
  slot(0x28, "PLP", 1, 4, cross0, modeImplied,          buildOpPull, regP);
  // clang-format on
  return t;
}

// The table is constant data, complete before any code runs.
inline constexpr std::array<opcode, 256> opcodes = buildOpcodeTable();

// Counts the slots that rows have filled, for the assertion below.
constexpr int filledSlots() {
  int n = 0;
  for (const opcode& op : opcodes) n += op.bytes != 0 ? 1 : 0;
  return n;
}
// Catches a row that was dropped, which would give 150. A row whose code was mistyped onto a used
// slot is already stopped by the duplicate test in slot. Adding an instruction means changing this
// number too.
static_assert(filledSlots() == 151, "the 151 documented opcodes, no more");

// Refuses an opcode with no instruction; what the dispatch array holds in the
// unfilled slots.
[[noreturn, gnu::cold]] void rejectUnfilled(state& s, lineBytes line, const opcode& op);

// What executeLine calls, kept apart from the descriptors so that dispatch reads
// one dense array: every filled slot's behaviour, and a refusal in the others.
inline constexpr std::array<opFunc, 256> dispatch = [] {
  std::array<opFunc, 256> d{};
  for (std::size_t code = 0; code < d.size(); ++code) {
    // No entry is left null, so a caller can index with any byte and call the result untested.
    // Code $02 has no row, for example, and gets rejectUnfilled, which must therefore keep the
    // signature of opFunc.
    d[code] = opcodes[code].bytes != 0 ? opcodes[code].action : rejectUnfilled;
  }
  return d;
}();

}  // namespace quarvel::detail
