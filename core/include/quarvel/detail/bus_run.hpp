// Running a model on a bus: the context that gives the sequences their accesses,
// with the registers in locals and every access one bus call, and the loops of
// step, run and reset.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <limits>

#include "quarvel/bus.hpp"
#include "quarvel/cpu.hpp"
#include "quarvel/detail/dispatch.hpp"
#include "quarvel/detail/sequences.hpp"
#include "quarvel/export.hpp"
#include "quarvel/memory.hpp"

namespace quarvel {

// Why run returned.
enum class stopReason : std::uint8_t {
  cycles,        // the budget of cycles is spent
  instructions,  // the budget of instructions is spent
  halted,        // JAM or STP: only reset restarts the processor
  waiting,       // WAI with no interrupt: the rest of the budget passed waiting
  stopRequest,   // the bus asked to stop
  breakpoint,    // PC reached one of the bus's breakpoints
  trap,          // an instruction left PC where it was, as JMP * does
};

// What a run may do before it returns, for tools; an emulator gives cycles alone.
struct runLimits {
  std::int64_t cycles = std::numeric_limits<std::int64_t>::max();
  std::uint64_t instructions = std::numeric_limits<std::uint64_t>::max();
  bool stopAtTrap = false;  // return after an instruction that leaves PC where it was
};

struct runResult {
  std::int64_t cycles = 0;         // run by this call
  std::uint64_t instructions = 0;  // executed by this call
  stopReason reason = stopReason::cycles;
};

namespace detail {

// A bus that can say where a page's bytes lie, so that a run reads and writes
// plain memory itself and leaves the bus only for a device (the mapped bus).
template <typename B>
concept deferringBus = requires(B& b, std::uint16_t address) {
  { b.readPage(address) } -> std::same_as<const std::uint8_t*>;
  { b.writePage(address) } -> std::same_as<std::uint8_t*>;
  { b.fetchPage(address) } -> std::same_as<const std::uint8_t*>;
};

// Such a bus as it is seen one call at a time: what the slow path runs on.
template <class B>
struct directBus {
  B& bus;
  std::uint8_t read(std::uint16_t a) { return bus.read(a); }
  void write(std::uint16_t a, std::uint8_t v) { bus.write(a, v); }
  std::uint8_t fetch(std::uint16_t a) { return bus.fetch(a); }
};

[[noreturn]] QUARVEL_API void refuseOpcode(std::uint8_t code, std::uint16_t pc);

// The context of the sequences on a bus. With Lines, it samples the IRQ and NMI
// lines of `lines` where the sequences poll.
template <class B, bool Lines>
struct busContext {
  B& bus;
  const cpu* lines;
  registers r{};  // A, X, Y, P and S; PC is kept apart
  std::uint16_t pc = 0;
  std::int64_t cycles = 0;  // counted by the accesses
  bool nmiEdge = false;
  bool nmiSampled = false;
  interrupt decision = interrupt::none;
  runState execution = runState::running;
  bool refused = false;
  std::uint8_t refusedCode = 0;
  // A deferring bus's accesses to a device are left to the slow path: the
  // instruction is abandoned (deferred) and run again there. Only before its
  // first write, which could not be taken back; a device access after a write
  // is made at once.
  bool wrote = false;
  bool deferred = false;

  // Registers, PC and the interrupt state in the locals, from and to the cpu.
  void load(const cpu& c) {
    r = c.registers;
    pc = c.registers.getPC();
    nmiEdge = c.nmiEdge;
    nmiSampled = c.nmiSampled;
    decision = c.pending;
    execution = c.execution;
  }
  void store(cpu& c) const {
    c.registers = r;
    c.registers.setPC(pc);
    c.nmiEdge = nmiEdge;
    c.nmiSampled = nmiSampled;
    c.pending = decision;
    c.execution = execution;
  }

  std::uint8_t fetchOpcode() {
    ++cycles;
    std::uint8_t v = 0;
    if constexpr (deferringBus<B>) {
      if (const std::uint8_t* page = bus.fetchPage(pc)) [[likely]] {
        v = page[pc & 0xFF];
      } else {
        deferred = true;
      }
    } else if constexpr (fetchingBus<B>) {
      v = bus.fetch(pc);
    } else {
      v = bus.read(pc);
    }
    ++pc;
    return v;
  }
  // Takes back an opcode fetch whose instruction is not run.
  void unfetch() {
    --cycles;
    --pc;
  }
  std::uint8_t fetchOperand() { return read(pc++); }

