// Trace lines, memory dumps and the summary.
#include "report.hpp"

#include <array>
#include <iterator>

#include "quarvel/disassemble.hpp"
#include "quarvel/execute.hpp"

namespace quarvel::runner {

void traceLine(fmt::memory_buffer& out, const registers& r,
               const std::array<std::uint8_t, 0x10000>& memory, std::uint64_t cycles, model m) {
  const std::uint16_t pc = r.getPC();
  const std::array<std::uint8_t, 3> line{memory[pc], memory[static_cast<std::uint16_t>(pc + 1)],
                                         memory[static_cast<std::uint16_t>(pc + 2)]};
  const auto length =
      static_cast<std::size_t>(std::max<std::int64_t>(opcodeAt(m, line[0]).bytes, 1));
  std::array<char, 9> shown{};  // up to "A9 42 FF" and its terminator
  auto* end = shown.data();
  for (std::size_t i = 0; i < length; ++i) {
    end = fmt::format_to(end, "{}{:02X}", i == 0 ? "" : " ", line[i]);
  }
  fmt::format_to(std::back_inserter(out),
                 "{:04X}  {:<8}  {:<12}A:{:02X} X:{:02X} Y:{:02X} P:{:02X} SP:{:02X} CYC:{}\n", pc,
                 std::string_view(shown.data(), static_cast<std::size_t>(end - shown.data())),
                 disassemble({line.data(), length}, pc, m), r.getA(), r.getX(), r.getY(), r.getP(),
                 r.getSP(), cycles);
}

void dumpLines(fmt::memory_buffer& out, const std::array<std::uint8_t, 0x10000>& memory, range r) {
  // Held in 32 bits because a range may end at 0x10000: start $FFF0 with length 16. The caller
  // must keep the range from going past that.
  const std::uint32_t end = r.start + r.length;
  // Lines count from the start, not from a multiple of 16: $0405 with length 20 gives 16 bytes at
  // 0405 and 4 at 0415.
  for (std::uint32_t a = r.start; a < end; a += 16) {
    fmt::format_to(std::back_inserter(out), "{:04X}:", a);
    for (std::uint32_t b = a; b < end && b < a + 16; ++b) {
      fmt::format_to(std::back_inserter(out), " {:02X}", memory[b]);
    }
    out.push_back('\n');
  }
}

std::string summary(const outcome& o, const machine& m) {
  std::string why;
  switch (o.reason) {
    case stopReason::trap:
      why = fmt::format("trap at ${:04X}", o.pc);
      break;
    case stopReason::stopAddress:
      why = fmt::format("stop address ${:04X} reached", o.pc);
      break;
    case stopReason::instructionLimit:
      why = fmt::format("instruction limit reached at ${:04X}", o.pc);
      break;
    case stopReason::noInstruction:
      why = fmt::format("opcode ${:02X} at ${:04X} has no instruction", m.memory[o.pc], o.pc);
      break;
    case stopReason::halted:
      why = m.processor.execution == runState::jammed
                ? fmt::format("jam at ${:04X}", o.pc)
                : fmt::format("stp at ${:04X}", static_cast<std::uint16_t>(o.pc - 1));
      break;
    case stopReason::waiting:
      why = fmt::format("waiting at ${:04X} for an interrupt that cannot come", o.pc);
      break;
  }
  const double rate = o.seconds > 0 ? static_cast<double>(o.instructions) / o.seconds : 0;
  return fmt::format(
      "stop: {}\nregisters: {}\ninstructions: {}\ncycles: {}\nspeed: {:.1f} million instructions "
      "per second\n",
      why, m.processor.registers.String(), o.instructions, o.cycles, rate / 1e6);
}

}  // namespace quarvel::runner
