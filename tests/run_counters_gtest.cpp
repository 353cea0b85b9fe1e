// Tests of a tools run's counters: the instructions, taken branches and cycles it
// counts at each address and the calls and returns it reports, against the same
// program stepped one instruction at a time and counted from the outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "quarvel/cpu.hpp"
#include "quarvel/mapped_bus.hpp"
#include "quarvel/models.hpp"
#include "quarvel/run.hpp"
#include "quarvel/step.hpp"

namespace quarvel {

bool operator==(const flowEvent& a, const flowEvent& b) {
  return std::tie(a.kind, a.from, a.to, a.s, a.startCycle, a.endCycle, a.instructions) ==
         std::tie(b.kind, b.from, b.to, b.s, b.startCycle, b.endCycle, b.instructions);
}

void PrintTo(const flowEvent& e, std::ostream* os) {
  *os << "{kind " << static_cast<int>(e.kind) << " from " << e.from << " to " << e.to << " s "
      << static_cast<int>(e.s) << " cycles " << e.startCycle << "-" << e.endCycle
      << " instructions " << e.instructions << "}";
}

namespace {

using counts = std::vector<std::uint64_t>;
using memory64k = std::array<std::uint8_t, 0x10000>;

constexpr std::uint16_t successTrap = 0xF000;
constexpr std::uint64_t budget = 20'000'000;  // instructions: a program that runs away stops

struct tally {
  counts executed = counts(0x10000);
  counts taken = counts(0x10000);
  counts cycles = counts(0x10000);
  std::vector<flowEvent> flows;
  std::uint64_t instructions = 0;
};

struct programRow {
  const char* name;
  model m;
  std::uint64_t irqAfter;  // raise IRQ after this instruction, held until taken; 0: none
  bool breakAtBranches;    // a breakpoint at every branch, for the mapped bus's slow path
  bool flat;               // on a flat bus of the test's own, through the template run
};

void PrintTo(const programRow& row, std::ostream* os) {
  *os << row.name << (row.breakAtBranches ? " with breakpoints" : "")
      << (row.flat ? " on a flat bus" : "");
}

memory64k readProgram(const std::string& name) {
  const std::string path = std::string(QUARVEL_PROGRAMS_DIR) + "/" + name + ".bin";
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  memory64k memory{};
  EXPECT_EQ(bytes.size(), memory.size()) << path;
  std::copy_n(bytes.begin(), std::min(bytes.size(), memory.size()), memory.begin());
  return memory;
}

// The model chosen at run time, on a mapped bus or through the templates.
template <class F>
auto withModel(model m, F f) {
  switch (m) {
    case model::wdc65c02:
      return f(wdc65c02{});
    case model::nmos6502:
      return f(nmos6502{});
    case model::ricoh2a03:
      return f(ricoh2a03{});
    default:
      return f(nmos6502Documented{});
  }
}
template <class B>
int stepAs(model m, cpu& c, B& bus) {
  if constexpr (std::is_same_v<B, mappedBus>) {
    return step(c, bus, m);
  } else {
    return withModel(m, [&](auto part) { return step<decltype(part)>(c, bus); });
  }
}
template <class B>
int resetAs(model m, cpu& c, B& bus) {
  if constexpr (std::is_same_v<B, mappedBus>) {
    return reset(c, bus, m);
  } else {
    return withModel(m, [&](auto part) { return reset<decltype(part)>(c, bus); });
  }
}
template <class B>
runResult runAs(model m, cpu& c, B& bus, const runLimits& limits) {
  if constexpr (std::is_same_v<B, mappedBus>) {
    return run(c, bus, limits, m);
  } else {
    return withModel(m, [&](auto part) { return run<decltype(part)>(c, bus, limits); });
  }
}

// Whether the conditional branch `opcode` is taken with status p, or a 65C02's
// BBR or BBS with zero-page byte `zp`: from the flags and bits, not the PC.
bool takenBy(std::uint8_t opcode, std::uint8_t p, std::uint8_t zp, bool* isBranch, bool cmos) {
  if ((opcode & 0x1F) == 0x10) {
    constexpr std::array<std::uint8_t, 4> flags{flagN, flagV, flagC, flagZ};
    *isBranch = true;
    const bool set = (p & flags[opcode >> 6]) != 0;
    return set == ((opcode & 0x20) != 0);
  }
  if (cmos && (opcode & 0x0F) == 0x0F) {
    *isBranch = true;
    const bool set = (zp >> ((opcode >> 4) & 7) & 1) != 0;
    return set == ((opcode & 0x80) != 0);
  }
  *isBranch = false;
  return false;
}

// The reference: step by step, each step counted from what the cpu and memory
// show before and after it.
template <class B>
tally stepped(cpu& c, B& bus, const memory64k& memory, const programRow& row) {
  tally t;
  resetAs(row.m, c, bus);
  const bool cmos = row.m == model::wdc65c02;
  bool raised = false;
  for (std::uint64_t i = 0; i < budget; ++i) {
    if (row.irqAfter != 0 && t.instructions == row.irqAfter && !raised) {
      c.irq = true;
      raised = true;
    }
    const std::uint16_t pc = c.registers.getPC();
    const std::uint8_t opcode = memory[pc];
    const std::uint8_t zp = memory[memory[static_cast<std::uint16_t>(pc + 1)]];
    const std::uint8_t p = c.registers.getP();
    const interrupt serving = c.pending;
    const std::uint64_t before = c.cycles;
    const int n = stepAs(row.m, c, bus);
    const std::uint16_t after = c.registers.getPC();
    const std::uint8_t s = c.registers.getSP();
    if (serving != interrupt::none) {
      if (serving == interrupt::irq) c.irq = false;
      t.flows.push_back({flow::interrupt, pc, after, s, before, c.cycles, t.instructions});
      continue;
    }
    ++t.executed[pc];
    t.cycles[pc] += static_cast<std::uint64_t>(n);
    ++t.instructions;
    bool isBranch = false;
    if (takenBy(opcode, p, zp, &isBranch, cmos)) ++t.taken[pc];
    const auto report = [&](flow kind) {
      t.flows.push_back({kind, pc, after, s, before, c.cycles, t.instructions});
    };
    if (opcode == 0x20) report(flow::call);
    if (opcode == 0x60) report(flow::returnRoutine);
    if (opcode == 0x40) report(flow::returnInterrupt);
    if (opcode == 0x00) report(flow::breakIn);
    if (after == pc) break;  // a trap
  }
  return t;
}

struct hookContext {
  tally* t;
  cpu* c;
};

void onFlow(void* context, const flowEvent& e) {
  auto& h = *static_cast<hookContext*>(context);
  h.t->flows.push_back(e);
  // The line is held until the processor takes it, as the reference drops it.
  if (e.kind == flow::interrupt) h.c->irq = false;
}

// What a counted run is given: every array and the hook, or the sets of
// coverage and of the profile, which run in loops of their own.
enum class given : std::uint8_t { all, coverage, profile };

// The counted run, in slices of a few thousand instructions so that the counts
// carry across calls.
template <class B>
tally counted(cpu& c, B& bus, const programRow& row, given what = given::all) {
  tally t;
  hookContext h{&t, &c};
  runCounters k{.executed = t.executed.data(),
                .taken = t.taken.data(),
                .cycles = t.cycles.data(),
                .onFlow = &onFlow,
                .context = &h};
  if (what == given::coverage) {
    k.cycles = nullptr;
    k.onFlow = nullptr;
  } else if (what == given::profile) {
    k.taken = nullptr;
    k.cycles = nullptr;
  }
  resetAs(row.m, c, bus);
  if (row.irqAfter != 0) {
    while (k.instructions < row.irqAfter) {
      const runResult first = runAs(
          row.m, c, bus, runLimits{.instructions = row.irqAfter - k.instructions, .counters = &k});
      EXPECT_NE(first.reason, stopReason::trap);
    }
    c.irq = true;
  }
  while (k.instructions < budget) {
    const runResult r =
        runAs(row.m, c, bus, runLimits{.instructions = 4099, .stopAtTrap = true, .counters = &k});
    if (r.reason == stopReason::trap) break;
    EXPECT_TRUE(r.reason == stopReason::instructions || r.reason == stopReason::breakpoint)
        << r.reason;
  }
  t.instructions = k.instructions;
  return t;
}

// Stepped, each step counted by countStep, as a tool counts the steps it takes
// itself.
tally steppedAndCounted(cpu& c, mappedBus& bus, const memory64k& memory, const programRow& row) {
  tally t;
  hookContext h{&t, &c};
  runCounters k{.executed = t.executed.data(),
                .taken = t.taken.data(),
                .cycles = t.cycles.data(),
                .onFlow = &onFlow,
                .context = &h};
  reset(c, bus, row.m);
  bool raised = false;
  for (std::uint64_t i = 0; i < budget; ++i) {
    if (row.irqAfter != 0 && k.instructions == row.irqAfter && !raised) {
      c.irq = true;
      raised = true;
    }
    const std::uint16_t pc = c.registers.getPC();
    const bool instruction = c.pending == interrupt::none;
    const std::uint64_t before = c.cycles;
    step(c, bus, row.m);
    countStep(k, row.m, pc, instruction ? std::optional(memory[pc]) : std::nullopt, c, before);
    if (instruction && c.registers.getPC() == pc) break;
  }
  t.instructions = k.instructions;
  return t;
}

// A bus of plain memory, run through the templates.
struct flatBus {
  memory64k memory{};
  std::uint8_t read(std::uint16_t a) const noexcept { return memory[a]; }
  void write(std::uint16_t a, std::uint8_t v) noexcept { memory[a] = v; }
};

void expectSame(const tally& run, const tally& reference, const memory64k& image) {
  EXPECT_EQ(run.instructions, reference.instructions);
  EXPECT_EQ(run.executed, reference.executed);
  EXPECT_EQ(run.taken, reference.taken);
  EXPECT_EQ(run.cycles, reference.cycles);
  EXPECT_EQ(run.flows, reference.flows);
  // The counts are of a real run: the program reached its success trap.
  EXPECT_EQ(reference.executed[successTrap], 1U);
  EXPECT_EQ(image[successTrap], 0x4C) << "the success trap is a JMP";
}

class RunCounters : public testing::TestWithParam<programRow> {};

TEST_P(RunCounters, MatchTheProgramSteppedAndCounted) {
  const programRow& row = GetParam();
  const memory64k image = readProgram(row.name);
  if (row.flat) {
    auto reference = std::make_unique<flatBus>();
    auto counting = std::make_unique<flatBus>();
    reference->memory = image;
    counting->memory = image;
    cpu a{};
    cpu b{};
    const tally expected = stepped(a, *reference, reference->memory, row);
    const tally got = counted(b, *counting, row);
    expectSame(got, expected, image);
    return;
  }
  auto referenceMemory = std::make_unique<memory64k>(image);
  mappedBus referenceBus;
  referenceBus.mapRam(0x0000, 0xFFFF, *referenceMemory);
  cpu a{};
  const tally expected = stepped(a, referenceBus, *referenceMemory, row);
  // A counted run on a bus of its own, its branches breakpoints when the row
  // asks, so that each runs on the slow path.
  const auto countedOnBus = [&](given what, cpu& b) {
    auto countingMemory = std::make_unique<memory64k>(image);
    mappedBus countingBus;
    countingBus.mapRam(0x0000, 0xFFFF, *countingMemory);
    if (row.breakAtBranches) {
      int branches = 0;
      for (std::size_t pc = 0; pc < 0x10000; ++pc) {
        bool isBranch = false;
        takenBy(image[pc], 0, 0, &isBranch, row.m == model::wdc65c02);
        if (isBranch && expected.executed[pc] != 0) {
          countingBus.setBreakpoint(static_cast<std::uint16_t>(pc));
          ++branches;
        }
      }
      EXPECT_GT(branches, 0);
    }
    return counted(b, countingBus, row, what);
  };
  cpu b{};
  const tally got = countedOnBus(given::all, b);
  expectSame(got, expected, image);
  EXPECT_EQ(b.cycles, a.cycles);
  // Without the hook nothing drops the IRQ line when it is taken.
  if (row.irqAfter == 0) {
    SCOPED_TRACE("given coverage's arrays alone");
    cpu d{};
    const tally coverage = countedOnBus(given::coverage, d);
    EXPECT_EQ(coverage.instructions, expected.instructions);
    EXPECT_EQ(coverage.executed, expected.executed);
    EXPECT_EQ(coverage.taken, expected.taken);
    EXPECT_EQ(d.cycles, a.cycles);
  }
  {
    SCOPED_TRACE("given the profile's array and hook alone");
    cpu d{};
    const tally profile = countedOnBus(given::profile, d);
    EXPECT_EQ(profile.instructions, expected.instructions);
    EXPECT_EQ(profile.executed, expected.executed);
    EXPECT_EQ(profile.flows, expected.flows);
    EXPECT_EQ(d.cycles, a.cycles);
  }
  if (!row.breakAtBranches) {
    auto memory = std::make_unique<memory64k>(image);
    mappedBus bus;
    bus.mapRam(0x0000, 0xFFFF, *memory);
    cpu c{};
    SCOPED_TRACE("stepped and counted by countStep");
    expectSame(steppedAndCounted(c, bus, *memory, row), expected, image);
  }
}

const programRow programRows[] = {
    {"sieve", model::nmos6502Documented, 0, false, false},
    {"functional", model::nmos6502Documented, 0, false, false},
    {"muldiv", model::nmos6502Documented, 0, false, false},
    {"decimal", model::nmos6502Documented, 0, false, false},
    {"stack", model::nmos6502Documented, 0, false, false},
    {"jmpind", model::nmos6502Documented, 0, false, false},
    {"brk", model::nmos6502Documented, 0, false, false},
    {"irq", model::nmos6502Documented, 100, false, false},
    {"wdc65c02", model::wdc65c02, 0, false, false},
    {"undocumented", model::nmos6502, 0, false, false},
    {"ricoh2a03", model::ricoh2a03, 0, false, false},
    {"muldiv", model::nmos6502Documented, 0, true, false},
    {"irq", model::nmos6502Documented, 100, true, false},
    {"wdc65c02", model::wdc65c02, 0, true, false},
    {"functional", model::nmos6502Documented, 0, false, true},
    {"wdc65c02", model::wdc65c02, 0, false, true},
};

INSTANTIATE_TEST_SUITE_P(Programs, RunCounters, testing::ValuesIn(programRows),
                         [](const testing::TestParamInfo<programRow>& row) {
                           return std::string(row.param.name) +
                                  (row.param.breakAtBranches ? "WithBreakpoints" : "") +
                                  (row.param.flat ? "OnFlatBus" : "") + "_" +
                                  std::to_string(row.index);
                         });

// A run given only some arrays fills those alone.
TEST(RunCounters, KeepOnlyTheArraysGiven) {
  const memory64k image = readProgram("muldiv");
  auto memory = std::make_unique<memory64k>(image);
  mappedBus bus;
  bus.mapRam(0x0000, 0xFFFF, *memory);
  cpu c{};
  reset(c, bus, model::nmos6502Documented);
  counts executed(0x10000);
  runCounters k{.executed = executed.data()};
  const runResult r = run(c, bus, runLimits{.stopAtTrap = true, .counters = &k});
  EXPECT_EQ(r.reason, stopReason::trap);
  EXPECT_EQ(k.instructions, r.instructions);
  std::uint64_t sum = 0;
  for (const std::uint64_t n : executed) sum += n;
  EXPECT_EQ(sum, r.instructions);
}

}  // namespace
}  // namespace quarvel
