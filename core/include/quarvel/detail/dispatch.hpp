// From a model's row to its access sequence, at compile time: what one opcode of
// one model does on a context, and the 256-way dispatch that runs it.
#pragma once

#include <cstdint>

#include "quarvel/cpu.hpp"
#include "quarvel/detail/inline.hpp"
#include "quarvel/detail/instructions.hpp"
#include "quarvel/detail/sequences.hpp"
#include "quarvel/detail/table.hpp"

namespace quarvel::detail {

// What the processor does after an instruction.
enum class after : std::uint8_t {
  next,     // fetches the next one
  halt,     // stops fetching: JAM, WAI, STP
  refused,  // nothing: the model has no instruction in the slot, and nothing changed
};

// Runs the sequence of opcode Code of Model on `c`, the opcode fetch excepted.
template <class Model, std::uint8_t Code, class C>
QUARVEL_ALWAYS_INLINE constexpr after execute(C& c) {
  constexpr row r = Model::rows[Code];
  constexpr instruction i = r.op;
  constexpr int mode = r.addressMode;
  constexpr bool cross = r.pageCrossingCycle;
  constexpr bool cmos = Model::cmos;
  if constexpr (i.sequence == seqRead) {
    readSequence<mode, cross, cmos, i.read, i.decimalCycle>(c);
  } else if constexpr (i.sequence == seqWrite) {
    writeSequence<mode, cmos, i.write>(c);
  } else if constexpr (i.sequence == seqWriteHigh) {
    writeHighSequence<mode, i.write>(c);
  } else if constexpr (i.sequence == seqModify) {
    modifySequence<mode, cross, cmos, i.modify>(c);
  } else if constexpr (i.sequence == seqImplied) {
    impliedSequence<i.implied>(c);
  } else if constexpr (i.sequence == seqBranch) {
    branchSequence<i.flag, i.ifSet>(c);
  } else if constexpr (i.sequence == seqBitBranch) {
    bitBranchSequence<i.flag, i.ifSet>(c);
  } else if constexpr (i.sequence == seqPush) {
    pushSequence<i.write>(c);
  } else if constexpr (i.sequence == seqPull) {
    pullSequence<i.read>(c);
  } else if constexpr (i.sequence == seqJump) {
    jumpSequence<mode, cmos>(c);
  } else if constexpr (i.sequence == seqCall) {
    callSequence(c);
  } else if constexpr (i.sequence == seqReturn) {
    returnSequence(c);
  } else if constexpr (i.sequence == seqReturnInt) {
    returnFromInterruptSequence(c);
  } else if constexpr (i.sequence == seqBreak) {
    breakSequence<cmos>(c);
  } else if constexpr (i.sequence == seqSkip) {
    skipSequence(c);
  } else if constexpr (i.sequence == seqLongNop) {
    longNopSequence(c);
  } else if constexpr (i.sequence == seqJam) {
    jamSequence(c);
    return after::halt;
  } else if constexpr (i.sequence == seqWait) {
    waitSequence<runState::waiting>(c);
    return after::halt;
  } else if constexpr (i.sequence == seqStop) {
    waitSequence<runState::stopped>(c);
    return after::halt;
  } else {
    static_assert(i.sequence == seqNone, "a sequence without a way to run it");
    return after::refused;
  }
  return after::next;
}

// The 256 cases of a switch on an opcode byte, each `QUARVEL_OPCODE(code)` with
// the code a constant: one flattened function, one dispatch per instruction.
// The case labels are pasted, so their parts take no parentheses.
// NOLINTBEGIN(cppcoreguidelines-macro-usage,bugprone-macro-parentheses)
// clang-format lays these out anew on every run, so it leaves them alone.
// clang-format off
#define QUARVEL_OPCODES_16(h) \
  QUARVEL_OPCODE(0x##h##0) QUARVEL_OPCODE(0x##h##1) QUARVEL_OPCODE(0x##h##2) QUARVEL_OPCODE(0x##h##3) \
  QUARVEL_OPCODE(0x##h##4) QUARVEL_OPCODE(0x##h##5) QUARVEL_OPCODE(0x##h##6) QUARVEL_OPCODE(0x##h##7) \
  QUARVEL_OPCODE(0x##h##8) QUARVEL_OPCODE(0x##h##9) QUARVEL_OPCODE(0x##h##A) QUARVEL_OPCODE(0x##h##B) \
  QUARVEL_OPCODE(0x##h##C) QUARVEL_OPCODE(0x##h##D) QUARVEL_OPCODE(0x##h##E) QUARVEL_OPCODE(0x##h##F)
#define QUARVEL_OPCODES_256 \
  QUARVEL_OPCODES_16(0) QUARVEL_OPCODES_16(1) QUARVEL_OPCODES_16(2) QUARVEL_OPCODES_16(3) \
  QUARVEL_OPCODES_16(4) QUARVEL_OPCODES_16(5) QUARVEL_OPCODES_16(6) QUARVEL_OPCODES_16(7) \
  QUARVEL_OPCODES_16(8) QUARVEL_OPCODES_16(9) QUARVEL_OPCODES_16(A) QUARVEL_OPCODES_16(B) \
  QUARVEL_OPCODES_16(C) QUARVEL_OPCODES_16(D) QUARVEL_OPCODES_16(E) QUARVEL_OPCODES_16(F)
// clang-format on

// Runs opcode `code` of Model on `c`: what execute returns.
template <class Model, class C>
QUARVEL_ALWAYS_INLINE after dispatch(std::uint8_t code, C& c) {
  switch (code) {
#define QUARVEL_OPCODE(n) \
  case n:                 \
    return execute<Model, n>(c);
    QUARVEL_OPCODES_256
#undef QUARVEL_OPCODE
  }
  return after::refused;  // not reached: the cases cover every byte
}
#undef QUARVEL_OPCODES_256
#undef QUARVEL_OPCODES_16
// NOLINTEND(cppcoreguidelines-macro-usage,bugprone-macro-parentheses)

}  // namespace quarvel::detail
