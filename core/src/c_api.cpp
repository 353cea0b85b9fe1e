// The C interface over cpu, mappedBus and the models chosen by name.
#include "quarvel.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "quarvel/computer.hpp"
#include "quarvel/cpu.hpp"
#include "quarvel/disassemble.hpp"
#include "quarvel/execute.hpp"
#include "quarvel/mapped_bus.hpp"
#include "quarvel/models.hpp"
#include "quarvel/run.hpp"
#include "quarvel/step.hpp"

// The computer every front end runs on, its RAM its own or the caller's.
struct quarvel_machine {
  quarvel::computer m;
  std::uint8_t* memory;

  explicit quarvel_machine(quarvel::model model) : m(model), memory(m.memory.data()) {}
  quarvel_machine(quarvel::model model, std::uint8_t* ram)
      : m(model, std::span<std::uint8_t, 0x10000>(ram, 0x10000)), memory(ram) {}
};

namespace {

// Every entry point runs its body through this, so that no exception reaches C.
// The library throws invalid_argument for bad ranges and lineError (one of them)
// for an opcode without an instruction; a callback must not throw, but if one
// does, it ends here too.
template <class F>
quarvel_error guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const quarvel::lineError&) {
    // This handler has to stand ahead of the one for invalid_argument, the base class, which would
    // otherwise take the exception and report an argument error.
    return QUARVEL_ERROR_NO_INSTRUCTION;
  } catch (const std::invalid_argument&) {
    return QUARVEL_ERROR_ARGUMENT;
  } catch (const std::bad_alloc&) {
    return QUARVEL_ERROR_OUT_OF_MEMORY;
  } catch (...) {
    return QUARVEL_ERROR_INTERNAL;
  }
}

// Null and an unknown name both give nullopt, so callers test for null first to report the two as
// different errors.
std::optional<quarvel::model> modelOf(const char* name) {
  if (name == nullptr) return std::nullopt;
  return quarvel::modelNamed(name);
}

// The save state's numbering of the models, fixed whatever the enum's order.
constexpr std::array<quarvel::model, 4> stateModels{
    quarvel::model::nmos6502, quarvel::model::nmos6502Documented, quarvel::model::ricoh2a03,
    quarvel::model::wdc65c02};

constexpr std::array<char, 4> stateMagic{'Q', 'V', 'S', 'T'};
// Bytes ahead of the memory image: magic at 0, version at 4, size at 8, model at 12, A, X, Y, P
// and SP from 13, PC at 18, line bits at 20, pending at 21, execution at 22, fetched at 23, cycles
// at 24, fetched opcode at 32, its address at 33 and a zero at 35. Save and load use these offsets
// as plain numbers, so both must change together.
constexpr std::size_t stateHeader = 36;
// 36 + 65536 is 65572; changing the header without the public size stops the build here.
static_assert(stateHeader + 0x10000 == QUARVEL_STATE_SIZE);

// Shifting puts the low byte first on any host: 0x1234 in two bytes is 0x34, 0x12. At most 8
// bytes, as a shift by 64 is undefined.
void putLittle(std::uint8_t* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint64_t getLittle(const std::uint8_t* in, int bytes) {
  std::uint64_t value = 0;
  // The byte is widened before the shift, since as an int it could not be moved up by 32 bits or
  // more.
  for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  return value;
}

}  // namespace

// C's names, in C's style.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" {

