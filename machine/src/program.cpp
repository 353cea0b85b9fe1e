// Setting up a program's machine: its files read, its image loaded, its devices made.
#include "quarvel/machine/program.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <fstream>
#include <iterator>
#include <utility>

namespace quarvel::machine {

namespace {

// The program's file as it lies on disk, for the debug file's check; empty when
// it cannot be read, which readImage has already said.
std::vector<std::uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes;
  std::array<char, 1 << 14> chunk{};  // a block at a time: byte by byte costs more than the check
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + in.gcount());
  }
  return bytes;
}

std::optional<setupError> readDebugInfo(program& p, const programFiles& files) {
  if (!files.debugInfo) return std::nullopt;
  try {
    p.debug = std::make_shared<const tools::debugInfo>(tools::debugInfo::read(*files.debugInfo));
  } catch (const std::exception& e) {
    return setupError{setupFault::debugInfo, e.what()};
  }
  return std::nullopt;
}

// All memory RAM and zero, the image at its load address, reset to its start.
void loadSimulated(builtMachine& b, const simProgram& sim, const placement& where) {
  computer& m = *b.m;
  std::copy(sim.bytes.begin(), sim.bytes.end(), m.memory.begin() + sim.load);
  m.memory[0xFFFC] = static_cast<std::uint8_t>(sim.reset);
  m.memory[0xFFFD] = static_cast<std::uint8_t>(sim.reset >> 8);
  std::vector<std::string> argv{b.source.path};
  argv.insert(argv.end(), where.args.begin(), where.args.end());
  b.host = std::make_unique<simHost>(sim.stackPointer, std::move(argv), where.anyPath, where.lines);
}

void loadRaw(builtMachine& b, const placement& where) {
  const std::vector<std::uint8_t>& bytes = b.source.loaded.bytes;
  const std::uint16_t at = where.load.value_or(0);
  std::copy(bytes.begin(), bytes.end(), b.m->memory.begin() + at);
  if (!where.reset) b.start = where.start.value_or(at);
}

}  // namespace

std::variant<program, setupError> readProgram(const programFiles& files) {
  auto read = readImage(files.path);
  if (auto* error = std::get_if<std::string>(&read)) {
    return setupError{setupFault::unreadable, std::move(*error)};
  }
  program p{.path = files.path, .loaded = std::move(std::get<image>(read))};
  const bool cmosProgram = p.loaded.sim && p.loaded.sim->cmos;
  p.cpuModel = files.cpu.value_or(cmosProgram ? model::wdc65c02 : model::nmos6502);
  if (cmosProgram && p.cpuModel != model::wdc65c02) {
    return setupError{.fault = setupFault::wrongModel, .cpuModel = p.cpuModel};
  }
  labels user;
  if (files.labels) {
    auto file = labels::read(*files.labels);
    if (auto* error = std::get_if<std::string>(&file)) {
      return setupError{setupFault::labels, std::move(*error)};
    }
    user = std::move(std::get<labels>(file));
  }
  if (auto error = readDebugInfo(p, files)) return std::move(*error);
  p.names = names(std::move(user), p.debug);
  return p;
}

std::optional<setupError> placementFault(const program& p, const placement& where) {
  if (p.simulated()) {
    if (where.load || where.start || where.reset)
      return setupError{setupFault::simulatorPlaced, {}};
    return std::nullopt;
  }
  const std::size_t bytes = p.loaded.bytes.size();
  if (!where.load && bytes < 0x10000) return setupError{setupFault::noLoad, {}, bytes};
  const std::uint16_t at = where.load.value_or(0);
  if (at + bytes > 0x10000) return setupError{setupFault::doesNotFit, {}, bytes, at};
  return std::nullopt;
}

std::variant<builtMachine, setupError> buildMachine(program p, const placement& where) {
  if (p.debug) {
    // The debug file must be this program's: its segments hold the bytes loaded.
    try {
      p.debug->checkImage(fileBytes(p.path), p.path, where.load.value_or(0));
    } catch (const std::exception& e) {
      return setupError{setupFault::debugInfo, e.what()};
    }
  }
  if (auto fault = placementFault(p, where)) return std::move(*fault);
  builtMachine b{.source = std::move(p)};
  b.m = std::make_unique<computer>(b.source.cpuModel);
  if (const auto& sim = b.source.loaded.sim) {
    loadSimulated(b, *sim, where);
  } else {
    loadRaw(b, where);
  }
  const consoleAddresses& d = where.devices;
  if (d.putchar || d.getchar || d.exit) {
    b.devices = std::make_unique<console>(*b.m, d, where.lines);
  }
  return b;
}

}  // namespace quarvel::machine
