// Benchmarks of the instruction core: the cost of one line per family, of a
// mixed stream against the bare cost of dispatching it, of building the opcode
// table and of one whole self-check run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "opcode_table.hpp"
#include "quarvel/execute.hpp"

extern char** environ;

namespace {

using quarvel::state;

std::unique_ptr<state> randomState(std::uint32_t seed) {
  auto s = std::make_unique<state>();
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < s->memory.cells.size(); i += 4) {
    const auto word = static_cast<std::uint32_t>(rng());
    std::memcpy(&s->memory.cells[i], &word, 4);
  }
  return s;
}

// One line per iteration, executed on a state with random memory.
void oneLine(benchmark::State& bench, std::vector<std::uint8_t> line, std::uint8_t p) {
  const auto s = randomState(1);
  s->registers.setP(p);
  s->registers.setY(0x10);
  for (auto _ : bench) {
    quarvel::executeLine(*s, line);
    benchmark::ClobberMemory();
  }
  bench.SetItemsProcessed(bench.iterations());
}

using quarvel::flagZ;
BENCHMARK_CAPTURE(oneLine, LDA_immediate, {0xA9, 0x42}, 0);
BENCHMARK_CAPTURE(oneLine, LDA_indirect_indexed_Y, {0xB1, 0x86}, 0);
BENCHMARK_CAPTURE(oneLine, STA_absolute_X, {0x9D, 0x08, 0x10}, 0);
BENCHMARK_CAPTURE(oneLine, INC_zero_page, {0xE6, 0x10}, 0);
BENCHMARK_CAPTURE(oneLine, ROL_accumulator, {0x2A}, 0);
BENCHMARK_CAPTURE(oneLine, BIT_absolute, {0x2C, 0x00, 0x20}, 0);
BENCHMARK_CAPTURE(oneLine, BEQ_taken, {0xF0, 0x02}, flagZ);
BENCHMARK_CAPTURE(oneLine, BEQ_not_taken, {0xF0, 0x02}, 0);
BENCHMARK_CAPTURE(oneLine, TAX, {0xAA}, 0);
BENCHMARK_CAPTURE(oneLine, CLC, {0x18}, 0);
BENCHMARK_CAPTURE(oneLine, NOP, {0xEA}, 0);

// A stream of valid lines over all 87 opcodes with random operands, from a fixed seed.
struct encodedLine {
  std::array<std::uint8_t, 3> bytes;
  std::size_t length;
};

constexpr std::size_t streamLength = 1 << 14;

const std::vector<encodedLine>& mixedStream() {
  static const std::vector<encodedLine> stream = [] {
    std::vector<std::uint8_t> filled;
    for (int code = 0; code < 256; ++code) {
      if (quarvel::opcodeAt(static_cast<std::uint8_t>(code)).bytes > 0) {
        filled.push_back(static_cast<std::uint8_t>(code));
      }
    }
    std::mt19937 rng(6502);
    std::uniform_int_distribution<std::size_t> pick(0, filled.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<encodedLine> lines(streamLength);
    for (encodedLine& l : lines) {
      l.bytes = {filled[pick(rng)], static_cast<std::uint8_t>(byte(rng)),
                 static_cast<std::uint8_t>(byte(rng))};
      l.length = static_cast<std::size_t>(quarvel::opcodeAt(l.bytes[0]).bytes);
    }
    return lines;
  }();
  return stream;
}

void mixedStreamOfLines(benchmark::State& bench) {
  const auto& stream = mixedStream();
  const auto s = randomState(2);
  std::size_t i = 0;
  for (auto _ : bench) {
    const encodedLine& l = stream[i++ % streamLength];
    quarvel::executeLine(*s, {l.bytes.data(), l.length});
    benchmark::ClobberMemory();
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(mixedStreamOfLines);

// The floor: the same stream dispatched through 256 distinct functions that do
// nothing, with the behaviours' signature. What the core adds to this is its own work.
using emptyBehaviour = void (*)(state&, std::span<const std::uint8_t>, const quarvel::opcode&);

template <int N>
[[gnu::noinline]] void doNothing(state&, std::span<const std::uint8_t>, const quarvel::opcode&) {
  // Distinct bodies keep the compiler from folding the 256 into one function,
  // which would let the branch predictor see a single target.
  asm volatile("# %0" ::"i"(N));
}

template <std::size_t... N>
std::array<emptyBehaviour, 256> emptyTable(std::index_sequence<N...>) {
  return {&doNothing<static_cast<int>(N)>...};
}

void dispatchFloor(benchmark::State& bench) {
  const auto& stream = mixedStream();
  const auto s = randomState(2);
  static std::array<emptyBehaviour, 256> table = emptyTable(std::make_index_sequence<256>{});
  benchmark::DoNotOptimize(table.data());
  const quarvel::opcode descriptor;
  std::size_t i = 0;
  for (auto _ : bench) {
    const encodedLine& l = stream[i++ % streamLength];
    const std::span<const std::uint8_t> line{l.bytes.data(), l.length};
    table[line[0]](*s, line, descriptor);
    benchmark::ClobberMemory();
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(dispatchFloor);

#ifndef QUARVEL_BENCH_WITHOUT_TABLE_BUILD
void buildOpcodeTable(benchmark::State& bench) {
  for (auto _ : bench) {
    auto table = quarvel::detail::buildOpcodeTable();
    benchmark::DoNotOptimize(table);
  }
}
BENCHMARK(buildOpcodeTable);
#endif

// One whole self-check run, as a user starts it: process start-up (the opcode
// table included), the twelve cases and the report.
void selfCheckRun(benchmark::State& bench) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char program[] = QUARVEL_CHECK_PATH;
  char* const argv[] = {program, nullptr};
  for (auto _ : bench) {
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      bench.SkipWithError("quarvel-check did not run and pass");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(selfCheckRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