const char* quarvel_error_message(int error) {
  switch (error) {
    case QUARVEL_OK:
      return "no error";
    case QUARVEL_ERROR_NULL:
      return "a pointer that may not be null is null";
    case QUARVEL_ERROR_ARGUMENT:
      return "an argument is out of its range";
    case QUARVEL_ERROR_MODEL:
      return "no model has that name (nmos6502, nmos6502-documented, 2a03, 65c02)";
    case QUARVEL_ERROR_OUT_OF_MEMORY:
      return "out of memory";
    case QUARVEL_ERROR_NO_INSTRUCTION:
      return "the model has no instruction for the opcode at PC";
    case QUARVEL_ERROR_BUFFER:
      return "the buffer is too small";
    case QUARVEL_ERROR_TRUNCATED:
      return "the text was cut to fit the buffer";
    case QUARVEL_ERROR_STATE_VERSION:
      return "the save state is of another version";
    case QUARVEL_ERROR_STATE_SIZE:
      return "the save state is of another size";
    case QUARVEL_ERROR_STATE_DATA:
      return "not a save state, or one with a field out of range";
    case QUARVEL_ERROR_INTERNAL:
      return "an unexpected failure inside quarvel";
  }
  return "unknown error code";
}

quarvel_error quarvel_create(const char* model, std::uint8_t* memory, quarvel_machine** machine) {
  return guarded([&] {
    if (machine == nullptr || model == nullptr) return QUARVEL_ERROR_NULL;
    const std::optional<quarvel::model> m = modelOf(model);
    if (!m) return QUARVEL_ERROR_MODEL;
    auto made = memory == nullptr ? std::make_unique<quarvel_machine>(*m)
                                  : std::make_unique<quarvel_machine>(*m, memory);
    made->m.powerOn();
    *machine = made.release();
    return QUARVEL_OK;
  });
}

// Deleting null does nothing. Memory that came from the caller is not freed, because own is null
// then.
void quarvel_destroy(quarvel_machine* machine) { delete machine; }

// This is the backing array, not the bus's view: access through it passes by any device or other
// memory mapped at the same address.
std::uint8_t* quarvel_memory(quarvel_machine* machine) {
  return machine == nullptr ? nullptr : machine->memory;
}

quarvel_error quarvel_set_model(quarvel_machine* machine, const char* model) {
  if (machine == nullptr || model == nullptr) return QUARVEL_ERROR_NULL;
  const std::optional<quarvel::model> m = modelOf(model);
  if (!m) return QUARVEL_ERROR_MODEL;
  machine->m.cpuModel = *m;
  return QUARVEL_OK;
}

const char* quarvel_model(const quarvel_machine* machine) {
  // The names are string literals, so their views end in a zero.
  return machine == nullptr ? nullptr : quarvel::nameOf(machine->m.cpuModel).data();
}

quarvel_error quarvel_map_ram(quarvel_machine* machine, std::uint16_t first, std::uint16_t last,
                              std::uint8_t* memory, std::size_t size) {
  return guarded([&] {
    if (machine == nullptr) return QUARVEL_ERROR_NULL;
    if (memory == nullptr) {
      memory = machine->memory + first;
      size = 0x10000U - first;
    }
    machine->m.bus.mapRam(first, last, {memory, size});
    return QUARVEL_OK;
  });
}

quarvel_error quarvel_map_rom(quarvel_machine* machine, std::uint16_t first, std::uint16_t last,
                              const std::uint8_t* memory, std::size_t size) {
  return guarded([&] {
    if (machine == nullptr) return QUARVEL_ERROR_NULL;
    if (memory == nullptr) {
      memory = machine->memory + first;
      size = 0x10000U - first;
    }
    machine->m.bus.mapRom(first, last, {memory, size});
    return QUARVEL_OK;
  });
}

quarvel_error quarvel_map_device(quarvel_machine* machine, std::uint16_t first, std::uint16_t last,
                                 quarvel_read_function read, quarvel_write_function write,
                                 void* context) {
  return guarded([&] {
    if (machine == nullptr) return QUARVEL_ERROR_NULL;
    machine->m.bus.mapDevice(first, last, {read, write, context});
    return QUARVEL_OK;
  });
}

quarvel_error quarvel_unmap(quarvel_machine* machine, std::uint16_t first, std::uint16_t last) {
  return guarded([&] {
    if (machine == nullptr) return QUARVEL_ERROR_NULL;
    machine->m.bus.unmap(first, last);
    return QUARVEL_OK;
  });
}

