// Running a model on a bus: the context that gives the sequences their accesses,
// with the registers in locals and every access one bus call, and the loops of
// step, run and reset.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

#include "quarvel/bus.hpp"
#include "quarvel/cpu.hpp"
#include "quarvel/detail/dispatch.hpp"
#include "quarvel/detail/inline.hpp"
#include "quarvel/detail/sequences.hpp"
#include "quarvel/export.hpp"
#include "quarvel/memory.hpp"
#include "quarvel/run_limits.hpp"

namespace quarvel::detail {

// A bus that can say where a page's bytes lie, so that a run reads and writes
// plain memory itself and leaves the bus only for a device (the mapped bus).
template <typename B>
concept deferringBus = requires(B& b, std::uint16_t address) {
  { b.readPage(address) } -> std::same_as<const std::uint8_t*>;
  { b.writePage(address) } -> std::same_as<std::uint8_t*>;
  { b.fetchPage(address) } -> std::same_as<const std::uint8_t*>;
  { b.breakpointAt(address) } -> std::same_as<bool>;
};

// A bus whose calls cannot change the processor's lines: plain memory. A run on
// it samples them only where it polls them, and looks at RDY when it starts.
template <typename B>
inline constexpr bool quietBus = std::is_same_v<B, memory>;

// Such a bus as it is seen one call at a time: what the slow path runs on.
template <class B>
struct directBus {
  B& bus;
  QUARVEL_ALWAYS_INLINE std::uint8_t read(std::uint16_t a) { return bus.read(a); }
  QUARVEL_ALWAYS_INLINE void write(std::uint16_t a, std::uint8_t v) { bus.write(a, v); }
  std::uint8_t fetch(std::uint16_t a) { return bus.fetch(a); }
};

[[noreturn]] QUARVEL_API void refuseOpcode(std::uint8_t code, std::uint16_t pc);

// A, X, Y, P and S of one register file into another.
QUARVEL_ALWAYS_INLINE void copyRegisters(registers& to, const registers& from) {
  to.setA(from.getA());
  to.setX(from.getX());
  to.setY(from.getY());
  to.setP(from.getP());
  to.setSP(from.getSP());
}

// The lines and the NMI detector of a cpu in one load: zero when both lines are
// quiet and the detector has nothing to see or serve, as it mostly is.
QUARVEL_ALWAYS_INLINE std::uint32_t linesOf(const cpu& c) {
  static_assert(offsetof(cpu, nmi) == offsetof(cpu, irq) + 1 &&
                    offsetof(cpu, nmiEdge) == offsetof(cpu, irq) + 2 &&
                    offsetof(cpu, nmiSampled) == offsetof(cpu, irq) + 3,
                "the lines and the detector are side by side");
  std::uint32_t all = 0;
  std::memcpy(&all, reinterpret_cast<const unsigned char*>(&c) + offsetof(cpu, irq), 4);
  return all;
}

// The NMI edge detector: an edge is a change to asserted since the last sample.
QUARVEL_ALWAYS_INLINE void sampleNmi(cpu& c) {
  c.nmiEdge = c.nmiEdge || (c.nmi && !c.nmiSampled);
  c.nmiSampled = c.nmi;
}

// The detector at the end of a cycle whose bus call may have changed the line:
// mostly the line is as last sampled, and nothing is stored.
QUARVEL_ALWAYS_INLINE void sampleNmiAfterCall(cpu& c) {
  if (c.nmi != c.nmiSampled) [[unlikely]]
    sampleNmi(c);
}

// The polled interrupt and the opcode kept from before a stop in one load: zero
// when the next step is an instruction whose opcode is still to be read.
QUARVEL_ALWAYS_INLINE std::uint16_t pendingOf(const cpu& c) {
  static_assert(offsetof(cpu, fetched) == offsetof(cpu, pending) + 1 && sizeof(interrupt) == 1 &&
                    sizeof(bool) == 1,
                "the polled interrupt and the kept opcode are side by side");
  std::uint16_t both = 0;
  std::memcpy(&both, reinterpret_cast<const unsigned char*>(&c) + offsetof(cpu, pending), 2);
  return both;
}

// A poll that finds a line asserted or the detector busy: what the processor
// decides to take next, from the lines and I in the status byte p. Out of line,
// and given values rather than the run's context, which stays in registers.
[[gnu::noinline, gnu::cold]] inline void pollLines(cpu& c, std::uint8_t p) {
  sampleNmi(c);
  interrupt now = interrupt::none;
  if (c.nmiEdge) {
    now = interrupt::nmi;
  } else if (c.irq && (p & flagI) == 0) {
    now = interrupt::irq;
  }
  c.pending = std::max(c.pending, now);
}

// Ends a wait when a line asks for it: an NMI, or an IRQ, which is taken when I
// (in p) is clear and otherwise only ends the wait.
inline bool wakeOnLines(cpu& c, std::uint8_t p) {
  sampleNmi(c);
  if (c.nmiEdge) {
    c.pending = interrupt::nmi;
  } else if (c.irq) {
    if ((p & flagI) == 0) c.pending = interrupt::irq;
  } else {
    return false;
  }
  c.execution = runState::running;
  return true;
}

// Where an abandoned instruction reads its operands on: zeros, as the reads that
// abandon one give.
inline constexpr std::array<std::uint8_t, 256> pageAbandoned{};

// Whether a bus's accesses are declared not to throw, so that run need not be
// ready to put the cpu back when they do.
template <typename B>
concept nothrowBus = requires(B& b, std::uint16_t address, std::uint8_t value) {
  { b.read(address) }
  noexcept;
  { b.write(address, value) }
  noexcept;
};

// The context of the sequences on a bus. With Lines, it samples the IRQ and NMI
// lines of `processor` where the sequences poll and, on a bus whose calls may
// change them, feeds the NMI edge detector and honours RDY after every call (as
// the 65C02 when Cmos: its writes stop too). The registers are its own (R is
// registers), or a reference to the caller's that it works on in place. What
// the processor keeps about interrupts and whether it runs stays in the cpu,
// read and written there: it is seldom touched, and the registers have the
// machine's registers to themselves. With CountsTaken, a counting run's, the
// conditional branches count where they are taken, in `takenCounts`. With
// QuietLines, the lines are quiet, the detector idle and no interrupt polled
// for as long as the context runs, and nothing it runs can change them (a
// deferring bus's loop, which calls no device): the polls are left out.
template <class B, bool Lines, class R = registers, bool Cmos = false, bool CountsTaken = false,
          bool QuietLines = false>
struct busContext {
  using busType = B;
  // Whether a bus call can change the lines here: not on plain memory, nor on a
  // deferring bus, whose calls are left to the slow path (which sees them).
  static constexpr bool watching = Lines && !quietBus<B> && !deferringBus<B>;
  static constexpr bool countsTaken = CountsTaken;
  static constexpr bool quietLines = QuietLines;