  std::uint8_t read(std::uint16_t a) {
    ++cycles;
    if constexpr (deferringBus<B>) {
      if (const std::uint8_t* page = bus.readPage(a)) [[likely]]
        return page[a & 0xFF];
      if (wrote) return bus.read(a);
      deferred = true;
      return 0;
    } else {
      return bus.read(a);
    }
  }
  void write(std::uint16_t a, std::uint8_t v) {
    ++cycles;
    if constexpr (deferringBus<B>) {
      if (deferred) return;
      if (std::uint8_t* page = bus.writePage(a)) [[likely]] {
        page[a & 0xFF] = v;
        wrote = true;
      } else if (wrote) {
        bus.write(a, v);
      } else {
        deferred = true;
      }
    } else {
      bus.write(a, v);
    }
  }
  void dummyRead(std::uint16_t a) { static_cast<void>(read(a)); }
  void dummyWrite(std::uint16_t a, std::uint8_t v) { write(a, v); }

  // The NMI edge detector and the decision of the poll.
  void sampleNmi() {
    if constexpr (Lines) {
      const bool level = lines->nmi;
      nmiEdge = nmiEdge || (level && !nmiSampled);
      nmiSampled = level;
    }
  }
  void poll() {
    if constexpr (Lines) {
      sampleNmi();
      interrupt now = interrupt::none;
      if (nmiEdge) {
        now = interrupt::nmi;
      } else if (lines->irq && !r.getFlag(flagI)) {
        now = interrupt::irq;
      }
      decision = std::max(decision, now);
    }
  }
  std::uint16_t interruptVector(std::uint16_t vector) {
    if constexpr (Lines) {
      sampleNmi();
      if (nmiEdge) {
        nmiEdge = false;
        return vectorNMI;
      }
    }
    return vector;
  }
  void halt(runState s) { execution = s; }
  void refuse() { refused = true; }