quarvel_error quarvel_reset(quarvel_machine* machine, int* cycles) {
  return guarded([&] {
    if (machine == nullptr) return QUARVEL_ERROR_NULL;
    const int n = quarvel::reset(machine->m.processor, machine->m.bus, machine->m.cpuModel);
    if (cycles != nullptr) *cycles = n;
    return QUARVEL_OK;
  });
}

quarvel_error quarvel_step(quarvel_machine* machine, int* cycles) {
  return guarded([&] {
    if (machine == nullptr) return QUARVEL_ERROR_NULL;
    const int n = quarvel::step(machine->m.processor, machine->m.bus, machine->m.cpuModel);
    if (cycles != nullptr) *cycles = n;
    return QUARVEL_OK;
  });
}

quarvel_error quarvel_run(quarvel_machine* machine, std::int64_t budget, std::int64_t* cycles) {
  return guarded([&] {
    if (machine == nullptr) return QUARVEL_ERROR_NULL;
    // The run counts down from minus the budget: the most negative one has no negation.
    if (budget < 0) return QUARVEL_ERROR_ARGUMENT;
    const std::int64_t n =
        quarvel::run(machine->m.processor, machine->m.bus, budget, machine->m.cpuModel);
    if (cycles != nullptr) *cycles = n;
    return QUARVEL_OK;
  });
}

quarvel_error quarvel_cycles(const quarvel_machine* machine, std::uint64_t* cycles) {
  if (machine == nullptr || cycles == nullptr) return QUARVEL_ERROR_NULL;
  *cycles = machine->m.processor.cycles;
  return QUARVEL_OK;
}

quarvel_error quarvel_set_line(quarvel_machine* machine, int line, int asserted) {
  if (machine == nullptr) return QUARVEL_ERROR_NULL;
  switch (line) {
    case QUARVEL_IRQ:
      machine->m.processor.irq = asserted != 0;
      return QUARVEL_OK;
    case QUARVEL_NMI:
      machine->m.processor.nmi = asserted != 0;
      return QUARVEL_OK;
    case QUARVEL_RDY:
      machine->m.processor.rdy = asserted != 0;
      return QUARVEL_OK;
  }
  return QUARVEL_ERROR_ARGUMENT;
}

quarvel_error quarvel_line_state(const quarvel_machine* machine, int line, int* asserted) {
  if (machine == nullptr || asserted == nullptr) return QUARVEL_ERROR_NULL;
  switch (line) {
    case QUARVEL_IRQ:
      *asserted = machine->m.processor.irq ? 1 : 0;
      return QUARVEL_OK;
    case QUARVEL_NMI:
      *asserted = machine->m.processor.nmi ? 1 : 0;
      return QUARVEL_OK;
    case QUARVEL_RDY:
      *asserted = machine->m.processor.rdy ? 1 : 0;
      return QUARVEL_OK;
  }
  return QUARVEL_ERROR_ARGUMENT;
}

quarvel_error quarvel_get_registers(const quarvel_machine* machine, quarvel_registers* registers) {
  if (machine == nullptr || registers == nullptr) return QUARVEL_ERROR_NULL;
  const quarvel::registers& r = machine->m.processor.registers;
  *registers = quarvel_registers{};
  registers->a = r.getA();
  registers->x = r.getX();
  registers->y = r.getY();
  registers->p = r.getP();
  registers->s = r.getSP();
  registers->pc = r.getPC();
  return QUARVEL_OK;
}

quarvel_error quarvel_set_registers(quarvel_machine* machine, const quarvel_registers* registers) {
  if (machine == nullptr || registers == nullptr) return QUARVEL_ERROR_NULL;
  quarvel::registers& r = machine->m.processor.registers;
  r.setA(registers->a);
  r.setX(registers->x);
  r.setY(registers->y);
  r.setP(static_cast<std::uint8_t>(registers->p | quarvel::pBit5));
  r.setSP(registers->s);
  r.setPC(registers->pc);
  return QUARVEL_OK;
}

