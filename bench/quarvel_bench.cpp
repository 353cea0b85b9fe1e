// Benchmarks of the core: the cost of one line per family, of mixed streams
// against the bare cost of dispatching them, of step on a real program against
// the same floor, and of one whole self-check run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarvel/execute.hpp"
#include "quarvel/mapped_bus.hpp"
#include "quarvel/run.hpp"
#include "quarvel/step.hpp"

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

BENCHMARK_CAPTURE(oneLine, ADC_immediate, {0x69, 0x42}, 0);
BENCHMARK_CAPTURE(oneLine, SBC_decimal, {0xE9, 0x19}, quarvel::flagD);
BENCHMARK_CAPTURE(oneLine, CMP_absolute_Y, {0xD9, 0x00, 0x20}, 0);
BENCHMARK_CAPTURE(oneLine, JMP_indirect, {0x6C, 0xFF, 0x10}, 0);
BENCHMARK_CAPTURE(oneLine, JSR, {0x20, 0x00, 0xC0}, 0);
BENCHMARK_CAPTURE(oneLine, PHA, {0x48}, 0);

// Streams of valid lines with random operands, from a fixed seed: over the 87
// opcodes of loads, stores, transfers, shifts, flags, branches, BIT and NOP, and
// over all 151 documented opcodes.
struct encodedLine {
  std::array<std::uint8_t, 3> bytes;
  std::size_t length;
};

constexpr std::size_t streamLength = 1 << 14;

bool inFirst87(std::string_view name) {
  for (const std::string_view later :
       {"ADC", "SBC", "AND", "ORA", "EOR", "CMP", "CPX", "CPY", "JMP", "JSR", "RTS", "BRK", "RTI",
        "PHA", "PHP", "PLA", "PLP"}) {
    if (name == later) return false;
  }
  return true;
}

