// The access sequences: for each addressing mode and class of instruction, the
// bus access of every cycle in order, as the processor makes them. Each calls
// its instruction's operation at the data cycle and knows nothing of flags.
//
// A sequence runs on a context `c` that the ways of running it provide (the bus
// in run and step, the line in executeLine):
//   c.r                   the registers the operations work on
//   c.pc                  the address of the next byte of the instruction
//   c.fetchOperand()      the instruction byte at pc, which then advances
//   c.read(a), c.write(a, v)
//   c.dummyRead(a)        a read whose value is dropped (I/O registers see it)
//   c.dummyReadPC()       the same at pc: a byte of the instruction's own page
//                         unless pc has just entered the next one
//   c.dummyWrite(a, v)    the NMOS read-modify-write's write of the old value
//   c.willRead(a)         announces, before a sequence's first write, a read it
//                         makes after it, so that a bus that would rather run the
//                         instruction another way can decline while nothing has
//                         been written
//   c.abandoned()         true once the context has declined the instruction:
//                         the sequence then changes no register (it may go on
//                         with its accesses, which are dropped)
// Registers change only after the accesses that decide them, behind a check of
// abandoned(); PC and the cycle count are the context's to put back.
//   c.poll()              samples the interrupt lines: called just before an
//                         instruction's last access, so that what it sees is
//                         the lines at the end of the second-to-last cycle
//   c.interruptVector(v)  the vector an interrupt sequence takes after its
//                         PC pushes: an NMI that has arrived takes over; the
//                         polled interrupt is served from here on
//   c.halt(state)         the processor stops fetching (JAM, STP) or waits (WAI)
// Cycle 1, the opcode fetch, is the caller's; "cycle n" below counts from it.
#pragma once

#include <cstdint>

#include "quarvel/cpu.hpp"
#include "quarvel/detail/inline.hpp"
#include "quarvel/detail/instructions.hpp"
#include "quarvel/detail/operations.hpp"
#include "quarvel/execute.hpp"
#include "quarvel/memory.hpp"