  // Ends a wait when a line asks for it: an NMI, or an IRQ, which is taken when
  // I is clear and otherwise only ends the wait.
  bool wake() {
    sampleNmi();
    if (nmiEdge) {
      decision = interrupt::nmi;
    } else if (lines->irq) {
      if (!r.getFlag(flagI)) decision = interrupt::irq;
    } else {
      return false;
    }
    execution = runState::running;
    return true;
  }
};

// What a context looks like at an instruction boundary, to go back to.
struct boundary {
  registers r;
  std::uint16_t pc;
  std::int64_t cycles;
  interrupt decision;
};
template <class X>
boundary boundaryOf(const X& x) {
  return {x.r, x.pc, x.cycles, x.decision};
}
template <class X>
void restore(X& x, const boundary& b) {
  x.r = b.r;
  x.pc = b.pc;
  x.cycles = b.cycles;
  x.decision = b.decision;
}

// What one step did.
enum class event : std::uint8_t { instruction, interrupted, stopRequest, stopped, refused };

// One instruction, or the interrupt sequence polled at the end of the last one.
template <class Model, bool HonourStop, class B, bool Lines>
[[gnu::always_inline]] inline event once(busContext<B, Lines>& x) {
  if (x.decision != interrupt::none) [[unlikely]] {
    static_cast<void>(x.fetchOpcode());  // 1: the opcode read that the interrupt replaces
    --x.pc;
    if constexpr (HonourStop && stoppingBus<B>) {
      if (x.bus.stopRequested()) {
        --x.cycles;
        return event::stopRequest;
      }
    }
    interruptSequence<Model::cmos>(x, x.decision == interrupt::nmi ? vectorNMI : vectorIRQ);
    x.decision = interrupt::none;
    return event::interrupted;
  }
  const std::uint8_t code = x.fetchOpcode();
  if constexpr (HonourStop && stoppingBus<B>) {
    if (x.bus.stopRequested()) {
      x.unfetch();
      return event::stopRequest;
    }
  }
  if (dispatch<Model>(code, x)) [[likely]]
    return event::instruction;
  if (x.refused) {
    x.unfetch();
    x.refusedCode = code;
    return event::refused;
  }
  return event::stopped;  // JAM, WAI, STP
}

template <class Model, class B>
int stepOn(cpu& c, B& bus);

// The slow path of a deferring bus: one step with every access a bus call.
template <class Model, class B>
[[gnu::noinline]] int stepDirect(cpu& c, B& bus) {
  directBus<B> direct{bus};
  return stepOn<Model>(c, direct);
}

// One step on the cpu: the next instruction, or the interrupt sequence polled at
// the end of the last one; its cycles. 0 when halted, or waiting with no line
// asking to wake. An opcode without an instruction is refused with lineError and
// changes nothing; so does an exception from the bus, but for what the bus did.
template <class Model, class B>
int stepOn(cpu& c, B& bus) {
  if constexpr (deferringBus<B>) {
    return stepDirect<Model>(c, bus);
  } else {
    if (c.halted()) return 0;
    busContext<B, true> x{bus, &c};
    x.load(c);
    if (x.execution == runState::waiting && !x.wake()) return 0;
    const event e = once<Model, false>(x);
    if (e == event::refused) refuseOpcode(x.refusedCode, x.pc);
    x.store(c);
    c.cycles += static_cast<std::uint64_t>(x.cycles);
    if (e != event::interrupted) ++c.instructions;
    return static_cast<int>(x.cycles);
  }
}

// The run loop: steps until the limits, with the registers in locals between
// instructions and written back when it returns. Tools (Tooling) also count
// against an instruction budget, stop at traps and at the bus's breakpoints.
template <class Model, bool Tooling, class B>
runResult runOn(cpu& c, B& bus, const runLimits& limits) {
  runResult result;
  if (c.halted()) {
    result.reason = stopReason::halted;
    return result;
  }
  busContext<B, true> x{bus, &c};
  x.load(c);
  const std::uint64_t cyclesBefore = c.cycles;
  const std::uint64_t instructionsBefore = c.instructions;
  std::uint64_t executed = 0;
  boundary start = boundaryOf(x);
  const auto writeBack = [&] {
    x.store(c);
    c.cycles = cyclesBefore + static_cast<std::uint64_t>(x.cycles);
    c.instructions = instructionsBefore + executed;
  };
  const auto readBack = [&] {
    x.load(c);
    x.cycles = static_cast<std::int64_t>(c.cycles - cyclesBefore);
    executed = c.instructions - instructionsBefore;
  };
#if __cpp_exceptions
  try {
#endif
    for (;;) {
      if (x.execution == runState::waiting && !x.wake()) [[unlikely]] {
        x.cycles = std::max(x.cycles, limits.cycles);  // the rest passes waiting
        result.reason = stopReason::waiting;
        break;
      }
      if (x.cycles >= limits.cycles) {
        result.reason = stopReason::cycles;
        break;
      }
      if constexpr (Tooling) {
        if (executed >= limits.instructions) {
          result.reason = stopReason::instructions;
          break;
        }
      }
      start = boundaryOf(x);
      x.wrote = false;
      event e = once<Model, true>(x);
      if constexpr (deferringBus<B>) {
        if (x.deferred) [[unlikely]] {
          x.deferred = false;
          restore(x, start);
          if constexpr (Tooling) {
            if (x.decision == interrupt::none && executed > 0 && bus.breakpointAt(x.pc)) {
              result.reason = stopReason::breakpoint;
              break;
            }
          }
          writeBack();
          const std::uint64_t instructions = c.instructions;
          stepDirect<Model>(c, bus);
          e = c.instructions != instructions ? event::instruction : event::interrupted;
          readBack();
          if (x.execution != runState::running) e = event::stopped;
        }
      }
      if (e == event::instruction) [[likely]] {
        ++executed;
        if constexpr (Tooling) {
          if (limits.stopAtTrap && x.pc == start.pc) {
            result.reason = stopReason::trap;
            break;
          }
        }
      } else if (e == event::stopped) {
        ++executed;
        if (x.execution != runState::waiting) {
          result.reason = stopReason::halted;
          break;
        }
      } else if (e == event::stopRequest) {
        result.reason = stopReason::stopRequest;
        break;
      } else if (e == event::refused) {
        writeBack();
        result.cycles = x.cycles;
        refuseOpcode(x.refusedCode, x.pc);
      }
    }
#if __cpp_exceptions
  } catch (...) {
    restore(x, start);
    writeBack();
    throw;
  }
#endif
  writeBack();
  result.cycles = x.cycles;
  result.instructions = executed;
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
    busContext<B, false> x{bus, &c};
    x.load(c);
    static_cast<void>(x.fetchOpcode());  // 1
    --x.pc;
    resetSequence<Model::cmos>(x);
    x.decision = interrupt::none;
    x.nmiEdge = false;
    x.nmiSampled = c.nmi;
    x.execution = runState::running;
    x.store(c);
    c.cycles += static_cast<std::uint64_t>(x.cycles);
    return static_cast<int>(x.cycles);
  }
}

}  // namespace detail
}  // namespace quarvel
