// The emulator's run on a test program, flat memory or a mapped bus, for
// callgrind to count: `valgrind --tool=callgrind --toggle-collect='*measured*'`
// counts the run alone; with --count, it prints the instructions run instead.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string_view>

#include "quarvel/cpu.hpp"
#include "quarvel/mapped_bus.hpp"
#include "quarvel/memory.hpp"
#include "quarvel/run.hpp"
#include "quarvel/step.hpp"

namespace {

using quarvel::cpu;
constexpr std::uint16_t successTrap = 0xF000;  // where the test programs start again
constexpr std::int64_t budget = 4096;          // a call, as quarvel-bench's run rows

// The cycles run, in calls of the budget, the passes started again at the trap.
template <class B>
[[gnu::noinline]] std::uint64_t measured(cpu& c, const cpu& start, B& bus, std::uint64_t total) {
  std::uint64_t ran = 0;
  while (ran < total) {
    const std::uint64_t before = c.cycles;
    quarvel::run(c, bus, budget);
    ran += c.cycles - before;
    if (c.registers.getPC() == successTrap) c = start;
  }
  return ran;
}

// The instructions of the same calls, counted by a tools run.
template <class B>
std::uint64_t counted(cpu& c, const cpu& start, B& bus, std::uint64_t total) {
  std::uint64_t ran = 0;
  std::uint64_t instructions = 0;
  while (ran < total) {
    const std::uint64_t before = c.cycles;
    instructions += quarvel::run(c, bus, quarvel::runLimits{.cycles = budget}).instructions;
    ran += c.cycles - before;
    if (c.registers.getPC() == successTrap) c = start;
  }
  return instructions;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view bus = argc > 2 ? argv[2] : "";
  unsigned long long total = 0;
  if (argc < 4 || (bus != "flat" && bus != "mapped") || std::sscanf(argv[3], "%llu", &total) != 1 ||
      (argc > 4 && std::string_view(argv[4]) != "--count")) {
    std::fprintf(stderr, "usage: quarvel-loop-counts IMAGE flat|mapped CYCLES [--count]\n");
    return 2;
  }
  auto ram = std::make_unique<quarvel::memory>();
  std::ifstream in(argv[1], std::ios::binary);
  in.read(reinterpret_cast<char*>(ram->cells.data()), 0x10000);
  if (in.gcount() != 0x10000) {
    std::fprintf(stderr, "quarvel-loop-counts: %s is not a 64 KiB image\n", argv[1]);
    return 1;
  }
  ram->cells[0] = 0;  // the pass count: 65536 passes
  ram->cells[1] = 0;
  cpu start;
  quarvel::reset(start, *ram);
  cpu c = start;
  const bool count = argc > 4;
  std::uint64_t result = 0;
  if (bus == "mapped") {
    quarvel::mappedBus mapped;
    mapped.mapRam(0x0000, 0xFFFF, ram->cells);
    mapped.mapDevice(0xD000, 0xD0FF, {});  // compiled in, never touched
    result = count ? counted(c, start, mapped, total) : measured(c, start, mapped, total);
  } else {
    result = count ? counted(c, start, *ram, total) : measured(c, start, *ram, total);
  }
  std::printf("%llu\n", static_cast<unsigned long long>(result));
  return 0;
}