std::vector<encodedLine> makeStream(bool all) {
  std::vector<std::uint8_t> filled;
  for (int code = 0; code < 256; ++code) {
    const quarvel::opcode& op = quarvel::opcodeAt(static_cast<std::uint8_t>(code));
    if (op.bytes > 0 && (all || inFirst87(op.name)))
      filled.push_back(static_cast<std::uint8_t>(code));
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
}

const std::vector<encodedLine>& mixedStream(int opcodes) {
  static const std::vector<encodedLine> first87 = makeStream(false);
  static const std::vector<encodedLine> all151 = makeStream(true);
  return opcodes == 87 ? first87 : all151;
}

void mixedStreamOfLines(benchmark::State& bench, int opcodes) {
  const auto& stream = mixedStream(opcodes);
  const auto s = randomState(2);
  std::size_t i = 0;
  for (auto _ : bench) {
    const encodedLine& l = stream[i++ % streamLength];
    quarvel::executeLine(*s, {l.bytes.data(), l.length});
    benchmark::ClobberMemory();
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK_CAPTURE(mixedStreamOfLines, 87, 87);
BENCHMARK_CAPTURE(mixedStreamOfLines, 151, 151);

// The floor: the same stream dispatched through 256 distinct functions that do
// nothing, with the behaviours' signature. What the core adds to this is its own work.
template <int N>
[[gnu::noinline]] void doNothing(state&, std::span<const std::uint8_t>, const quarvel::opcode&) {
  // Distinct bodies keep the compiler from folding the 256 into one function,
  // which would let the branch predictor see a single target.
  asm volatile("# %0" ::"i"(N));
}

template <std::size_t... N>
std::array<quarvel::opFunc, 256> emptyTable(std::index_sequence<N...>) {
  return {&doNothing<static_cast<int>(N)>...};
}

void dispatchFloor(benchmark::State& bench, int opcodes) {
  const auto& stream = mixedStream(opcodes);
  const auto s = randomState(2);
  static std::array<quarvel::opFunc, 256> table = emptyTable(std::make_index_sequence<256>{});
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
BENCHMARK_CAPTURE(dispatchFloor, 87, 87);
BENCHMARK_CAPTURE(dispatchFloor, 151, 151);

#if defined(QUARVEL_SIEVE_IMAGE) && defined(QUARVEL_FUNCTIONAL_IMAGE)
// Real programs of tests/programs: the sieve of primes, a loop over a small
// part of the instruction set, and the functional test, which uses all of it.
// Their pass count at $0000 is set to 65536 passes, so that they run far longer
// than any measurement; at the success trap they start again.
constexpr std::uint16_t successTrap = 0xF000;

std::unique_ptr<state> programAtReset(const char* image) {
  auto s = std::make_unique<state>();
  std::ifstream in(image, std::ios::binary);
  in.read(reinterpret_cast<char*>(s->memory.cells.data()), 0x10000);
  s->memory[0x0000] = 0;
  s->memory[0x0001] = 0;
  quarvel::reset(*s);
  return s;
}

// step on a state: one call an instruction.
void stepProgram(benchmark::State& bench, const char* image) {
  const auto start = programAtReset(image);
  if (start->registers.getPC() == 0) {
    bench.SkipWithError("the image did not load");
    return;
  }
  const auto s = std::make_unique<state>(*start);
  std::uint64_t cycles = 0;
  for (auto _ : bench) {
    cycles += static_cast<std::uint64_t>(quarvel::step(*s));
    if (s->registers.getPC() == successTrap) [[unlikely]]
      *s = *start;
  }
  bench.SetItemsProcessed(bench.iterations());
  benchmark::DoNotOptimize(cycles);
}

// The instructions of one pass, recorded as step runs them.
std::vector<encodedLine> onePass(const char* image) {
  const auto s = programAtReset(image);
  s->memory[0x0000] = 1;  // one pass, then the success trap
  std::vector<encodedLine> lines;
  while (s->registers.getPC() != successTrap && lines.size() < (1U << 22)) {
    const std::uint16_t pc = s->registers.getPC();
    encodedLine& l = lines.emplace_back();
    l.length = static_cast<std::size_t>(quarvel::opcodeAt(s->memory[pc]).bytes);
    for (std::size_t i = 0; i < l.bytes.size(); ++i) {
      l.bytes[i] = s->memory[static_cast<std::uint16_t>(pc + i)];
    }
    quarvel::step(*s);
  }
  return lines;
}

// step's floor: the lines of one pass dispatched through the empty table.
void stepProgramFloor(benchmark::State& bench, const char* image) {
  const std::vector<encodedLine> lines = onePass(image);
  const auto s = programAtReset(image);
  static std::array<quarvel::opFunc, 256> table = emptyTable(std::make_index_sequence<256>{});
  benchmark::DoNotOptimize(table.data());
  const quarvel::opcode descriptor;
  std::size_t i = 0;
  for (auto _ : bench) {
    const encodedLine& l = lines[i];
    i = i + 1 == lines.size() ? 0 : i + 1;
    const std::span<const std::uint8_t> line{l.bytes.data(), l.length};
    table[line[0]](*s, line, descriptor);
    benchmark::ClobberMemory();
  }
  bench.SetItemsProcessed(bench.iterations());
}

// run: one call per iteration, a budget of a few thousand cycles as an emulator
// gives per scan line, on flat memory and on a mapped bus.
constexpr std::int64_t runBudget = 4096;

struct programMachine {
  std::unique_ptr<quarvel::memory> ram = std::make_unique<quarvel::memory>();
  quarvel::cpu cpu;
  quarvel::cpu start;

  explicit programMachine(const char* image) {
    ram->cells = programAtReset(image)->memory.cells;
    quarvel::reset(start, *ram);
    cpu = start;
  }
};

// The emulator's run counts cycles, not instructions: the instructions of a
// budget come from a tool's run of the same program, which counts them.
template <class Model, typename Bus>
double instructionsPerCycle(const quarvel::cpu& start, Bus& bus) {
  quarvel::cpu c = start;
  const quarvel::runResult r = quarvel::run<Model>(c, bus, quarvel::runLimits{.cycles = 1 << 22});
  return static_cast<double>(r.instructions) / static_cast<double>(r.cycles);
}

template <class Model = quarvel::nmos6502Documented, typename Bus>
void runOn(benchmark::State& bench, programMachine& m, Bus& bus) {
  if (m.cpu.registers.getPC() == 0) {
    bench.SkipWithError("the image did not load");
    return;
  }
  const double rate = instructionsPerCycle<Model>(m.start, bus);
  std::uint64_t before = m.cpu.cycles;
  std::uint64_t ran = 0;
  for (auto _ : bench) {
    quarvel::run<Model>(m.cpu, bus, runBudget);
    if (m.cpu.registers.getPC() == successTrap) [[unlikely]] {
      // The passes start again, and the cpu's count of cycles with them.
      ran += m.cpu.cycles - before;
      m.cpu = m.start;
      before = m.cpu.cycles;
    }
  }
  ran += m.cpu.cycles - before;
  bench.SetItemsProcessed(static_cast<std::int64_t>(static_cast<double>(ran) * rate));
}

void runProgram(benchmark::State& bench, const char* image) {
  programMachine m(image);
  runOn(bench, m, *m.ram);
}

// The same on the other models: what a model's table costs over the documented one's.
template <class Model>
void runProgramOn(benchmark::State& bench, const char* image) {
  programMachine m(image);
  runOn<Model>(bench, m, *m.ram);
}
void runProgramNmos6502(benchmark::State& bench, const char* image) {
  runProgramOn<quarvel::nmos6502>(bench, image);
}
void runProgramWdc65c02(benchmark::State& bench, const char* image) {
  runProgramOn<quarvel::wdc65c02>(bench, image);
}

void runProgramMapped(benchmark::State& bench, const char* image) {
  programMachine m(image);
  quarvel::mappedBus bus;
  bus.mapRam(0x0000, 0xFFFF, m.ram->cells);
  bus.mapDevice(0xD000, 0xD0FF, {});  // compiled in, never touched
  runOn(bench, m, bus);
}

// The floor of a switch interpreter on the same instructions: the opcodes of one
// pass through a 256-case switch of empty cases.
void runProgramFloor(benchmark::State& bench, const char* image) {
  std::vector<std::uint8_t> opcodes;
  for (const encodedLine& l : onePass(image)) opcodes.push_back(l.bytes[0]);
  std::size_t i = 0;
  std::uint64_t executed = 0;
  for (auto _ : bench) {
    for (int n = 0; n < 1000; ++n) {
      switch (opcodes[i]) {
// clang-format lays these out anew on every run, so it leaves them alone.
// clang-format off
#define QUARVEL_EMPTY_CASE(k) \
  case k: \
    asm volatile("# %0" ::"i"(k)); \
    break;
#define QUARVEL_EMPTY_16(h) \
  QUARVEL_EMPTY_CASE((h) + 0) QUARVEL_EMPTY_CASE((h) + 1) QUARVEL_EMPTY_CASE((h) + 2) \
  QUARVEL_EMPTY_CASE((h) + 3) QUARVEL_EMPTY_CASE((h) + 4) QUARVEL_EMPTY_CASE((h) + 5) \
  QUARVEL_EMPTY_CASE((h) + 6) QUARVEL_EMPTY_CASE((h) + 7) QUARVEL_EMPTY_CASE((h) + 8) \
  QUARVEL_EMPTY_CASE((h) + 9) QUARVEL_EMPTY_CASE((h) + 10) QUARVEL_EMPTY_CASE((h) + 11) \
  QUARVEL_EMPTY_CASE((h) + 12) QUARVEL_EMPTY_CASE((h) + 13) QUARVEL_EMPTY_CASE((h) + 14) \
  QUARVEL_EMPTY_CASE((h) + 15)
        QUARVEL_EMPTY_16(0) QUARVEL_EMPTY_16(16) QUARVEL_EMPTY_16(32) QUARVEL_EMPTY_16(48)
        QUARVEL_EMPTY_16(64) QUARVEL_EMPTY_16(80) QUARVEL_EMPTY_16(96) QUARVEL_EMPTY_16(112)
        QUARVEL_EMPTY_16(128) QUARVEL_EMPTY_16(144) QUARVEL_EMPTY_16(160) QUARVEL_EMPTY_16(176)
        QUARVEL_EMPTY_16(192) QUARVEL_EMPTY_16(208) QUARVEL_EMPTY_16(224) QUARVEL_EMPTY_16(240)
#undef QUARVEL_EMPTY_16
#undef QUARVEL_EMPTY_CASE
        default:
          break;
        // clang-format on
      }
      i = i + 1 == opcodes.size() ? 0 : i + 1;
    }
    executed += 1000;
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(executed));
}

// Named by program: stepSieve, runSieveMapped, runFunctionalFloor, ...
#define QUARVEL_PROGRAM_BENCHMARKS(Program, image)                                    \
  BENCHMARK_CAPTURE(stepProgram, Program, image)->Name("step" #Program);              \
  BENCHMARK_CAPTURE(stepProgramFloor, Program, image)->Name("step" #Program "Floor"); \
  BENCHMARK_CAPTURE(runProgram, Program, image)->Name("run" #Program);                \
  BENCHMARK_CAPTURE(runProgramMapped, Program, image)->Name("run" #Program "Mapped"); \
  BENCHMARK_CAPTURE(runProgramFloor, Program, image)->Name("run" #Program "Floor")
QUARVEL_PROGRAM_BENCHMARKS(Sieve, QUARVEL_SIEVE_IMAGE);
BENCHMARK_CAPTURE(runProgramNmos6502, Sieve, QUARVEL_SIEVE_IMAGE)->Name("runSieveNmos6502");
BENCHMARK_CAPTURE(runProgramWdc65c02, Sieve, QUARVEL_SIEVE_IMAGE)->Name("runSieveWdc65c02");
QUARVEL_PROGRAM_BENCHMARKS(Functional, QUARVEL_FUNCTIONAL_IMAGE);
#undef QUARVEL_PROGRAM_BENCHMARKS

#ifdef QUARVEL_RUN_PATH
// quarvel-run on the functional test, as a user starts it: the process, the
// loading and the summary included, against run on the same program. The image
// runs 4096 passes, about 10 million instructions; with --profile, the cost of
// the profile, in its table or callgrind's format, and with --coverage, of the
// coverage (each with the debug file, which alone costs its reading).
// Where the coverage and callgrind benchmarks write: a scratch file each.
const std::string benchScratch = "/tmp/quarvel-bench-" + std::to_string(getpid());

void runTool(benchmark::State& bench, std::vector<std::string> options) {
  constexpr std::uint16_t passes = 4096;
  auto image = programAtReset(QUARVEL_FUNCTIONAL_IMAGE);
  image->memory[0x0000] = static_cast<std::uint8_t>(passes);
  image->memory[0x0001] = static_cast<std::uint8_t>(passes >> 8);
  char path[] = "/tmp/quarvel-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, image->memory.cells.data(), 0x10000) != 0x10000) {
    bench.SkipWithError("cannot write the image");
    return;
  }
  close(fd);
  // The instructions of the run, counted by run itself.
  quarvel::cpu c;
  quarvel::reset(c, image->memory);
  const quarvel::runResult counted =
      quarvel::run(c, image->memory,
                   quarvel::runLimits{.instructions = std::uint64_t{1} << 32, .stopAtTrap = true});

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char program[] = QUARVEL_RUN_PATH;
  std::vector<std::string> words{program, path, "--reset", "--expect", "0xF000"};
  words.insert(words.end(), options.begin(), options.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (auto _ : bench) {
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      bench.SkipWithError("quarvel-run did not run the program to its success trap");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  unlink(path);
  for (const char* suffix : {".callgrind", ".info"}) unlink((benchScratch + suffix).c_str());
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(counted.instructions));
}
const std::string debugOption = std::string("--debug-info=") + QUARVEL_FUNCTIONAL_DEBUG;

BENCHMARK_CAPTURE(runTool, plain, {})
    ->Name("quarvelRun")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(runTool, debugInfo, {debugOption})
    ->Name("quarvelRunDebugInfo")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(runTool, profile, {"--profile=/dev/null"})
    ->Name("quarvelRunProfile")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(runTool, callgrind, {debugOption, "--profile=" + benchScratch + ".callgrind"})
    ->Name("quarvelRunProfileCallgrind")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(runTool, coverage, {debugOption, "--coverage=" + benchScratch + ".info"})
    ->Name("quarvelRunCoverage")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same instructions by run in one process, one call, on quarvel-run's model:
// what quarvel-run is measured against.
void runFunctionalPasses(benchmark::State& bench) {
  constexpr std::uint16_t passes = 4096;
  auto image = programAtReset(QUARVEL_FUNCTIONAL_IMAGE);
  image->memory[0x0000] = static_cast<std::uint8_t>(passes);
  image->memory[0x0001] = static_cast<std::uint8_t>(passes >> 8);
  quarvel::mappedBus bus;
  std::uint64_t instructions = 0;
  for (auto _ : bench) {
    auto ram = std::make_unique<quarvel::memory>();
    ram->cells = image->memory.cells;
    bus.mapRam(0x0000, 0xFFFF, ram->cells);
    quarvel::cpu c;
    quarvel::reset(c, bus, quarvel::model::nmos6502);
    instructions +=
        quarvel::run(c, bus,
                     quarvel::runLimits{.instructions = std::uint64_t{1} << 32, .stopAtTrap = true},
                     quarvel::model::nmos6502)
            .instructions;
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(instructions));
}
BENCHMARK(runFunctionalPasses)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// The cost of a device access: a loop that reads one address, on a mapped bus
// where that page is a device, against the same loop where it is RAM.
void deviceReads(benchmark::State& bench, bool device) {
  const auto ram = std::make_unique<quarvel::memory>();
  // $0400: LDA $D000; JMP $0400
  const std::array<std::uint8_t, 6> loop{0xAD, 0x00, 0xD0, 0x4C, 0x00, 0x04};
  std::copy(loop.begin(), loop.end(), &ram->cells[0x0400]);
  quarvel::mappedBus bus;
  bus.mapRam(0x0000, 0xFFFF, ram->cells);
  std::uint8_t deviceRegister = 0x42;
  if (device) {
    bus.mapDevice(
        0xD000, 0xD0FF,
        {[](void* context, std::uint16_t) { return *static_cast<std::uint8_t*>(context); }, nullptr,
         &deviceRegister});
  }
  quarvel::cpu c;
  c.registers.setPC(0x0400);
  const std::uint64_t before = c.cycles;
  for (auto _ : bench) quarvel::run(c, bus, runBudget);
  // Items: loop passes of 7 cycles, one device read each.
  bench.SetItemsProcessed(static_cast<std::int64_t>((c.cycles - before) / 7));
}
BENCHMARK_CAPTURE(deviceReads, ram, false);
BENCHMARK_CAPTURE(deviceReads, device, true);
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