quarvel_error quarvel_set_breakpoint(quarvel_machine* machine, std::uint16_t address) {
  if (machine == nullptr) return QUARVEL_ERROR_NULL;
  machine->m.bus.setBreakpoint(address);
  return QUARVEL_OK;
}

quarvel_error quarvel_clear_breakpoint(quarvel_machine* machine, std::uint16_t address) {
  if (machine == nullptr) return QUARVEL_ERROR_NULL;
  machine->m.bus.clearBreakpoint(address);
  return QUARVEL_OK;
}

quarvel_error quarvel_request_stop(quarvel_machine* machine) {
  if (machine == nullptr) return QUARVEL_ERROR_NULL;
  machine->m.bus.requestStop();
  return QUARVEL_OK;
}

quarvel_error quarvel_clear_stop(quarvel_machine* machine) {
  if (machine == nullptr) return QUARVEL_ERROR_NULL;
  machine->m.bus.clearStop();
  return QUARVEL_OK;
}

quarvel_error quarvel_stop_requested(const quarvel_machine* machine, int* requested) {
  if (machine == nullptr || requested == nullptr) return QUARVEL_ERROR_NULL;
  *requested = machine->m.bus.stopRequested() ? 1 : 0;
  return QUARVEL_OK;
}

quarvel_error quarvel_save_state(const quarvel_machine* machine, std::uint8_t* buffer,
                                 std::size_t size) {
  if (machine == nullptr || buffer == nullptr) return QUARVEL_ERROR_NULL;
  if (size < QUARVEL_STATE_SIZE) return QUARVEL_ERROR_BUFFER;
  const quarvel::cpu& c = machine->m.processor;
  const quarvel::registers& r = c.registers;
  std::memcpy(buffer, stateMagic.data(), stateMagic.size());
  putLittle(buffer + 4, QUARVEL_STATE_VERSION, 4);
  putLittle(buffer + 8, QUARVEL_STATE_SIZE, 4);
  const auto model = std::find(stateModels.begin(), stateModels.end(), machine->m.cpuModel);
  buffer[12] = static_cast<std::uint8_t>(model - stateModels.begin());
  buffer[13] = r.getA();
  buffer[14] = r.getX();
  buffer[15] = r.getY();
  buffer[16] = r.getP();
  buffer[17] = r.getSP();
  putLittle(buffer + 18, r.getPC(), 2);
  buffer[20] = static_cast<std::uint8_t>((c.irq ? 1 : 0) | (c.nmi ? 2 : 0) | (c.rdy ? 4 : 0) |
                                         (c.nmiEdge ? 8 : 0) | (c.nmiSampled ? 16 : 0));
  buffer[21] = static_cast<std::uint8_t>(c.pending);
  buffer[22] = static_cast<std::uint8_t>(c.execution);
  buffer[23] = c.fetched ? 1 : 0;
  putLittle(buffer + 24, c.cycles, 8);
  buffer[32] = c.fetched ? c.fetchedOpcode : 0;
  putLittle(buffer + 33, c.fetched ? c.fetchedAt : 0, 2);
  buffer[35] = 0;
  std::memcpy(buffer + stateHeader, machine->memory, 0x10000);
  return QUARVEL_OK;
}

