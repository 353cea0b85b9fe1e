// Trace lines, memory dumps and the summary.
#include "report.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "quarvel/disassemble.hpp"
#include "quarvel/execute.hpp"
#include "quarvel/machine/labels.hpp"
#include "quarvel/tools/debug_info.hpp"

namespace quarvel::cli {

std::string registerColumns(const registers& r) {
  return fmt::format("A:{:02X} X:{:02X} Y:{:02X} P:{:02X} SP:{:02X}", r.getA(), r.getX(), r.getY(),
                     r.getP(), r.getSP());
}

namespace {

// The source line of an address, "t.c:5"; empty without one.
std::string sourceOf(std::uint16_t address, const tools::debugInfo* debug) {
  if (debug == nullptr) return {};
  const auto line = debug->lineAt(address);
  return line ? debug->describe(*line) : std::string();
}

}  // namespace

void traceLine(fmt::memory_buffer& out, const registers& r,
               const std::array<std::uint8_t, 0x10000>& memory, std::uint64_t cycles, model m,
               naming n) {
  const machine::labels* names = n.names;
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
  const std::string_view bytes(shown.data(), static_cast<std::size_t>(end - shown.data()));
  const std::string source = sourceOf(pc, n.debug);
  if (names == nullptr || names->empty()) {
    fmt::format_to(std::back_inserter(out), "{:04X}  {:<8}  {:<12}{} CYC:{}{}{}\n", pc, bytes,
                   disassemble({line.data(), length}, pc, m), registerColumns(r), cycles,
                   source.empty() ? "" : "  ", source);
    return;
  }
  const std::string text = disassemble({line.data(), length}, pc, m, [names](std::uint16_t a) {
    return std::string(names->nameOf(a));
  });
  const std::string_view own = names->nameOf(pc);
  fmt::format_to(std::back_inserter(out), "{:04X}  {:<8}  {:<24}{} CYC:{}{}{}{}{}\n", pc, bytes,
                 text, registerColumns(r), cycles, own.empty() ? "" : "  ", own,
                 source.empty() ? "" : "  ", source);
}

void dumpLines(fmt::memory_buffer& out, const std::array<std::uint8_t, 0x10000>& memory, range r) {
  const std::uint32_t end = r.start + r.length;
  for (std::uint32_t a = r.start; a < end; a += 16) {
    fmt::format_to(std::back_inserter(out), "{:04X}:", a);
    for (std::uint32_t b = a; b < end && b < a + 16; ++b) {
      fmt::format_to(std::back_inserter(out), " {:02X}", memory[b]);
    }
    out.push_back('\n');
  }
}

std::string addressText(std::uint16_t address, naming n) {
  const std::string_view name = n.names != nullptr ? n.names->nameOf(address) : std::string_view();
  const std::string source = sourceOf(address, n.debug);
  if (name.empty() && source.empty()) return fmt::format("${:04X}", address);
  if (source.empty()) return fmt::format("${:04X} ({})", address, name);
  if (name.empty()) return fmt::format("${:04X} ({})", address, source);
  return fmt::format("${:04X} ({}, {})", address, name, source);
}

std::string summary(const outcome& o, const machine::computer& m, const plan& p, naming names,
                    bool stats) {
  const std::string at = addressText(o.pc, names);
  std::string why;
  switch (o.reason) {
    case machine::stop::trap:
      why = fmt::format("trap at {}", at);
      break;
    case machine::stop::stopAddress:
      why = fmt::format("stop address {} reached", at);
      break;
    case machine::stop::returned:
      why = fmt::format("returned from {}", addressText(p.call.value_or(0), names));
      break;
    case machine::stop::exited:
      why = fmt::format("exit with status {} at {}", o.exitStatus, at);
      break;
    case machine::stop::instructionLimit:
      why = fmt::format("instruction limit reached at {}", at);
      break;
    case machine::stop::cycleLimit:
      why = fmt::format("cycle limit reached at {}", at);
      break;
    case machine::stop::noInstruction:
      why = fmt::format("opcode ${:02X} at {} has no instruction", m.memory[o.pc], at);
      break;
    case machine::stop::halted:
      why =
          m.processor.execution == runState::jammed
              ? fmt::format("jam at {}", at)
              : fmt::format("stp at {}", addressText(static_cast<std::uint16_t>(o.pc - 1), names));
      break;
    case machine::stop::waiting:
      why = fmt::format("waiting at {} for an interrupt that cannot come", at);
      break;
    case machine::stop::failed:
      why = fmt::format("{} at {}", o.failure, at);
      break;
    case machine::stop::stopRequest:
      why = fmt::format("stop requested at {}", at);
      break;
  }
  const bool where = o.reason == machine::stop::trap || o.reason == machine::stop::stopAddress;
  if (p.expect && (!where || o.pc != *p.expect)) {
    why += fmt::format("; expected {}", addressText(*p.expect, names));
  }
  std::string text =
      fmt::format("stop: {}\nregisters: {} PC:{:04X}\ninstructions: {}\ncycles: {}\n", why,
                  registerColumns(m.processor.registers), o.pc, o.instructions, o.cycles);
  if (stats) {
    const double rate = o.seconds > 0 ? static_cast<double>(o.instructions) / o.seconds : 0;
    // To the nanosecond the clock measured it in, which a short run needs.
    text += fmt::format("time: {:.9f} s\nspeed: {:.1f} million instructions per second\n",
                        o.seconds, rate / 1e6);
  }
  return text;
}

}  // namespace quarvel::cli
