// A machine with a DMA device on the RDY line, as the NES copies sprites: a
// write to $4014 pulls RDY, the processor stops in its next read and makes it
// again in every cycle, and the device copies 256 bytes through the bus in
// those cycles, then releases RDY. With --bus-trace it prints the first cycles.
#include <quarvel/run.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// At $8000: fill page 2 with 0, 1, 2 ...; then four transfers of it, each
// followed by a pad of 13 or 14 cycles so that they start on even and odd cycles.
// reset: LDX #0
// fill:  TXA; STA $0200,X; INX; BNE fill
//        LDY #4
// copy:  LDA #2; STA $4014; NOP; DEY; BNE copy
// halt:  JMP halt
constexpr std::array<std::uint8_t, 23> program{0xA2, 0x00, 0x8A, 0x9D, 0x00, 0x02, 0xE8, 0xD0,
                                               0xF9, 0xA0, 0x04, 0xA9, 0x02, 0x8D, 0x14, 0x40,
                                               0xEA, 0x88, 0xD0, 0xF7, 0x4C, 0x14, 0x80};

// RDY is low while any of its sources holds it: one bit each.
enum rdySource : std::uint8_t { spriteDma = 1 };

struct nesBus {
  std::array<std::uint8_t, 0x10000> memory{};
  std::array<std::uint8_t, 0x100> sprites{};  // where the DMA puts the bytes
  quarvel::cpu* processor = nullptr;
  std::uint64_t cycle = 0;   // bus calls so far: the cycle each one is
  std::uint8_t rdyHeld = 0;  // the sources pulling RDY low
  bool tracing = false;
  struct transfer {
    bool odd;               // written on an odd cycle
    std::uint64_t stalled;  // cycles the processor was held
  };
  std::vector<transfer> transfers;

  // The DMA: after the write, one cycle to halt the processor, one more when the
  // first read would fall on an odd cycle, then a read and a write for each byte.
  std::uint64_t written = 0;
  std::uint16_t source = 0;
  int step = -1;  // -1: idle; 0: the halt cycle to come; then 1 + 2 per byte
  std::uint8_t byte = 0;

  void hold(rdySource s, bool low) {
    rdyHeld = low ? (rdyHeld | s) : (rdyHeld & ~s);
    processor->rdy = rdyHeld == 0;
  }

  // A read cycle, and what the DMA does in it. While RDY is low, this is the
  // processor's read made again, and the DMA's cycle.
  std::uint8_t read(std::uint16_t address) {
    const std::uint64_t now = cycle++;
    const char* what = dmaCycle(now);
    if (tracing && transfers.empty() && now <= written + 6) {
      std::printf("cycle %llu: read  $%04X (%s)\n", static_cast<unsigned long long>(now), address,
                  what);
    }
    return memory[address];
  }
  void write(std::uint16_t address, std::uint8_t value) {
    const std::uint64_t now = cycle++;
    static_cast<void>(dmaCycle(now));
    memory[address] = value;
    if (address == 0x4014) {
      written = now;
      source = static_cast<std::uint16_t>(value << 8);
      step = 0;
      hold(spriteDma, true);
      if (tracing && transfers.empty()) {
        std::printf("cycle %llu: write $4014 = $%02X (%s cycle)\n",
                    static_cast<unsigned long long>(now), value, now % 2 ? "odd" : "even");
      }
    }
  }

  const char* dmaCycle(std::uint64_t now) {
    if (step < 0 || now == written) return "";
    if (step == 0) {
      ++step;
      return "held: halt";
    }
    if (step == 1 + 2 * 256) {  // done: the processor's read completes in this cycle
      step = -1;
      transfers.push_back({written % 2 == 1, now - written - 1});
      hold(spriteDma, false);
      return "completes";
    }
    const int index = (step - 1) / 2;
    if ((step - 1) % 2 == 0) {
      if (now % 2 == 1) return "held: align";
      byte = memory[static_cast<std::uint16_t>(source + index)];
      ++step;
      return "held: DMA reads";
    }
    sprites[static_cast<std::size_t>(index)] = byte;
    ++step;
    return "held: DMA writes";
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bool trace = argc > 1 && std::strcmp(argv[1], "--bus-trace") == 0;
  nesBus bus;
  std::copy(program.begin(), program.end(), bus.memory.begin() + 0x8000);
  bus.memory[0xFFFC] = 0x00;
  bus.memory[0xFFFD] = 0x80;
  quarvel::cpu cpu;
  bus.processor = &cpu;
  quarvel::reset<quarvel::ricoh2a03>(cpu, bus);
  bus.tracing = trace;
  constexpr std::int64_t frame = 29781;
  const std::int64_t ran = quarvel::run<quarvel::ricoh2a03>(cpu, bus, frame);

  // The NES's sprite DMA: 513 cycles, 514 when it starts on an odd cycle.
  bool right = bus.transfers.size() == 4 && bus.cycle == cpu.cycles;
  for (const nesBus::transfer& t : bus.transfers) {
    std::printf("transfer from an %s cycle: %llu cycles\n", t.odd ? "odd" : "even",
                static_cast<unsigned long long>(t.stalled));
    right = right && t.stalled == (t.odd ? 514U : 513U);
  }
  for (std::size_t i = 0; i < bus.sprites.size(); ++i) right = right && bus.sprites[i] == i;
  std::printf("a frame of %lld cycles; %llu cycles since reset, %llu bus calls: %s\n",
              static_cast<long long>(ran), static_cast<unsigned long long>(cpu.cycles),
              static_cast<unsigned long long>(bus.cycle), right ? "as on the NES" : "wrong");
  return right ? 0 : 1;
}
