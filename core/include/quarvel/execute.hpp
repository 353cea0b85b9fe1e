// Executing 6502 instruction lines: operand resolution, the opcode table and executeLine.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

#include "quarvel/export.hpp"
#include "quarvel/memory.hpp"
#include "quarvel/registers.hpp"

namespace quarvel {

// Addressing modes. The values are the core's own, not the order of the usual
// 6502 tables.
inline constexpr int modeNone = -1;             // no mode; used by no slot
inline constexpr int modeImmediate = 0;         // #oper: the value is byte 1
inline constexpr int modeZeroPage = 1;          // oper
inline constexpr int modeAbsolute = 2;          // oper16
inline constexpr int modeZeroPageX = 3;         // oper,X wrapping inside page zero
inline constexpr int modeAbsoluteX = 4;         // oper16,X wrapping at 65536
inline constexpr int modeAbsoluteY = 5;         // oper16,Y wrapping at 65536
inline constexpr int modeZeroPageY = 6;         // oper,Y wrapping inside page zero
inline constexpr int modeIndexedIndirectX = 7;  // (oper,X)
inline constexpr int modeIndirectIndexedY = 8;  // (oper),Y
inline constexpr int modeAccumulator = 9;       // A
inline constexpr int modeRegisterX = 10;        // X: lets INX and DEX share INC's behaviour
inline constexpr int modeRegisterY = 11;        // Y: lets INY and DEY share DEC's behaviour
// Modes that describe a slot but have no operand to resolve.
inline constexpr int modeImplied = 12;   // no operand: transfers, flags, the stack, NOP
inline constexpr int modeRelative = 13;  // a branch: byte 1 is a signed displacement
inline constexpr int modeIndirect = 14;  // (oper16): JMP's pointer
// The 65C02's modes.
inline constexpr int modeZeroPageIndirect = 15;         // (oper): the word at a zero-page address
inline constexpr int modeAbsoluteIndexedIndirect = 16;  // (oper16,X): JMP's pointer, indexed
inline constexpr int modeZeroPageRelative = 17;  // oper,target: BBR and BBS, a byte and a branch

// What an instruction does at its effective address, as the bus sees it.
inline constexpr int busNone = 0;    // no data access: implied, stack, jumps and branches
inline constexpr int busRead = 1;    // reads its operand
inline constexpr int busWrite = 2;   // writes it
inline constexpr int busModify = 3;  // reads it and writes it back changed

// A line that the core cannot execute: empty, an opcode with no instruction, or
// shorter than its instruction. The state is left exactly as it was.
class QUARVEL_API lineError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The little-endian word in bytes 1 and 2 of a line of at least three bytes.
[[nodiscard]] constexpr std::uint16_t getWordInLine(std::span<const std::uint8_t> line) {
  return static_cast<std::uint16_t>(line[1] | line[2] << 8);
}

// Stores a byte where an operand came from: its memory cell, its register, or
// nowhere for an immediate. The location is fixed when the operand is resolved.
struct writeBack {
  bool hasAddress;
  state& s;
  std::uint16_t address;
  int registerIndex;  // regA, regX, regY, or regNone

  constexpr void operator()(std::uint8_t v) const {
    if (hasAddress) {
      s.memory[address] = v;
    } else if (registerIndex != regNone) {
      s.registers.setRegister(registerIndex, v);
    }
  }
};

// A resolved operand: its current value and its write-back.
struct operand {
  std::uint8_t value;
  writeBack setValue;
};

// Resolves the operand of `line` under `addressMode`; changes nothing. Throws
// lineError when the line lacks the bytes the mode reads, and
// std::invalid_argument for a mode with no operand (modeNone, modeImplied,
// modeRelative, modeIndirect) or one that does not exist.
[[nodiscard]] QUARVEL_API operand resolveWithAddressMode(state& s,
                                                         std::span<const std::uint8_t> line,
                                                         int addressMode);

struct opcode;

// An instruction behaviour: the state, the whole line (opcode byte first) and
// the slot's descriptor, which it may read but not change. A behaviour refuses
// a line shorter than its instruction with lineError before changing anything.
using opFunc = void (*)(state&, std::span<const std::uint8_t>, const opcode&);

// The descriptor of one of the 256 opcode slots of a processor model. An unfilled
// slot has an empty name, bytes and cycles 0, no action and modeNone.
struct opcode {
  std::string_view name;    // mnemonic, such as "LDA" or "BBR3"
  std::int64_t bytes = 0;   // instruction length: opcode byte plus operand bytes, 1 to 3
  std::int64_t cycles = 0;  // documented cycle count, without page-crossing or branch extras
  // The line behaviour, which executeLine runs: in the documented table only.
  opFunc action = nullptr;
  int addressMode = modeNone;      // how the instruction finds its operand
  bool pageCrossingCycle = false;  // an indexed read into another page costs one more cycle
  // A branch is taken when P's branchFlag is set (branchIfSet) or clear; 0 elsewhere
  // and for the 65C02's BRA, which always branches.
  std::uint8_t branchFlag = 0;
  bool branchIfSet = false;
  int busClass = busNone;     // busRead, busWrite or busModify at the effective address
  bool decimalCycle = false;  // the 65C02's ADC and SBC: one more cycle with D set
};

// NOP's behaviour: nothing at all.
QUARVEL_API void opNOP(state& s, std::span<const std::uint8_t> line, const opcode& op);

// The descriptor of an opcode byte's slot. The table is constant data, ready
// before any code runs (static initialisers of other files included).
[[nodiscard]] QUARVEL_API const opcode& opcodeAt(std::uint8_t code);

namespace detail {
// What executeLine reads, defined by the core: the 256 descriptors, and the
// line entry of every slot (a refusal in the unfilled ones) in a dense array of
// its own, so that dispatch is one load and one jump, inlined at the caller. An
// entry is the slot's behaviour without the descriptor, which it knows already.
extern QUARVEL_API const std::array<opcode, 256> opcodeTable;
using lineFunc = void (*)(state&, std::span<const std::uint8_t>);
extern QUARVEL_API const std::array<lineFunc, 256> dispatchTable;
[[noreturn]] QUARVEL_API void rejectEmptyLine();
}  // namespace detail

// Executes one instruction line on `s`. PC holds the address of the instruction
// that follows the line: a taken branch adds its displacement to it, JMP, JSR,
// RTS, BRK and RTI set it, and nothing else moves it. Bytes past the
// instruction's length are ignored. Throws lineError, before reading anything
// past the line and before changing `s`, for an empty line, an opcode with no
// instruction, or a line shorter than its instruction.
inline void executeLine(state& s, std::span<const std::uint8_t> line) {
  if (line.empty()) [[unlikely]] {
    detail::rejectEmptyLine();
  }
  const std::uint8_t code = line[0];
  detail::dispatchTable[code](s, line);
}

}  // namespace quarvel