  B& bus;
  cpu* processor;
  R r;  // A, X, Y, P and S; PC is kept apart
  std::uint16_t pc = 0;
  std::int64_t cycles = 0;  // counted by the accesses
  // A deferring bus's accesses to a device are left to the slow path: the
  // instruction is abandoned (deferred) and run again there. The sequences
  // announce the reads they make after a write (willRead), so that this always
  // happens before an instruction's first write, and running it again is exact.
  // Built by GCC, an abandoned instruction says so in its cycle count, set far
  // above any that a run reaches (it stops at the first boundary at or past
  // zero) and put back by the loop: a flag carried from one instruction to the
  // next took a machine register from GCC's loop. clang cannot tell that most
  // handlers leave such a count below the mark, and tests it after every
  // instruction; it keeps a flag, cleared as each instruction starts, which it
  // folds away where nothing set it.
#ifdef __clang__
  static constexpr bool abandonsByFlag = true;
#else
  static constexpr bool abandonsByFlag = false;
#endif
  static constexpr std::int64_t abandonedCycles = std::int64_t{1} << 30;
  bool deferred = false;  // abandonsByFlag's
  QUARVEL_ALWAYS_INLINE void abandon() {
    if constexpr (abandonsByFlag) {
      deferred = true;
    } else {
      cycles = abandonedCycles;
    }
  }
  QUARVEL_ALWAYS_INLINE void startInstruction() {
    if constexpr (abandonsByFlag) deferred = false;
  }
  // The last opcode fetched, for a tools run's counts; dead, and gone, elsewhere.
  std::uint8_t opcode = 0;
  // On a deferring bus, the bytes of the page that the instruction's next byte
  // lies in, so that its operands are read with no look-up: set by the opcode
  // read that starts every instruction here (a kept one is the slow path's),
  // and again where the operands run into the next page.
  const std::uint8_t* codePage = pageAbandoned.data();
  struct noCounts {};
  [[no_unique_address]] std::conditional_t<CountsTaken, std::uint64_t*, noCounts> takenCounts{};

  // Registers and PC in the locals, from and to the cpu. The register file is
  // copied register by register, never as a whole, so that the compiler keeps
  // each in a machine register.
  QUARVEL_ALWAYS_INLINE void load(const cpu& c) {
    copyRegisters(r, c.registers);
    pc = c.registers.getPC();
  }
  QUARVEL_ALWAYS_INLINE void store(cpu& c) const {
    copyRegisters(c.registers, r);
    c.registers.setPC(pc);
  }
  QUARVEL_ALWAYS_INLINE interrupt& decision() { return processor->pending; }
  [[nodiscard]] QUARVEL_ALWAYS_INLINE runState execution() const { return processor->execution; }

  QUARVEL_ALWAYS_INLINE std::uint8_t fetchOpcode() {
    ++cycles;
    std::uint8_t v = 0;
    if constexpr (deferringBus<B>) {
      if (const std::uint8_t* page = bus.fetchPage(pc)) [[likely]] {
        v = page[pc & 0xFF];
        codePage = page;
      } else if (const std::uint8_t* plain = bus.readPage(pc);
                 plain != nullptr && !bus.breakpointAt(pc)) {
        // Memory with a breakpoint elsewhere in its page: only the breakpoint's
        // own address leaves the loop.
        v = plain[pc & 0xFF];
        codePage = plain;
      } else {
        abandon();
        codePage = pageAbandoned.data();
      }
    } else if constexpr (fetchingBus<B>) {
      v = bus.fetch(pc);
    } else {
      v = bus.read(pc);
    }
    if constexpr (watching) sampleNmiAfterCall(*processor);
    ++pc;
    opcode = v;
    return v;
  }
  // After an opcode read, on a bus that may have pulled RDY: the read did not
  // count, and is made again in the next cycle, at an instruction boundary.
  [[nodiscard]] QUARVEL_ALWAYS_INLINE bool stalled() const {
    if constexpr (watching) {
      return !processor->rdy;
    } else {
      return false;
    }
  }
  // Takes back an opcode fetch whose instruction is not run.
  QUARVEL_ALWAYS_INLINE void unfetch() {
    --cycles;
    --pc;
  }
  QUARVEL_ALWAYS_INLINE std::uint8_t fetchOperand() {
    if constexpr (deferringBus<B>) {
      // PC only counts up from the opcode: at $xx00 it enters the next page,
      // whose bytes serve the rest of the instruction.
      const auto offset = static_cast<std::uint8_t>(pc);
      if (offset == 0) [[unlikely]] {
        const std::uint8_t* page = bus.readPage(pc);
        codePage = page != nullptr ? page : pageAbandoned.data();
        return read(pc++);
      }
      ++cycles;
      ++pc;
      return codePage[offset];
    } else {
      return read(pc++);
    }
  }

