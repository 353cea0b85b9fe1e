// The run layer compiled into the library: step and the interrupt sequences on a
// state's flat memory, and step, reset and run on a mapped bus by a model chosen
// at run time (each model's are in mapped/).
#include "quarvel/step.hpp"

#include <fmt/format.h>

#include "mapped/mapped_run.hpp"
#include "quarvel/detail/bus_run.hpp"
#include "quarvel/mapped_bus.hpp"
#include "quarvel/run.hpp"

namespace quarvel {

void detail::refuseOpcode(std::uint8_t code, std::uint16_t pc) {
  throw lineError(fmt::format("opcode {:#04x} at {:#06x} has no instruction", code, pc));
}

namespace {

// The sequences on a state: its memory is the bus, its registers are worked on
// in place, and no lines are sampled. PC is set when the sequence has run.
struct onState {
  state& s;
  detail::busContext<memory, false, registers&> x{s.memory, nullptr, s.registers};

  explicit onState(state& st) : s(st) { x.pc = s.registers.getPC(); }
  int done() {
    s.registers.setPC(x.pc);
    return static_cast<int>(x.cycles);
  }
  // Cycle 1 of an interrupt sequence: the opcode read that it replaces.
  void discardOpcode() {
    static_cast<void>(x.fetchOpcode());
    --x.pc;
  }
};

template <typename F>
decltype(auto) withModel(model m, F&& f) {
  switch (m) {
    case model::nmos6502:
      return f(nmos6502{});
    case model::ricoh2a03:
      return f(ricoh2a03{});
    case model::wdc65c02:
      return f(wdc65c02{});
    case model::nmos6502Documented:
      break;
  }
  return f(nmos6502Documented{});
}

}  // namespace

int step(state& s) {
  onState on(s);
  const std::uint8_t code = on.x.fetchOpcode();
  // The documented model stops only to refuse, before changing anything.
  if (detail::dispatch<nmos6502Documented>(code, on.x) != detail::after::next) {
    detail::refuseOpcode(code, s.registers.getPC());
  }
  return on.done();
}

int irq(state& s) {
  if (s.registers.getFlag(flagI)) return 0;
  onState on(s);
  on.discardOpcode();
  detail::interruptSequence<false>(on.x, vectorIRQ);
  return on.done();
}

int nmi(state& s) {
  onState on(s);
  on.discardOpcode();
  detail::interruptSequence<false>(on.x, vectorNMI);
  return on.done();
}

int reset(state& s) {
  onState on(s);
  on.discardOpcode();
  detail::resetSequence<false>(on.x);
  const int cycles = on.done();
  s.registers.setFlag(detail::bit5);  // as on a bus: no flag on the part, it reads as 1
  return cycles;
}

int step(cpu& c, mappedBus& bus, model m) {
  return withModel(m, [&](auto t) { return detail::mappedRun<decltype(t)>::step(c, bus); });
}

int reset(cpu& c, mappedBus& bus, model m) {
  return withModel(m, [&](auto t) { return detail::mappedRun<decltype(t)>::reset(c, bus); });
}

std::int64_t run(cpu& c, mappedBus& bus, std::int64_t cycles, model m) {
  return withModel(m, [&](auto t) { return detail::mappedRun<decltype(t)>::run(c, bus, cycles); });
}

runResult run(cpu& c, mappedBus& bus, const runLimits& limits, model m) {
  return withModel(m, [&](auto t) { return detail::mappedRun<decltype(t)>::run(c, bus, limits); });
}

void countStep(runCounters& k, model m, std::uint16_t pc, std::optional<std::uint8_t> opcode,
               const cpu& after, std::uint64_t startCycle) {
  const auto cycles = static_cast<std::int64_t>(after.cycles - startCycle);
  if (opcode) ++k.instructions;
  const std::uint16_t pcAfter = after.registers.getPC();
  const detail::flowClass f = withModel(m, [&](auto t) {
    return detail::countValues<decltype(t)>(
        k, opcode ? detail::event::instruction : detail::event::interrupted, opcode.value_or(0), pc,
        pcAfter, cycles, true);
  });
  if (f != detail::flowClass::plain) {
    detail::reportFlow(k, f, pc, pcAfter, after.registers.getSP(), cycles, after.cycles,
                       k.instructions);
  }
}

}  // namespace quarvel