quarvel_error quarvel_load_state(quarvel_machine* machine, const std::uint8_t* buffer,
                                 std::size_t size) {
  if (machine == nullptr || buffer == nullptr) return QUARVEL_ERROR_NULL;
  // The version is read before the size, so that a state of another version is
  // named as such whatever size that version has.
  if (size < 12 || std::memcmp(buffer, stateMagic.data(), stateMagic.size()) != 0) {
    return size < 12 ? QUARVEL_ERROR_STATE_SIZE : QUARVEL_ERROR_STATE_DATA;
  }
  if (getLittle(buffer + 4, 4) != QUARVEL_STATE_VERSION) return QUARVEL_ERROR_STATE_VERSION;
  if (size != QUARVEL_STATE_SIZE || getLittle(buffer + 8, 4) != QUARVEL_STATE_SIZE) {
    return QUARVEL_ERROR_STATE_SIZE;
  }
  const std::uint8_t lines = buffer[20];
  if (buffer[12] >= stateModels.size() || (lines & ~0x1F) != 0 || buffer[21] > 2 ||
      buffer[22] > 3 || buffer[23] > 1 || buffer[35] != 0 ||
      (buffer[23] == 0 && (buffer[32] != 0 || buffer[33] != 0 || buffer[34] != 0))) {
    return QUARVEL_ERROR_STATE_DATA;
  }
  quarvel::cpu c;
  quarvel::registers& r = c.registers;
  r.setA(buffer[13]);
  r.setX(buffer[14]);
  r.setY(buffer[15]);
  r.setP(static_cast<std::uint8_t>(buffer[16] | quarvel::pBit5));
  r.setSP(buffer[17]);
  r.setPC(static_cast<std::uint16_t>(getLittle(buffer + 18, 2)));
  c.irq = (lines & 1) != 0;
  c.nmi = (lines & 2) != 0;
  c.rdy = (lines & 4) != 0;
  c.nmiEdge = (lines & 8) != 0;
  c.nmiSampled = (lines & 16) != 0;
  c.pending = static_cast<quarvel::interrupt>(buffer[21]);
  c.execution = static_cast<quarvel::runState>(buffer[22]);
  c.cycles = getLittle(buffer + 24, 8);
  c.fetched = buffer[23] != 0;
  c.fetchedOpcode = buffer[32];
  c.fetchedAt = static_cast<std::uint16_t>(getLittle(buffer + 33, 2));
  machine->m.processor = c;
  machine->m.cpuModel = stateModels[buffer[12]];
  std::memcpy(machine->memory, buffer + stateHeader, 0x10000);
  return QUARVEL_OK;
}

// With a null text and size 0 the call only measures: it fills needed and bytes, then returns
// QUARVEL_ERROR_TRUNCATED.
quarvel_error quarvel_disassemble(const char* model, const std::uint8_t* line, std::size_t length,
                                  std::uint16_t pc, char* text, std::size_t size,
                                  std::size_t* needed, std::size_t* bytes) {
  return guarded([&] {
    if (model == nullptr || line == nullptr || (text == nullptr && size != 0)) {
      return QUARVEL_ERROR_NULL;
    }
    const std::optional<quarvel::model> m = modelOf(model);
    if (!m) return QUARVEL_ERROR_MODEL;
    // Without this test the disassembler's lineError for an empty line would come out as
    // QUARVEL_ERROR_NO_INSTRUCTION.
    if (length == 0) return QUARVEL_ERROR_ARGUMENT;
    const std::string written = quarvel::disassemble({line, length}, pc, *m);
    // The terminating zero is not counted, so a buffer for the whole text needs one byte more.
    if (needed != nullptr) *needed = written.size();
    if (bytes != nullptr) {
      // A slot without an instruction has length 0, raised to 1 so that a caller stepping through
      // memory moves on.
      const auto instruction =
          static_cast<std::size_t>(std::max<std::int64_t>(1, quarvel::opcodeAt(*m, line[0]).bytes));
      // A line too short for its instruction is shown as data, all of it.
      *bytes = std::min(instruction, length);
    }
    // Returning here also keeps size - 1 below from wrapping around.
    if (size == 0) return QUARVEL_ERROR_TRUNCATED;
    // For the 8 characters of "LDA #$10", size 6 keeps "LDA #" and its zero, while size 9 holds
    // everything.
    const std::size_t kept = std::min(written.size(), size - 1);
    std::memcpy(text, written.data(), kept);
    text[kept] = '\0';
    return kept == written.size() ? QUARVEL_OK : QUARVEL_ERROR_TRUNCATED;
  });
}

}  // extern "C"
// NOLINTEND(readability-identifier-naming)