  QUARVEL_ALWAYS_INLINE std::uint8_t read(std::uint16_t a) {
    ++cycles;
    if constexpr (deferringBus<B>) {
      if (const std::uint8_t* page = bus.readPage(a)) [[likely]]
        return page[a & 0xFF];
      abandon();
      return 0;
    } else if constexpr (watching) {
      std::uint8_t v = bus.read(a);
      sampleNmiAfterCall(*processor);
      if (!processor->rdy) [[unlikely]] {
        do {  // the read again, a cycle each, until RDY is high at the end of one
          ++cycles;
          v = bus.read(a);
          sampleNmiAfterCall(*processor);
        } while (!processor->rdy);
      }
      return v;
    } else {
      return bus.read(a);
    }
  }
  QUARVEL_ALWAYS_INLINE void write(std::uint16_t a, std::uint8_t v) {
    ++cycles;
    if constexpr (deferringBus<B>) {
      std::uint8_t* page = bus.writePage(a);
      if (page != nullptr && !abandoned()) [[likely]] {
        page[a & 0xFF] = v;
      } else {
        abandon();
      }
    } else if constexpr (watching) {
      bus.write(a, v);
      sampleNmiAfterCall(*processor);
      // The NMOS part finishes a write whatever RDY holds; the 65C02 holds it.
      if constexpr (Cmos) {
        if (!processor->rdy) [[unlikely]] {
          do {
            ++cycles;
            bus.write(a, v);
            sampleNmiAfterCall(*processor);
          } while (!processor->rdy);
        }
      }
    } else {
      bus.write(a, v);
    }
  }
  QUARVEL_ALWAYS_INLINE void dummyRead(std::uint16_t a) { static_cast<void>(read(a)); }
  QUARVEL_ALWAYS_INLINE void dummyReadPC() {
    if constexpr (deferringBus<B>) {
      // PC is the byte after the last one fetched, or the opcode's own address
      // (an interrupt's): in codePage, which is plain memory, unless it has just
      // entered the next page. Such a read has no effect to make.
      if ((pc & 0xFF) != 0) [[likely]] {
        ++cycles;
        return;
      }
    }
    dummyRead(pc);
  }
  QUARVEL_ALWAYS_INLINE void dummyWrite(std::uint16_t a, std::uint8_t v) { write(a, v); }
  QUARVEL_ALWAYS_INLINE void willRead(std::uint16_t a) {
    if constexpr (deferringBus<B>) {
      if (bus.readPage(a) == nullptr) [[unlikely]]
        abandon();
    }
  }
  [[nodiscard]] QUARVEL_ALWAYS_INLINE bool abandoned() const {
    if constexpr (deferringBus<B>) {
      if constexpr (abandonsByFlag) {
        return deferred;
      } else {
        return cycles >= abandonedCycles;  // counted on from there
      }
    } else {
      return false;
    }
  }
  // A conditional branch at `at` was taken. Only the taken branches pay for the
  // count, which an instruction abandoned for the slow path leaves to it.
  QUARVEL_ALWAYS_INLINE void branchTaken(std::uint16_t at) {
    if constexpr (CountsTaken) {
      if (!abandoned()) ++takenCounts[at];
    }
  }

  QUARVEL_ALWAYS_INLINE void poll() {
    if constexpr (Lines && !QuietLines) {
      if (linesOf(*processor) == 0) [[likely]]
        return;
      pollLines(*processor, r.getP());
    }
  }
  QUARVEL_ALWAYS_INLINE std::uint16_t interruptVector(std::uint16_t vector) {
    if constexpr (Lines) {
      processor->pending = interrupt::none;
      sampleNmi(*processor);
      if (processor->nmiEdge) {
        processor->nmiEdge = false;
        return vectorNMI;
      }
    }
    return vector;
  }
  QUARVEL_ALWAYS_INLINE void halt(runState s) {
    if constexpr (Lines) processor->execution = s;
  }
  QUARVEL_ALWAYS_INLINE bool wake() { return wakeOnLines(*processor, r.getP()); }

