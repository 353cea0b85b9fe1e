// The package's C functions beside the C API: devices whose functions are
// JavaScript's, a ROM copied into the module's memory, runs counted in doubles
// (JavaScript's numbers), the assembler's result as JSON text, and cc65's
// simulator programs run with their streams in JavaScript.
#include <emscripten/emscripten.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "quarvel.h"
#include "quarvel/machine/assembler.hpp"
#include "quarvel/machine/computer.hpp"
#include "quarvel/machine/driver.hpp"
#include "quarvel/machine/image.hpp"
#include "quarvel/machine/sim_host.hpp"
#include "quarvel/step.hpp"

// One call across the boundary per bus access: the module's device table holds
// the functions by id.
EM_JS(int, qwDeviceRead, (int id, int address), { return Module["deviceRead"](id, address); });
EM_JS(void, qwDeviceWrite, (int id, int address, int value),
      { Module["deviceWrite"](id, address, value); });
// A simulator program's streams: at most `size` bytes of its input into `at`
// (their count, 0 at the end), and what it writes to fd 1 or 2.
EM_JS(int, qwSimRead, (std::uint8_t * at, int size), { return Module["simRead"](at, size); });
EM_JS(void, qwSimWrite, (int fd, const std::uint8_t* at, int size),
      { Module["simWrite"](fd, at, size); });

