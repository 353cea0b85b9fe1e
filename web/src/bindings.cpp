// The package's C functions beside the C API: devices whose functions are
// JavaScript's, a ROM copied into the module's memory, runs counted in doubles
// (JavaScript's numbers), and the assembler's result as JSON text.
#include <emscripten/emscripten.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quarvel.h"
#include "quarvel/machine/assembler.hpp"

// One call across the boundary per bus access: the module's device table holds
// the functions by id.
EM_JS(int, qwDeviceRead, (int id, int address), { return Module["deviceRead"](id, address); });
EM_JS(void, qwDeviceWrite, (int id, int address, int value),
      { Module["deviceWrite"](id, address, value); });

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
    std::string json = fmt::format("{{\"ok\":false,\"message\":{},\"errors\":[", jsonString(e.what()));
    for (std::size_t i = 0; i < e.messages().size(); ++i) {
      json += fmt::format("{}[{},{}]", i == 0 ? "" : ",", e.messages()[i].line,
                          jsonString(e.messages()[i].text));
    }
    return copied(json + "]}");
  } catch (const std::exception& e) {
    return copied(fmt::format("{{\"ok\":false,\"message\":{},\"errors\":[]}}", jsonString(e.what())));
  }
}

}  // extern "C"