namespace quarvel::detail {

QUARVEL_ALWAYS_INLINE constexpr std::uint16_t word(std::uint8_t low, std::uint8_t high) {
  return static_cast<std::uint16_t>(low | high << 8);
}
QUARVEL_ALWAYS_INLINE constexpr bool samePage(std::uint16_t a, std::uint16_t b) {
  return (a ^ b) < 0x100;
}
QUARVEL_ALWAYS_INLINE constexpr std::uint16_t stackAddress(std::uint8_t s) {
  return static_cast<std::uint16_t>(0x0100 | s);
}

// A push stores at 0x0100 + S, then lowers S; a pull raises S, then reads. S
// wraps inside page one.
template <class C>
QUARVEL_ALWAYS_INLINE constexpr void push(C& c, std::uint8_t v) {
  c.write(stackAddress(c.r.getSP()), v);
  if (!c.abandoned()) c.r.setSP(static_cast<std::uint8_t>(c.r.getSP() - 1));
}
template <class C>
QUARVEL_ALWAYS_INLINE constexpr std::uint8_t pull(C& c) {
  const auto s = static_cast<std::uint8_t>(c.r.getSP() + 1);
  const std::uint8_t v = c.read(stackAddress(s));
  if (!c.abandoned()) c.r.setSP(s);
  return v;
}

// The index register of an indexed mode.
template <int Mode, class C>
QUARVEL_ALWAYS_INLINE constexpr std::uint8_t indexOf(const C& c) {
  if constexpr (Mode == modeAbsoluteX || Mode == modeZeroPageX || Mode == modeIndexedIndirectX) {
    return c.r.getX();
  } else {
    return c.r.getY();
  }
}

// The index cycle of abs,X, abs,Y and (zp),Y, when it is made: the NMOS part
// reads the half-formed address (the base's high byte, the low byte of base +
// index); the 65C02 reads the instruction's last byte again.
template <int Mode, bool Cmos, class C>
QUARVEL_ALWAYS_INLINE constexpr void indexCycle(C& c, std::uint16_t base, std::uint16_t address) {
  if constexpr (Cmos) {
    c.dummyRead(static_cast<std::uint16_t>(c.pc - 1));
  } else {
    c.dummyRead(static_cast<std::uint16_t>((base & 0xFF00) | (address & 0x00FF)));
  }
}

// The addressing cycles of a memory mode: cycles 2 on, up to the data cycles at
// the effective address, which is returned. With Cross (the reads that pay for a
// page crossing) the index cycle is made only when the index carries into the
// high byte; otherwise always.
template <int Mode, bool Cross, bool Cmos, class C>
QUARVEL_ALWAYS_INLINE constexpr std::uint16_t effectiveAddress(C& c) {
  if constexpr (Mode == modeZeroPage) {
    return c.fetchOperand();  // 2: zp
  } else if constexpr (Mode == modeZeroPageX || Mode == modeZeroPageY) {
    const std::uint8_t zp = c.fetchOperand();  // 2: zp
    c.dummyRead(zp);                           // 3: the base, discarded
    return static_cast<std::uint8_t>(zp + indexOf<Mode>(c));
  } else if constexpr (Mode == modeAbsolute) {
    const std::uint8_t low = c.fetchOperand();  // 2, 3: the address
    return word(low, c.fetchOperand());
  } else if constexpr (Mode == modeAbsoluteX || Mode == modeAbsoluteY ||
                       Mode == modeIndirectIndexedY) {
    std::uint16_t base = 0;
    if constexpr (Mode == modeIndirectIndexedY) {
      const std::uint8_t zp = c.fetchOperand();  // 2: zp
      const std::uint8_t low = c.read(zp);       // 3, 4: the pointer, inside page zero
      base = word(low, c.read(static_cast<std::uint8_t>(zp + 1)));
    } else {
      const std::uint8_t low = c.fetchOperand();  // 2, 3: the base
      base = word(low, c.fetchOperand());
    }
    const auto address = static_cast<std::uint16_t>(base + indexOf<Mode>(c));
    // 4 (5 for (zp),Y): the index cycle
    if (!Cross || !samePage(base, address)) indexCycle<Mode, Cmos>(c, base, address);
    return address;
  } else if constexpr (Mode == modeIndexedIndirectX) {
    const std::uint8_t zp = c.fetchOperand();  // 2: zp
    c.dummyRead(zp);                           // 3: discarded
    const auto pointer = static_cast<std::uint8_t>(zp + c.r.getX());
    const std::uint8_t low = c.read(pointer);  // 4, 5: the address, inside page zero
    return word(low, c.read(static_cast<std::uint8_t>(pointer + 1)));
  } else {
    static_assert(Mode == modeZeroPageIndirect, "not a memory mode");
    const std::uint8_t zp = c.fetchOperand();  // 2: zp
    const std::uint8_t low = c.read(zp);       // 3, 4: the address, inside page zero
    return word(low, c.read(static_cast<std::uint8_t>(zp + 1)));
  }
}

// R: the operand, then the operation. The 65C02's ADC and SBC with D set take
// one more cycle, a second read of the operand's address.
template <int Mode, bool Cross, bool Cmos, readOp Op, bool DecimalCycle, class C>
QUARVEL_ALWAYS_INLINE constexpr void readSequence(C& c) {
  const bool extra = DecimalCycle && c.r.getFlag(flagD);
  std::uint16_t address = 0;
  std::uint8_t operand = 0;
  if constexpr (Mode == modeImmediate) {
    address = c.pc;
    if (!extra) c.poll();
    operand = c.fetchOperand();  // 2: the operand
  } else {
    address = effectiveAddress<Mode, Cross, Cmos>(c);
    if (!extra) c.poll();
    operand = c.read(address);  // the operand
  }
  if (c.abandoned()) return;
  Op(c.r, operand);
  if (extra) {
    c.poll();
    c.dummyRead(address);
  }
}

// W: the value, written at the effective address.
template <int Mode, bool Cmos, writeOp Op, class C>
QUARVEL_ALWAYS_INLINE constexpr void writeSequence(C& c) {
  const std::uint16_t address = effectiveAddress<Mode, false, Cmos>(c);
  if (c.abandoned()) return;
  const std::uint8_t v = Op(c.r);
  c.poll();
  c.write(address, v);
}

// SHA, SHX, SHY, TAS: as W, but the value is ANDed with the base's high byte
// + 1, and when the index carries that value is also the high byte of the
// address written.
template <int Mode, writeOp Op, class C>
QUARVEL_ALWAYS_INLINE constexpr void writeHighSequence(C& c) {
  std::uint16_t address = effectiveAddress<Mode, false, false>(c);
  if (c.abandoned()) return;
  const auto base = static_cast<std::uint16_t>(address - indexOf<Mode>(c));
  const std::uint8_t s = c.r.getSP();  // TAS sets S, which the write may take back
  const auto v = static_cast<std::uint8_t>(Op(c.r) & ((base >> 8) + 1));
  if (!samePage(base, address)) address = word(static_cast<std::uint8_t>(address), v);
  c.poll();
  c.write(address, v);
  if (c.abandoned()) c.r.setSP(s);
}

// M: read the operand; the NMOS part writes it back unmodified, the 65C02 reads
// it again; then the result is written. In the accumulator and register modes
// the operation works on the register after one discarded read.
template <int Mode, bool Cross, bool Cmos, modifyOp Op, class C>
QUARVEL_ALWAYS_INLINE constexpr void modifySequence(C& c) {
  if constexpr (Mode == modeAccumulator || Mode == modeRegisterX || Mode == modeRegisterY) {
    constexpr int reg = Mode == modeAccumulator ? regA : Mode == modeRegisterX ? regX : regY;
    c.poll();
    c.dummyReadPC();  // 2: the next byte, discarded
    if (c.abandoned()) return;
    c.r.setRegister(reg, Op(c.r, c.r.getRegister(reg)));
  } else {
    const std::uint16_t address = effectiveAddress<Mode, Cross, Cmos>(c);
    const std::uint8_t old = c.read(address);
    if constexpr (Cmos) {
      c.dummyRead(address);
    } else {
      c.dummyWrite(address, old);
    }
    if (c.abandoned()) return;
    const std::uint8_t v = Op(c.r, old);
    c.poll();
    c.write(address, v);
  }
}

// Implied: one discarded read of the next byte; PC stays on it.
template <impliedOp Op, class C>
QUARVEL_ALWAYS_INLINE constexpr void impliedSequence(C& c) {
  c.poll();
  c.dummyReadPC();  // 2
  if (c.abandoned()) return;
  Op(c.r);
}

// Branches. Taken, the instruction reads the next opcode's address and, into
// another page, the address formed before the high byte is fixed. The lines
// count at the end of cycle 1 and, for a crossing, of cycle 3 too: a taken
// branch within its page does not look at them in its last two cycles.
template <std::uint8_t Flag, bool IfSet, class C>
QUARVEL_ALWAYS_INLINE constexpr void branchSequence(C& c) {
  c.poll();
  const auto offset = static_cast<std::int8_t>(c.fetchOperand());  // 2
  if constexpr (Flag != 0) {
    if (c.r.getFlag(Flag) != IfSet) return;
  }
  c.dummyReadPC();  // 3: the next opcode's address
  const auto target = static_cast<std::uint16_t>(c.pc + offset);
  if (!samePage(target, c.pc)) {
    c.poll();
    c.dummyRead(static_cast<std::uint16_t>((c.pc & 0xFF00) | (target & 0x00FF)));  // 4
  }
  if constexpr (Flag != 0) c.branchTaken(static_cast<std::uint16_t>(c.pc - 2));
  c.pc = target;
}

// The 65C02's BBR and BBS: the byte is read and written back, then the
// displacement, then a read of the next instruction's page at the low byte of
// next + displacement; 6 cycles whether taken or not.
template <std::uint8_t Mask, bool IfSet, class C>
QUARVEL_ALWAYS_INLINE constexpr void bitBranchSequence(C& c) {
  const std::uint8_t zp = c.fetchOperand();  // 2
  const std::uint8_t v = c.read(zp);         // 3
  c.willRead(c.pc);
  c.willRead(static_cast<std::uint16_t>(c.pc + 1));
  c.write(zp, v);                                                  // 4: written back unchanged
  const auto offset = static_cast<std::int8_t>(c.fetchOperand());  // 5
  // The adder forms the target's low byte whether or not the branch is taken.
  const auto target = static_cast<std::uint16_t>(c.pc + offset);
  c.poll();
  c.dummyRead(static_cast<std::uint16_t>((c.pc & 0xFF00) | (target & 0x00FF)));  // 6
  if (((v & Mask) != 0) == IfSet) {
    // Taken to the next instruction, it counts as not taken, as when PC is all
    // that tells.
    if (target != c.pc) c.branchTaken(static_cast<std::uint16_t>(c.pc - 3));
    c.pc = target;
  }
}

// PHA, PHP, PHX, PHY
template <writeOp Op, class C>
QUARVEL_ALWAYS_INLINE constexpr void pushSequence(C& c) {
  c.dummyReadPC();  // 2
  c.poll();
  push(c, Op(c.r));  // 3
}

// PLA, PLP, PLX, PLY
template <readOp Op, class C>
QUARVEL_ALWAYS_INLINE constexpr void pullSequence(C& c) {
  c.dummyReadPC();                         // 2
  c.dummyRead(stackAddress(c.r.getSP()));  // 3
  c.poll();
  const std::uint8_t v = pull(c);  // 4
  if (c.abandoned()) return;
  Op(c.r, v);
}

// JMP abs, JMP (ind) and the 65C02's JMP (abs,X). The NMOS part takes the
// pointer's high byte from its own page; the 65C02 carries, reading the NMOS
// cell first.
template <int Mode, bool Cmos, class C>
QUARVEL_ALWAYS_INLINE constexpr void jumpSequence(C& c) {
  const std::uint8_t low = c.fetchOperand();  // 2
  if constexpr (Mode == modeAbsolute) {
    c.poll();
    c.pc = word(low, c.fetchOperand());  // 3
  } else if constexpr (Mode == modeIndirect) {
    const std::uint16_t pointer = word(low, c.fetchOperand());  // 3
    const std::uint8_t targetLow = c.read(pointer);             // 4
    const auto samePageHigh =
        static_cast<std::uint16_t>((pointer & 0xFF00) | ((pointer + 1) & 0x00FF));
    if constexpr (Cmos) {
      c.dummyRead(samePageHigh);  // 5
      c.poll();
      c.pc = word(targetLow, c.read(static_cast<std::uint16_t>(pointer + 1)));  // 6
    } else {
      c.poll();
      c.pc = word(targetLow, c.read(samePageHigh));  // 5
    }
  } else {
    static_assert(Mode == modeAbsoluteIndexedIndirect, "not a JMP mode");
    const std::uint16_t base = word(low, c.fetchOperand());  // 3
    c.dummyRead(static_cast<std::uint16_t>(c.pc - 2));       // 4: the low byte again
    const auto pointer = static_cast<std::uint16_t>(base + c.r.getX());
    const std::uint8_t targetLow = c.read(pointer);  // 5
    c.poll();
    c.pc = word(targetLow, c.read(static_cast<std::uint16_t>(pointer + 1)));  // 6
  }
}

// JSR pushes the address of its own last byte, high byte first, and reads its
// target's high byte after the pushes: a JSR on the stack page that the pushes
// overwrite jumps where the NMOS part does.
template <class C>
QUARVEL_ALWAYS_INLINE constexpr void callSequence(C& c) {
  const std::uint8_t low = c.fetchOperand();  // 2
  c.willRead(c.pc);
  c.dummyRead(stackAddress(c.r.getSP()));         // 3
  push(c, static_cast<std::uint8_t>(c.pc >> 8));  // 4
  push(c, static_cast<std::uint8_t>(c.pc));       // 5
  c.poll();
  c.pc = word(low, c.fetchOperand());  // 6
}

// RTS continues after the JSR: the pulled address plus one.
template <class C>
QUARVEL_ALWAYS_INLINE constexpr void returnSequence(C& c) {
  c.dummyReadPC();                         // 2
  c.dummyRead(stackAddress(c.r.getSP()));  // 3
  const auto s = static_cast<std::uint8_t>(c.r.getSP() + 2);
  const std::uint8_t low = c.read(stackAddress(static_cast<std::uint8_t>(s - 1)));  // 4
  const std::uint16_t pulled = word(low, c.read(stackAddress(s)));                  // 5
  c.poll();
  c.dummyRead(pulled);  // 6, which may lie anywhere: S moves after it
  if (c.abandoned()) return;
  c.r.setSP(s);
  c.pc = static_cast<std::uint16_t>(pulled + 1);
}

// RTI pulls P, then PC, and continues exactly there. P is in place before the
// lines are sampled, so the I it brings back counts at once.
template <class C>
QUARVEL_ALWAYS_INLINE constexpr void returnFromInterruptSequence(C& c) {
  c.dummyReadPC();                         // 2
  c.dummyRead(stackAddress(c.r.getSP()));  // 3
  const std::uint8_t p = pull(c);          // 4
  if (!c.abandoned()) pullStatus(c.r, p);
  const std::uint8_t low = pull(c);  // 5
  c.poll();
  c.pc = word(low, pull(c));  // 6
}

// Cycles 3 to 7 of BRK, IRQ and NMI: PC and P pushed, I set (and on the 65C02 D
// cleared), PC from the vector. The vector is chosen after the PC pushes, so an
// NMI that has arrived by then takes over a BRK or an IRQ. None of the three
// polls: the handler's first instruction always runs.
template <bool Cmos, class C>
QUARVEL_ALWAYS_INLINE constexpr void enterInterrupt(C& c, std::uint8_t pushedP,
                                                    std::uint16_t vector) {
  c.willRead(vector);
  c.willRead(vectorNMI);
  push(c, static_cast<std::uint8_t>(c.pc >> 8));  // 3
  push(c, static_cast<std::uint8_t>(c.pc));       // 4
  if (c.abandoned()) return;
  vector = c.interruptVector(vector);
  push(c, pushedP);  // 5
  c.r.setFlag(flagI);
  if constexpr (Cmos) c.r.clearFlag(flagD);
  const std::uint8_t low = c.read(vector);                           // 6
  c.pc = word(low, c.read(static_cast<std::uint16_t>(vector + 1)));  // 7
}

// BRK skips the byte after it: it pushes its own address + 2, with B and bit 5
// set in the pushed P.
template <bool Cmos, class C>
QUARVEL_ALWAYS_INLINE constexpr void breakSequence(C& c) {
  c.dummyReadPC();  // 2: the padding byte
  ++c.pc;
  enterInterrupt<Cmos>(c, pushedStatus(c.r), vectorIRQ);
}

// IRQ and NMI: the BRK sequence without the opcode: two reads at PC, which does
// not advance (the first is the opcode read that the interrupt replaces, made by
// the caller), and P pushed with B clear.
template <bool Cmos, class C>
QUARVEL_ALWAYS_INLINE constexpr void interruptSequence(C& c, std::uint16_t vector) {
  c.dummyReadPC();  // 2
  enterInterrupt<Cmos>(c, static_cast<std::uint8_t>((c.r.getP() & ~flagB) | bit5), vector);
}

// Reset: the interrupt sequence with its pushes made as reads, so that S drops
// by 3 and nothing is stored; I set (the 65C02 clears D), PC from the vector.
template <bool Cmos, class C>
QUARVEL_ALWAYS_INLINE constexpr void resetSequence(C& c) {
  c.dummyReadPC();               // 2; cycle 1 is the caller's
  for (int i = 0; i < 3; ++i) {  // 3, 4, 5
    c.dummyRead(stackAddress(c.r.getSP()));
    c.r.setSP(static_cast<std::uint8_t>(c.r.getSP() - 1));
  }
  c.r.setFlag(flagI);
  if constexpr (Cmos) c.r.clearFlag(flagD);
  const std::uint8_t low = c.read(vectorReset);                           // 6
  c.pc = word(low, c.read(static_cast<std::uint16_t>(vectorReset + 1)));  // 7
}

// JAM: the opcode, the next byte, then the processor reads $FFFF and fetches no
// more; PC stays on the JAM. The lines are ignored until reset.
template <class C>
QUARVEL_ALWAYS_INLINE constexpr void jamSequence(C& c) {
  c.dummyReadPC();      // 2
  c.dummyRead(0xFFFF);  // 3
  c.pc = static_cast<std::uint16_t>(c.pc - 1);
  if (!c.abandoned()) c.halt(runState::jammed);
}

// The 65C02's WAI and STP: three cycles, then the processor waits for an
// interrupt or stops until reset, PC past the instruction.
template <runState Then, class C>
QUARVEL_ALWAYS_INLINE constexpr void waitSequence(C& c) {
  c.dummyReadPC();  // 2
  c.dummyReadPC();  // 3
  if (!c.abandoned()) c.halt(Then);
}

// The 65C02's one-cycle NOPs: the next opcode is fetched in the next cycle.
template <class C>
QUARVEL_ALWAYS_INLINE constexpr void skipSequence(C& c) {
  c.poll();
}

// The 65C02's NOP at 5C: its two bytes, a read at $FF and the low byte, then
// four reads of $FFFF.
template <class C>
QUARVEL_ALWAYS_INLINE constexpr void longNopSequence(C& c) {
  const std::uint8_t low = c.fetchOperand();  // 2
  c.fetchOperand();                           // 3
  c.dummyRead(word(low, 0xFF));               // 4
  c.dummyRead(0xFFFF);                        // 5
  c.dummyRead(0xFFFF);                        // 6
  c.dummyRead(0xFFFF);                        // 7
  c.poll();
  c.dummyRead(0xFFFF);  // 8
}

}  // namespace quarvel::detail