namespace {

std::uint8_t readDevice(void* context, std::uint16_t address) {
  return static_cast<std::uint8_t>(
      qwDeviceRead(static_cast<int>(reinterpret_cast<std::intptr_t>(context)), address));
}

void writeDevice(void* context, std::uint16_t address, std::uint8_t value) {
  qwDeviceWrite(static_cast<int>(reinterpret_cast<std::intptr_t>(context)), address, value);
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out + '"';
}

char* copied(const std::string& text) {
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

std::string assemblyJson(const quarvel::machine::assembly& program) {
  std::string json = fmt::format("{{\"ok\":true,\"start\":{},\"data\":[", program.start);
  for (std::size_t i = 0; i < program.data.size(); ++i) {
    json += fmt::format("{}{}", i == 0 ? "" : ",", program.data[i]);
  }
  json += "],\"labels\":[";
  for (std::size_t i = 0; i < program.labels.size(); ++i) {
    json += fmt::format("{}[{},{}]", i == 0 ? "" : ",", jsonString(program.labels[i].name),
                        program.labels[i].address);
  }
  json += "],\"lines\":[";
  for (std::size_t i = 0; i < program.lines.size(); ++i) {
    const auto& l = program.lines[i];
    json += fmt::format("{}[{},{},{}]", i == 0 ? "" : ",", l.line, l.address, l.size);
  }
  return json + "]}";
}

// A simulator program's ending, as the package names it.
const char* reasonName(quarvel::machine::stop reason) {
  switch (reason) {
    case quarvel::machine::stop::exited:
      return "exit";
    case quarvel::machine::stop::cycleLimit:
      return "budget";
    case quarvel::machine::stop::noInstruction:
      return "noInstruction";
    case quarvel::machine::stop::halted:
    case quarvel::machine::stop::waiting:
      return "halt";
    default:
      return "stop";
  }
}

}  // namespace

extern "C" {

// A device on pages first to last; id names its functions in the module's table,
// and a side without a function is left to the C API's default.
EMSCRIPTEN_KEEPALIVE int qw_map_device(quarvel_machine* machine, int first, int last, int id,
                                       int reads, int writes) {
  return quarvel_map_device(machine, static_cast<std::uint16_t>(first),
                            static_cast<std::uint16_t>(last), reads != 0 ? readDevice : nullptr,
                            writes != 0 ? writeDevice : nullptr,
                            reinterpret_cast<void*>(static_cast<std::intptr_t>(id)));
}

// ROM from bytes in the module's memory that stay there as long as the mapping.
EMSCRIPTEN_KEEPALIVE int qw_map_rom(quarvel_machine* machine, int first, int last,
                                    const std::uint8_t* bytes, int size) {
  return quarvel_map_rom(machine, static_cast<std::uint16_t>(first),
                         static_cast<std::uint16_t>(last), bytes, static_cast<std::size_t>(size));
}

EMSCRIPTEN_KEEPALIVE int qw_run(quarvel_machine* machine, double budget, double* cycles) {
  std::int64_t ran = 0;
  const int error = quarvel_run(machine, static_cast<std::int64_t>(budget), &ran);
  *cycles = static_cast<double>(ran);
  return error;
}

EMSCRIPTEN_KEEPALIVE double qw_cycles(const quarvel_machine* machine) {
  std::uint64_t cycles = 0;
  quarvel_cycles(machine, &cycles);
  return static_cast<double>(cycles);
}

// JSON text the caller frees: {"ok":true,"start","data","labels","lines"}, or
// {"ok":false,"message","errors":[[line,text]...]}.
EMSCRIPTEN_KEEPALIVE char* qw_assemble(const char* source, const char* cpu, int start) {
  quarvel::machine::assemblerOptions options;
  options.cpu = cpu;
  options.start = static_cast<std::uint16_t>(start);
  try {
    return copied(assemblyJson(quarvel::machine::assemble(source, options)));
  } catch (const quarvel::machine::assemblerError& e) {
    std::string json =
        fmt::format("{{\"ok\":false,\"message\":{},\"errors\":[", jsonString(e.what()));
    for (std::size_t i = 0; i < e.messages().size(); ++i) {
      json += fmt::format("{}[{},{}]", i == 0 ? "" : ",", e.messages()[i].line,
                          jsonString(e.messages()[i].text));
    }
    return copied(json + "]}");
  } catch (const std::exception& e) {
    return copied(
        fmt::format("{{\"ok\":false,\"message\":{},\"errors\":[]}}", jsonString(e.what())));
  }
}

// Runs the cc65 simulator program in the module's file `path` as quarvel-run does,
// from reset, its arguments `args` (one a line) after its path, for at most
// maxCycles: JSON {"ok":true,"reason","exitStatus","cycles"}, or {"ok":false,"message"}.
EMSCRIPTEN_KEEPALIVE char* qw_sim6502(const char* path, const char* args, double maxCycles) {
  namespace m = quarvel::machine;
  try {
    auto read = m::readImage(path);
    if (const auto* error = std::get_if<std::string>(&read)) {
      return copied(fmt::format("{{\"ok\":false,\"message\":{}}}", jsonString(*error)));
    }
    const auto& loaded = std::get<m::image>(read);
    if (!loaded.sim) {
      return copied(
          R"json({"ok":false,"message":"not a cc65 simulator program (no sim65 header)"})json");
    }
    const m::simProgram& sim = *loaded.sim;
    std::vector<std::string> argv{path};
    for (std::string_view rest = args; !rest.empty();) {
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      argv.emplace_back(rest.substr(0, end));
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    m::simStreams streams{
        .read = [](std::span<std::uint8_t> into) -> std::size_t {
          return static_cast<std::size_t>(qwSimRead(into.data(), static_cast<int>(into.size())));
        },
        .write =
            [](int fd, std::span<const std::uint8_t> bytes) {
              qwSimWrite(fd, bytes.data(), static_cast<int>(bytes.size()));
            }};
    m::computer c(sim.cmos ? quarvel::model::wdc65c02 : quarvel::model::nmos6502);
    std::copy(sim.bytes.begin(), sim.bytes.end(), c.memory.begin() + sim.load);
    c.memory[0xFFFC] = static_cast<std::uint8_t>(sim.reset);
    c.memory[0xFFFD] = static_cast<std::uint8_t>(sim.reset >> 8);
    m::simHost host(sim.stackPointer, std::move(argv), std::move(streams));
    c.powerOn();
    const int resetCycles = quarvel::reset(c.processor, c.bus, c.cpuModel);
    m::driver d(c, &host);
    m::runRequest request;
    request.cycles = static_cast<std::uint64_t>(maxCycles);
    request.countInstructions = false;
    const m::runOutcome out = d.run(request);
    if (out.reason == m::stop::failed) {
      return copied(fmt::format("{{\"ok\":false,\"message\":{}}}", jsonString(out.failure)));
    }
    return copied(fmt::format(R"({{"ok":true,"reason":"{}","exitStatus":{},"cycles":{}}})",
                              reasonName(out.reason), out.exitStatus,
                              out.cycles + static_cast<std::uint64_t>(resetCycles)));
  } catch (const std::exception& e) {
    return copied(fmt::format("{{\"ok\":false,\"message\":{}}}", jsonString(e.what())));
  }
}

}  // extern "C"