  // The opcode read kept in the cpu from before a stop, when it was made at PC.
  [[nodiscard]] QUARVEL_ALWAYS_INLINE bool resumable() const {
    return processor->fetched && processor->fetchedAt == pc;
  }
  // Takes it as cycle 1, which was counted when it was made.
  QUARVEL_ALWAYS_INLINE std::uint8_t resume() {
    processor->fetched = false;
    ++pc;
    return processor->fetchedOpcode;
  }
  // Keeps the opcode read at PC for the next step or run.
  QUARVEL_ALWAYS_INLINE void keepFetched(std::uint8_t code) {
    processor->fetched = true;
    processor->fetchedOpcode = code;
    processor->fetchedAt = pc;
  }
  // The address of the processor's next read at a boundary: cycle 1, or cycle 2
  // after a kept opcode read (at PC again for an interrupt sequence).
  [[nodiscard]] std::uint16_t nextRead() const {
    if (!resumable()) return pc;
    return processor->pending != interrupt::none ? pc : static_cast<std::uint16_t>(pc + 1);
  }
};

// What a context looks like at an instruction boundary, to go back to: after an
// abandoned instruction, which changed only these, or an exception, which may
// have come in the middle of one.
struct boundary {
  registers r;
  std::uint16_t pc;
  std::int64_t cycles;
  interrupt decision;
  bool nmiEdge;
  bool nmiSampled;
  bool fetched;
};
template <class X>
QUARVEL_ALWAYS_INLINE boundary boundaryOf(X& x) {
  boundary b{{},
             x.pc,
             x.cycles,
             x.decision(),
             x.processor->nmiEdge,
             x.processor->nmiSampled,
             x.processor->fetched};
  copyRegisters(b.r, x.r);
  return b;
}
template <class X>
QUARVEL_ALWAYS_INLINE void restore(X& x, const boundary& b) {
  copyRegisters(x.r, b.r);
  x.pc = b.pc;
  x.cycles = b.cycles;
  x.decision() = b.decision;
  x.processor->nmiEdge = b.nmiEdge;
  x.processor->nmiSampled = b.nmiSampled;
  x.processor->fetched = b.fetched;
}

// What one step did. Stalled: RDY held the opcode read, which is made again.
// Resumable: the run loop met an opcode kept from before a stop and left it, and
// everything else, for step's path to go on from.
enum class event : std::uint8_t {
  instruction,
  interrupted,
  stalled,
  stopRequest,
  halted,
  refused,
  resumable
};

// Cycle 1's opcode read at a boundary, into `code`: instruction when the step
// goes on with it; stalled when RDY held the read, which is made again in the
// next cycle; stopRequest when the read itself asked for a stop (StopsAfterRead),
// the read then kept in the cpu so that it is not made again. The last two leave
// PC at the opcode.
template <bool StopsAfterRead, class X>
QUARVEL_ALWAYS_INLINE event readOpcode(X& x, std::uint8_t& code) {
  code = x.fetchOpcode();
  if (x.stalled()) [[unlikely]] {
    --x.pc;
    return event::stalled;
  }
  if constexpr (StopsAfterRead) {
    if (x.bus.stopRequested()) [[unlikely]] {
      --x.pc;
      x.keepFetched(code);
      return event::stopRequest;
    }
  }
  return event::instruction;
}

// One instruction, or the interrupt sequence polled at the end of the last one.
// A refused opcode is taken back, and left in `refused`. A stop is honoured
// before the opcode read and, on a bus whose fetch may be what asks for it,
// after it: then the read is kept in the cpu, so that it is not made again.
template <class Model, bool HonourStop, class X>
QUARVEL_ALWAYS_INLINE event once(X& x, std::uint8_t& refused) {
  using busType = typename X::busType;
  // A deferring bus makes no call in the loop: its devices ask from the slow
  // path, and its loop looks when it starts.
  constexpr bool stops = HonourStop && stoppingBus<busType> && !deferringBus<busType>;
  if constexpr (stops) {
    if (x.bus.stopRequested()) return event::stopRequest;
  }
  std::uint8_t code = 0;
  // Whether cycle 1 is the kept read, taken by step: on run's loop, the plain
  // read below is the one way into the dispatch.
  bool resumed = false;
  if (!X::quietLines && pendingOf(*x.processor) != 0) [[unlikely]] {
    if (x.resumable()) {
      if constexpr (deferringBus<busType>) {
        // The slow path goes on from the kept read.
        x.abandon();
        return x.decision() != interrupt::none ? event::interrupted : event::instruction;
      } else if constexpr (HonourStop) {
        return event::resumable;
      } else {
        // A refused opcode stays kept, as one read now would stay unexecuted.
        if (x.decision() == interrupt::none &&
            Model::rows[x.processor->fetchedOpcode].op.sequence == seqNone) {
          refused = x.processor->fetchedOpcode;
          return event::refused;
        }
        code = x.resume();
        resumed = true;
      }
    } else {
      x.processor->fetched = false;  // kept for another PC: the host moved it
    }
    if (x.decision() != interrupt::none) {
      if (!resumed) {
        // 1: the opcode read that the interrupt replaces
        if (const event e = readOpcode<stops>(x, code); e != event::instruction) return e;
      }
      --x.pc;
      interruptSequence<Model::cmos>(x, x.decision() == interrupt::nmi ? vectorNMI : vectorIRQ);
      return event::interrupted;
    }
  }
  if (!resumed) {
    if (const event e = readOpcode<stops>(x, code); e != event::instruction) [[unlikely]]
      return e;
  }
  const after next = dispatch<Model>(code, x);
  if (next == after::next) [[likely]]
    return event::instruction;
  if (next == after::halt) return event::halted;
  x.unfetch();
  refused = code;
  return event::refused;
}

// The context of a model's run or step on a bus.
template <class Model, class B, bool CountsTaken = false>
using contextOf = busContext<B, true, registers, Model::cmos, CountsTaken>;

// One step on the cpu, as run's slow path and step both take it: the event, its
// cycles in `cycles`, and a refused opcode in `refused`, the cpu left before it.
template <class Model, class B>
event stepEvent(cpu& c, B& bus, int& cycles, std::uint8_t& refused) {
  cycles = 0;
  if (c.halted()) return event::halted;
  contextOf<Model, B> x{bus, &c, {}};
  x.load(c);
  if (x.execution() == runState::waiting && !x.wake()) return event::halted;
  if constexpr (!contextOf<Model, B>::watching) {
    // No call on this bus can raise RDY: held low by the host, it stops the
    // processor in its next read for a cycle.
    if (!c.rdy) {
      ++c.cycles;
      cycles = 1;
      return event::stalled;
    }
  }
  // The registers go back into the cpu at the end; what the cpu keeps about
  // interrupts, which the step changes in place, goes back if the bus throws.
  [[maybe_unused]] const boundary start = boundaryOf(x);
  event e = event::instruction;
  if constexpr (nothrowBus<B>) {
    e = once<Model, false>(x, refused);
  } else {
#if __cpp_exceptions
    try {
#endif
      e = once<Model, false>(x, refused);
#if __cpp_exceptions
    } catch (...) {
      restore(x, start);
      throw;
    }
#endif
  }
  if (e == event::refused) {
    restore(x, start);
    return e;
  }
  x.store(c);
  c.cycles += static_cast<std::uint64_t>(x.cycles);
  cycles = static_cast<int>(x.cycles);
  return e;
}

// The slow path of a deferring bus: one step with every access a bus call.
template <class Model, class B>
[[gnu::noinline]] event stepDirect(cpu& c, B& bus, int& cycles, std::uint8_t& refused) {
  directBus<B> direct{bus};
  return stepEvent<Model>(c, direct, cycles, refused);
}

// One step on the cpu: the next instruction, or the interrupt sequence polled at
// the end of the last one; its cycles. 0 when halted, or waiting with no line
// asking to wake; 1 for a cycle that RDY held the opcode read. An opcode without
// an instruction is refused with lineError and changes nothing; so does an
// exception from the bus, but for what the bus did.
template <class Model, class B>
int stepOn(cpu& c, B& bus) {
  int cycles = 0;
  std::uint8_t refused = 0;
  event e = event::instruction;
  if constexpr (deferringBus<B>) {
    e = stepDirect<Model>(c, bus, cycles, refused);
  } else {
    e = stepEvent<Model>(c, bus, cycles, refused);
  }
  if (e == event::refused) refuseOpcode(refused, c.registers.getPC());
  return cycles;
}

// The counts of a run, kept apart from the cpu's until it returns. The context
// counts cycles up from minus the budget, so that the loop compares them with
// zero and keeps no register for the budget. Instructions are counted for tools.
struct runCounts {
  std::uint64_t cyclesBefore;
  std::int64_t budget;
  std::uint64_t executed = 0;

