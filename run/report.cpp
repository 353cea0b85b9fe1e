// Memory dumps, addresses as the summary names them, and the summary.
#include "report.hpp"

#include <iterator>
#include <string_view>

#include "quarvel/machine/labels.hpp"
#include "quarvel/tools/debug_info.hpp"

namespace quarvel::cli {

std::string registerColumns(const registers& r) {
  return fmt::format("A:{:02X} X:{:02X} Y:{:02X} P:{:02X} SP:{:02X}", r.getA(), r.getX(), r.getY(),
                     r.getP(), r.getSP());
}

std::string sourceOf(std::uint16_t address, const tools::debugInfo* debug) {
  if (debug == nullptr) return {};
  const auto line = debug->lineAt(address);
  return line ? debug->describe(*line) : std::string();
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
