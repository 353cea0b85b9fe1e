// The debugger's continue against the run loop alone: the same ten million
// instructions to a breakpoint, through the engine (slices, snapshots for reverse
// steps) and through quarvel::run on a mapped bus as quarvel-run runs it; and what
// a stop late in a C program's run takes to place every frame's locals.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine.hpp"
#include "quarvel/run.hpp"

namespace {

namespace fs = std::filesystem;

// Three nested loops at $0400, 10.5 million instructions to `done` at $0412:
//   LDY #80 / o: LDA #0, STA $10 / m: LDX #0 / i: DEX, BNE i / DEC $10, BNE m /
//   DEY, BNE o / done: JMP done
constexpr std::array<std::uint8_t, 21> program{0xA0, 0x50, 0xA9, 0x00, 0x85, 0x10, 0xA2,
                                               0x00, 0xCA, 0xD0, 0xFD, 0xC6, 0x10, 0xD0,
                                               0xF7, 0x88, 0xD0, 0xF0, 0x4C, 0x12, 0x04};
constexpr std::uint16_t load = 0x0400;
constexpr std::uint16_t done = 0x0412;
// What the adapter runs between looks at its messages.
constexpr std::uint64_t slice = 200'000;

std::string imagePath() {
  static const std::string path = [] {
    const fs::path p = fs::temp_directory_path() / "quarvel-debugger-bench.bin";
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(program.data()), program.size());
    return p.string();
  }();
  return path;
}

void continueInEngine(benchmark::State& state) {
  quarvel::debugger::launchConfig c;
  c.program = imagePath();
  c.load = quarvel::debugger::place{load};
  std::uint64_t instructions = 0;
  for (auto _ : state) {
    auto made = quarvel::debugger::engine::launch(c);
    auto& e = *std::get<std::unique_ptr<quarvel::debugger::engine>>(made);
    e.setBreakpoints(quarvel::debugger::breakpointGroup::instruction, {{done, "", ""}});
    e.begin(quarvel::debugger::motion::run);
    while (!e.advance(slice)) {
    }
    instructions += e.executed();
    benchmark::DoNotOptimize(e.machine().processor.registers.getPC());
  }
  state.counters["instructions/s"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}

void continueInRunLoop(benchmark::State& state) {
  std::uint64_t instructions = 0;
  for (auto _ : state) {
    auto m = std::make_unique<quarvel::machine::computer>(quarvel::model::nmos6502);
    std::copy(program.begin(), program.end(), m->memory.begin() + load);
    m->processor.registers.setP(0x20);
    m->processor.registers.setPC(load);
    m->bus.setBreakpoint(done);
    // quarvel-run's stretches of 4M instructions.
    for (;;) {
      const auto r =
          quarvel::run(m->processor, m->bus, {.instructions = 1u << 22}, quarvel::model::nmos6502);
      instructions += r.instructions;
      if (r.reason == quarvel::stopReason::breakpoint) break;
    }
    benchmark::DoNotOptimize(m->processor.registers.getPC());
  }
  state.counters["instructions/s"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}

#ifdef QUARVEL_LATE_PROGRAM
// The first look at every frame's C locals at a stop state.range(0) instructions
// into late.c's run: main's frame was entered at its start, long before. Each
// iteration launches and runs anew, untimed, as the frames remember what they found.
void localsLateInARun(benchmark::State& state) {
  quarvel::debugger::launchConfig c;
  c.program = QUARVEL_LATE_PROGRAM;
  const auto at = static_cast<std::uint64_t>(state.range(0));
  std::size_t placed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto made = quarvel::debugger::engine::launch(c);
    auto& e = *std::get<std::unique_ptr<quarvel::debugger::engine>>(made);
    e.begin(quarvel::debugger::motion::run);
    while (e.executed() < at && !e.advance(std::min<std::uint64_t>(slice, at - e.executed()))) {
    }
    e.pause();
    state.ResumeTiming();
    const auto frames = e.frames();
    for (std::size_t f = 0; f < frames.size(); ++f) {
      if (const auto locals = e.cLocals(f)) placed += locals->size();
    }
    benchmark::DoNotOptimize(placed);
  }
  state.counters["locals"] = static_cast<double>(placed) / static_cast<double>(state.iterations());
}
BENCHMARK(localsLateInARun)
    ->Arg(1'000'000)
    ->Arg(50'000'000)
    ->Arg(200'000'000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(continueInEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(continueInRunLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