  template <class X>
  [[nodiscard]] std::int64_t cyclesRun(const X& x) const {
    return x.cycles + budget;
  }
};

template <class X>
QUARVEL_ALWAYS_INLINE void writeBack(const X& x, cpu& c, const runCounts& n) {
  x.store(c);
  c.cycles = n.cyclesBefore + static_cast<std::uint64_t>(n.cyclesRun(x));
}

template <class X>
QUARVEL_ALWAYS_INLINE void readBack(X& x, const cpu& c, runCounts& n) {
  x.load(c);
  x.cycles = static_cast<std::int64_t>(c.cycles - n.cyclesBefore) - n.budget;
}

// What a run does after a step: go on with the next, go on to the wait (after
// WAI), or stop for `reason`.
enum class afterStep : std::uint8_t { go, wait, stop };

template <bool Tooling, class X>
QUARVEL_ALWAYS_INLINE afterStep settle(event e, X& x, std::uint16_t pc, const runLimits& limits,
                                       runCounts& n, stopReason& reason) {
  if (e == event::instruction) [[likely]] {
    if constexpr (Tooling) {
      ++n.executed;
      if (limits.stopAtTrap && x.pc == pc) {
        reason = stopReason::trap;
        return afterStep::stop;
      }
    }
    return afterStep::go;
  }
  if (e == event::halted) {
    if constexpr (Tooling) ++n.executed;
    if (x.execution() == runState::waiting) return afterStep::wait;
    reason = stopReason::halted;
    return afterStep::stop;
  }
  if (e == event::stopRequest) {
    reason = stopReason::stopRequest;
    return afterStep::stop;
  }
  if (e == event::refused) {
    reason = stopReason::refused;
    return afterStep::stop;
  }
  return afterStep::go;  // an interrupt sequence, or a cycle held by RDY
}

// A wait after WAI that no line ends: a finite budget passes waiting; an
// unbounded one ends here.
template <class X>
stopReason waitOut(X& x, const runLimits& limits) {
  if (limits.cycles != std::numeric_limits<std::int64_t>::max()) {
    x.cycles = std::max(x.cycles, std::int64_t{0});
  }
  return stopReason::waiting;
}

// RDY low where no bus call can raise it (plain memory): the processor waits in
// its next read for the rest of a finite budget; an unbounded one ends here.
template <class X>
stopReason stallOut(X& x, const runLimits& limits) {
  if (limits.cycles == std::numeric_limits<std::int64_t>::max()) return stopReason::waiting;
  x.cycles = std::max(x.cycles, std::int64_t{0});
  return stopReason::cycles;
}

// What an opcode is to a tools run's counts: most are plain.
enum class flowClass : std::uint8_t {
  plain,
  branch,     // a conditional branch: taken when it costs more than its 2 cycles
  bitBranch,  // BBR, BBS: taken when PC is not the next instruction's
  call,
  returnRoutine,
  returnInterrupt,
  breakIn,
  interruptEntry,  // no opcode's: the sequence of an IRQ or NMI
};

template <class Model>
constexpr std::array<flowClass, 256> flowClassesOf() {
  std::array<flowClass, 256> classes{};
  for (std::size_t code = 0; code < classes.size(); ++code) {
    const instruction& op = Model::rows[code].op;
    flowClass f = flowClass::plain;
    if (op.sequence == seqBranch && op.flag != 0) {
      f = flowClass::branch;  // BRA has no flag
    } else if (op.sequence == seqBitBranch) {
      f = flowClass::bitBranch;
    } else if (op.sequence == seqCall) {
      f = flowClass::call;
    } else if (op.sequence == seqReturn) {
      f = flowClass::returnRoutine;
    } else if (op.sequence == seqReturnInt) {
      f = flowClass::returnInterrupt;
    } else if (op.sequence == seqBreak) {
      f = flowClass::breakIn;
    }
    classes[code] = f;
  }
  return classes;
}
template <class Model>
inline constexpr std::array<flowClass, 256> flowClasses = flowClassesOf<Model>();

// The opcode at `pc` on a mapped bus, for its slow path, without an access; -1
// for a device page.
template <class B>
QUARVEL_ALWAYS_INLINE int peekOpcode(B& bus, std::uint16_t pc) {
  const std::uint8_t* page = bus.readPage(pc);
  return page != nullptr ? page[pc & 0xFF] : -1;
}

// What a counting run loop counts, fixed when it is compiled: a set of these. A
// loop compiled for a set counts exactly it, its arrays and hook all given; one
// with countChecked counts what the counters hold, each looked at as it runs.
inline constexpr unsigned countExecuted = 1;
inline constexpr unsigned countTaken = 2;
inline constexpr unsigned countCycles = 4;
inline constexpr unsigned countFlows = 8;
inline constexpr unsigned countChecked = 16;
inline constexpr unsigned countAll =
    countExecuted | countTaken | countCycles | countFlows | countChecked;

// The set of counts that the counters ask for.
inline unsigned countsOf(const runCounters& k) {
  return (k.executed != nullptr ? countExecuted : 0) | (k.taken != nullptr ? countTaken : 0) |
         (k.cycles != nullptr ? countCycles : 0) | (k.onFlow != nullptr ? countFlows : 0);
}

// Whether a loop compiled for Counting keeps the count `what`, whose array or
// hook is `given`.
template <unsigned Counting>
QUARVEL_ALWAYS_INLINE bool keeps(unsigned what, bool given) {
  return (Counting & what) != 0 && ((Counting & countChecked) == 0 || given);
}

// Counts a step of a tools run: event e of the opcode `code` (-1: not known) at
// pc, which took `cycles` and left PC at pcAfter. Returns the flow that the hook
// is to hear of, plain for none: the run loop reports it once it has returned,
// as it calls nothing itself.
// Without taken branches to count, only a step that moved S can be a flow: calls,
// returns and interrupts all do.
template <class Model, unsigned Counting = countAll>
QUARVEL_ALWAYS_INLINE flowClass countValues(const runCounters& k, event e, int code,
                                            std::uint16_t pc, std::uint16_t pcAfter,
                                            std::int64_t cycles, bool sMoved) {
  const bool taking = keeps<Counting>(countTaken, k.taken != nullptr);
  const bool flowing = keeps<Counting>(countFlows, k.onFlow != nullptr);
  if (e == event::instruction || e == event::halted) [[likely]] {
    if (keeps<Counting>(countExecuted, k.executed != nullptr)) ++k.executed[pc];
    if (keeps<Counting>(countCycles, k.cycles != nullptr)) {
      k.cycles[pc] += static_cast<std::uint64_t>(cycles);
    }
    if (code < 0 || (!taking && (!flowing || !sMoved))) [[likely]]
      return flowClass::plain;
    const flowClass f = flowClasses<Model>[static_cast<std::uint8_t>(code)];
    if (f == flowClass::plain) [[likely]]
      return f;
    if (f == flowClass::branch || f == flowClass::bitBranch) {
      if (taking) {
        const bool taken =
            f == flowClass::branch ? cycles > 2 : pcAfter != static_cast<std::uint16_t>(pc + 3);
        if (taken) ++k.taken[pc];
      }
      return flowClass::plain;
    }
    return flowing ? f : flowClass::plain;
  }
  if (e == event::interrupted && flowing) return flowClass::interruptEntry;
  return flowClass::plain;
}

// Calls the hook for flow f of the instruction or sequence at pc, which took
// `cycles` and left PC, S and the cycle count as given, with `instructions`
// counted after it.
[[gnu::noinline]] inline void reportFlow(const runCounters& k, flowClass f, std::uint16_t pc,
                                         std::uint16_t pcAfter, std::uint8_t s, std::int64_t cycles,
                                         std::uint64_t endCycle, std::uint64_t instructions) {
  flow kind = flow::interrupt;  // the sequences
  if (f == flowClass::breakIn) {
    kind = flow::breakIn;
  } else if (f == flowClass::call) {
    kind = flow::call;
  } else if (f == flowClass::returnRoutine) {
    kind = flow::returnRoutine;
  } else if (f == flowClass::returnInterrupt) {
    kind = flow::returnInterrupt;
  }
  const flowEvent e{
      kind, pc, pcAfter, s, endCycle - static_cast<std::uint64_t>(cycles), endCycle, instructions};
  k.onFlow(k.context, e);
}

// A flow the run loop saw in its last step, with what that step also decided.
struct flowDue {
  flowClass f = flowClass::plain;  // plain: none
  std::uint16_t pc = 0;
  std::int64_t cycles = 0;
  afterStep next = afterStep::go;
  stopReason reason = stopReason::cycles;  // for a stop
};

// Reports a flow of the context's last step, once settle has counted it in n.
template <class X>
void reportFlowOf(const runCounters& k, flowClass f, std::uint16_t pc, std::int64_t cycles,
                  const X& x, const runCounts& n) {
  reportFlow(k, f, pc, x.pc, x.r.getSP(), cycles,
             n.cyclesBefore + static_cast<std::uint64_t>(n.cyclesRun(x)),
             k.instructions + n.executed);
}

// The loop of runOn: steps until a limit or a stop, or, on a deferring bus, until
// an instruction is abandoned for a device: then it returns nothing, with the
// context back at that instruction, for the caller to run it on the bus outside
// the loop. On another bus it also returns nothing at an opcode kept from before
// a stop, which the caller goes on from through step's path. The loop itself
// calls nothing, so that what it carries from one instruction to the next stays
// in machine registers; only a bus that may throw makes calls here. Leaves an
// opcode it refuses in `refused`. With Counting, it keeps the limits' counters,
// and returns nothing after a step whose flow is due, left in `due` for the
// caller to report.
template <class Model, bool Tooling, unsigned Counting, class B, class X>
QUARVEL_ALWAYS_INLINE std::optional<stopReason> runLoop(X& x, const runLimits& given, runCounts& n,
                                                        boundary& start, std::uint8_t& refused,
                                                        flowDue& due) {
  // A tools run's limits, which it looks at in every step, are a copy: the bus's
  // stores could alias the caller's. So are the counters, whose counts could
  // alias their pointers. The emulator's run reads its limits only as it
  // returns: a copy would only keep machine registers from the loop.
  const std::conditional_t<Tooling, runLimits, const runLimits&> limits = given;
  stopReason reason = stopReason::cycles;
  [[maybe_unused]] runCounters counters;
  if constexpr (Counting != 0) counters = *limits.counters;
  // What the context does not count itself.
  constexpr unsigned counted = X::countsTaken ? Counting & ~countTaken : Counting;
  // A deferring bus's stop can only be asked for outside the loop, which calls
  // no device: looked at once, as the loop starts. Asked for, the run ends where
  // the loop would first look at it, before an instruction, with what would end
  // it first there.
  if constexpr (deferringBus<B> && stoppingBus<B>) {
    if (x.bus.stopRequested()) [[unlikely]] {
      if (x.execution() == runState::waiting && !x.wake()) return waitOut(x, limits);
      if (x.cycles >= 0) return stopReason::cycles;
      if constexpr (Tooling) {
        if (n.executed >= limits.instructions) return stopReason::instructions;
      }
      return stopReason::stopRequest;
    }
  }
  for (;;) {
    if (x.execution() == runState::waiting && !x.wake()) return waitOut(x, limits);
    // Between instructions, nothing but the limits.
    for (;;) {
      if (x.cycles >= 0) return stopReason::cycles;
      if constexpr (Tooling) {
        if (n.executed >= limits.instructions) return stopReason::instructions;
      }
      const std::uint16_t pc = x.pc;
      [[maybe_unused]] const std::int64_t cycles = x.cycles;
      [[maybe_unused]] const std::uint8_t s = x.r.getSP();
      if constexpr (!nothrowBus<B> && !deferringBus<B>) start = boundaryOf(x);
      if constexpr (deferringBus<B>) x.startInstruction();
      const event e = once<Model, true>(x, refused);
      if constexpr (!deferringBus<B>) {
        if (e == event::resumable) [[unlikely]]
          return std::nullopt;
      }
      if constexpr (deferringBus<B>) {
        if (x.abandoned()) [[unlikely]] {
          // Abandoned before its first write and before any register changed.
          x.pc = pc;
          x.cycles = cycles;
          // An instruction has only polled; an interrupt sequence is not yet served.
          if (e != event::interrupted) x.decision() = interrupt::none;
          return std::nullopt;
        }
      }
      // Counted before it is settled, which only looks at the context: a step with
      // a flow due settles on its own path, and the others keep no outcome for it.
      if constexpr (Counting != 0) {
        const flowClass f = countValues<Model, counted>(counters, e, x.opcode, pc, x.pc,
                                                        x.cycles - cycles, x.r.getSP() != s);
        if (f != flowClass::plain) [[unlikely]] {
          const afterStep next = settle<Tooling>(e, x, pc, limits, n, reason);
          due = {f, pc, x.cycles - cycles, next, reason};
          return std::nullopt;
        }
      }
      const afterStep next = settle<Tooling>(e, x, pc, limits, n, reason);
      if (next == afterStep::stop) return reason;
      if (next == afterStep::wait) break;
    }
  }
}

// runLoop, and the flows it leaves to report: nothing for an abandoned instruction.
template <class Model, bool Tooling, unsigned Counting, class B, class X>
QUARVEL_ALWAYS_INLINE std::optional<stopReason> reportingLoop(X& x, const runLimits& limits,
                                                              runCounts& n, boundary& start,
                                                              std::uint8_t& refused) {
  flowDue due;
  for (;;) {
    const std::optional<stopReason> r =
        runLoop<Model, Tooling, Counting, B>(x, limits, n, start, refused, due);
    if constexpr (Counting != 0) {
      if (due.f != flowClass::plain) {
        reportFlowOf(*limits.counters, due.f, due.pc, due.cycles, x, n);
        due.f = flowClass::plain;
        if (due.next == afterStep::stop) return due.reason;
        continue;  // a wait is found where the loop begins
      }
    }
    return r;
  }
}

// reportingLoop in a function of its own and on a copy of the context, of type Y:
// for a deferring bus, whose run around it calls the slow path, and a context
// whose address is live across that call would keep its registers in memory
// here too; and for a context that leaves out the polls.
template <class Model, bool Tooling, unsigned Counting, class B, class Y, class X>
[[gnu::noinline]] std::optional<stopReason> loopOnCopy(X& outer, const runLimits& limits,
                                                       runCounts& counts, std::uint8_t& refused) {
  Y x{outer.bus, outer.processor, {}};
  copyRegisters(x.r, outer.r);
  x.pc = outer.pc;
  x.cycles = outer.cycles;
  if constexpr (X::countsTaken) x.takenCounts = outer.takenCounts;
  // The same for the counts, which only a tools run counts in the loop.
  runCounts copy = counts;
  runCounts& n = Tooling ? copy : counts;
  boundary start{};  // kept only for a bus that may throw
  const std::optional<stopReason> reason =
      reportingLoop<Model, Tooling, Counting, B>(x, limits, n, start, refused);
  copyRegisters(outer.r, x.r);
  outer.pc = x.pc;
  outer.cycles = x.cycles;
  counts = n;
  return reason;
}

// The loop of a deferring bus. Its devices, which alone could change the lines,
// are called outside it: when they are quiet as it starts, an emulator's run
// goes on in a loop that does not poll them.
template <class Model, bool Tooling, unsigned Counting, class B, class X>
QUARVEL_ALWAYS_INLINE std::optional<stopReason> deferringLoop(X& outer, const runLimits& limits,
                                                              runCounts& counts,
                                                              std::uint8_t& refused) {
  if constexpr (!Tooling) {
    if (linesOf(*outer.processor) == 0 && pendingOf(*outer.processor) == 0) {
      using quiet = busContext<B, true, registers, Model::cmos, X::countsTaken, true>;
      return loopOnCopy<Model, Tooling, Counting, B, quiet>(outer, limits, counts, refused);
    }
  }
  return loopOnCopy<Model, Tooling, Counting, B, X>(outer, limits, counts, refused);
}

// reportingLoop on a bus that does not defer, and the step after an opcode kept
// from before a stop, which can only be the run's first, outside the loop: there
// it would be a second way into the loop's dispatch, one whose cycle 1 is
// already counted, and the fast path would pay for it in every instruction.
template <class Model, bool Tooling, unsigned Counting, class B, class X>
QUARVEL_ALWAYS_INLINE std::optional<stopReason> resumingLoop(X& x, cpu& c, B& bus,
                                                             const runLimits& limits, runCounts& n,
                                                             boundary& start,
                                                             std::uint8_t& refused) {
  for (;;) {
    const std::optional<stopReason> r =
        reportingLoop<Model, Tooling, Counting, B>(x, limits, n, start, refused);
    if (r) return r;
    const std::uint16_t pc = x.pc;
    [[maybe_unused]] const std::uint8_t s = x.r.getSP();
    [[maybe_unused]] const int code = x.decision() == interrupt::none ? int{c.fetchedOpcode} : -1;
    writeBack(x, c, n);
    int stepped = 0;
    const event e = stepEvent<Model>(c, bus, stepped, refused);
    readBack(x, c, n);
    stopReason why = stopReason::cycles;
    const afterStep next = settle<Tooling>(e, x, pc, limits, n, why);
    if constexpr (Counting != 0) {
      const flowClass f = countValues<Model, Counting>(*limits.counters, e, code, pc, x.pc, stepped,
                                                       x.r.getSP() != s);
      if (f != flowClass::plain) reportFlowOf(*limits.counters, f, pc, stepped, x, n);
    }
    if (next == afterStep::stop) return why;
  }
}

// The run loop: steps until the limits, with the registers in locals between
// instructions and written back when it returns. Tools (Tooling) also count
// against an instruction budget and stop at traps. A deferring bus runs an
// instruction that meets a device through its calls, outside the loop, and also
// stops at its breakpoints. RDY low where no call can raise it is looked at
// when the run starts and, on a deferring bus, after each instruction run on the
// bus: the processor then waits in its next read. Counting, a set of counts, keeps
// those of the limits' counters: a tools run given some goes there.
template <class Model, bool Tooling, class B, unsigned Counting = 0>
runResult runOn(cpu& c, B& bus, const runLimits& limits);

// A tools run that counts, in the loop compiled for what its counters ask. Tools
// run on a mapped bus, and what they ask for alone has its loop: coverage's
// executions and taken branches, and the profile's executions, cycles at each
// address and flows. Other sets, and
// other buses, which then compile one counting loop, check each count.
template <class Model, class B>
runResult countingRunOn(cpu& c, B& bus, const runLimits& limits) {
  if constexpr (deferringBus<B>) {
    const unsigned asked = countsOf(*limits.counters);
    if (asked == (countExecuted | countTaken)) {
      return runOn<Model, true, B, countExecuted | countTaken>(c, bus, limits);
    }
    if (asked == (countExecuted | countCycles | countFlows)) {
      return runOn<Model, true, B, countExecuted | countCycles | countFlows>(c, bus, limits);
    }
  }
  return runOn<Model, true, B, countAll>(c, bus, limits);
}

template <class Model, bool Tooling, class B, unsigned Counting>
runResult runOn(cpu& c, B& bus, const runLimits& limits) {
  if constexpr (Tooling && Counting == 0) {
    if (limits.counters != nullptr) [[unlikely]]
      return countingRunOn<Model>(c, bus, limits);
  }
  runResult result;
  if (c.halted()) {
    result.reason = stopReason::halted;
    return result;
  }
  // A loop compiled for its counts has its context count the taken branches.
  constexpr bool contextTakes = (Counting & countTaken) != 0 && (Counting & countChecked) == 0;
  contextOf<Model, B, contextTakes> x{bus, &c, {}};
  if constexpr (contextTakes) x.takenCounts = limits.counters->taken;
  x.load(c);
  runCounts n{c.cycles, limits.cycles};
  x.cycles = -limits.cycles;
  boundary start = boundaryOf(x);
  std::uint8_t refused = 0;
  std::optional<stopReason> reason;
  if constexpr (deferringBus<B>) {
    // Cycles that RDY held the processor before its first instruction, which a
    // breakpoint does not stop.
    std::int64_t held = 0;
    for (;;) {
      if (!c.rdy) [[unlikely]] {
        if (x.cycles >= 0) {
          reason = stopReason::cycles;
          break;
        }
        if constexpr (Tooling) {
          if (n.executed >= limits.instructions) {
            reason = stopReason::instructions;
            break;
          }
        }
        if (x.execution() == runState::waiting && !x.wake()) {
          reason = waitOut(x, limits);
          break;
        }
        // A device's page sees the read made again in every cycle, on the slow
        // path; plain memory cannot raise RDY.
        if (bus.readPage(x.nextRead()) != nullptr) {
          reason = stallOut(x, limits);
          break;
        }
      } else {
        reason = deferringLoop<Model, Tooling, Counting, B>(x, limits, n, refused);
        if (reason) break;
        // Not at the first instruction of the call, so that run can go on from one.
        if (x.decision() == interrupt::none && !x.resumable() && n.cyclesRun(x) > held &&
            bus.breakpointAt(x.pc)) {
          reason = stopReason::breakpoint;
          break;
        }
      }
      const std::uint16_t pc = x.pc;
      [[maybe_unused]] const std::uint8_t s = x.r.getSP();
      [[maybe_unused]] int code = -1;
      if constexpr (Counting != 0) code = peekOpcode(bus, pc);
      writeBack(x, c, n);
      int stepped = 0;
      const event e = stepDirect<Model>(c, bus, stepped, refused);
      readBack(x, c, n);
      if (e == event::stalled && n.cyclesRun(x) == held + stepped) held += stepped;
      stopReason why = stopReason::cycles;
      const afterStep next = settle<Tooling>(e, x, pc, limits, n, why);
      if constexpr (Counting != 0) {
        const flowClass f = countValues<Model, Counting>(*limits.counters, e, code, pc, x.pc,
                                                         stepped, x.r.getSP() != s);
        if (f != flowClass::plain) reportFlowOf(*limits.counters, f, pc, stepped, x, n);
      }
      if (next == afterStep::stop) {
        reason = why;
        break;
      }
    }
  } else {
    if constexpr (!decltype(x)::watching) {
      // Plain memory: RDY held low by the host stops the processor in its next
      // read, for the rest of the budget.
      if (!c.rdy) [[unlikely]] {
        if (x.execution() == runState::waiting && !x.wake()) {
          reason = waitOut(x, limits);
        } else {
          reason = stallOut(x, limits);
        }
      }
    }
    if constexpr (nothrowBus<B>) {
      if constexpr (quietBus<B> && !Tooling) {
        // Nothing on plain memory raises a line: an emulator's run that starts
        // with them quiet, and no interrupt or kept opcode due, goes on in a loop
        // that does not poll them.
        if (!reason && linesOf(c) == 0 && pendingOf(c) == 0) {
          using quiet = busContext<B, true, registers, Model::cmos, false, true>;
          reason = loopOnCopy<Model, Tooling, Counting, B, quiet>(x, limits, n, refused);
        }
      }
      if (!reason)
        reason = resumingLoop<Model, Tooling, Counting>(x, c, bus, limits, n, start, refused);
    } else if (!reason) {
      // The bus may throw: the cpu goes back to the start of the instruction.
#if __cpp_exceptions
      try {
#endif
        reason = resumingLoop<Model, Tooling, Counting>(x, c, bus, limits, n, start, refused);
#if __cpp_exceptions
      } catch (...) {
        restore(x, start);
        writeBack(x, c, n);
        throw;
      }
#endif
    }
  }
  writeBack(x, c, n);
  // runLoop returns without a reason only to the loops above, which go on.
  result.reason = reason.value_or(stopReason::cycles);
  // A tool hears of a refusal in the result; the plain run has no result to say it in.
  if constexpr (!Tooling) {
    if (result.reason == stopReason::refused) refuseOpcode(refused, x.pc);
  }
  result.cycles = n.cyclesRun(x);
  result.instructions = n.executed;
  if constexpr (Counting != 0) limits.counters->instructions += n.executed;
  return result;
}

// The reset sequence: as an interrupt with its pushes made as reads. It ends a
// halt or a wait and drops any polled interrupt and NMI edge.
template <class Model, class B>
int resetOn(cpu& c, B& bus) {
  if constexpr (deferringBus<B>) {
    directBus<B> direct{bus};
    return resetOn<Model>(c, direct);
  } else {
    busContext<B, false> x{bus, &c, {}};
    x.load(c);
    static_cast<void>(x.fetchOpcode());  // 1
    --x.pc;
    resetSequence<Model::cmos>(x);
    c.pending = interrupt::none;
    c.fetched = false;
    c.nmiEdge = false;
    c.nmiSampled = c.nmi;
    c.execution = runState::running;
    x.store(c);
    c.cycles += static_cast<std::uint64_t>(x.cycles);
    return static_cast<int>(x.cycles);
  }
}

}  // namespace quarvel::detail
