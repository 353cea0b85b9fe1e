// A program set up on its computer, for every front end alike: the program read with
// its labels and debug file, then loaded with its devices or cc65's host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quarvel/machine/computer.hpp"
#include "quarvel/machine/console.hpp"
#include "quarvel/machine/image.hpp"
#include "quarvel/machine/labels.hpp"
#include "quarvel/machine/line_ends.hpp"
#include "quarvel/machine/names.hpp"
#include "quarvel/machine/sim_host.hpp"
#include "quarvel/models.hpp"
#include "quarvel/tools/debug_info.hpp"

namespace quarvel::machine {

// What a program is read from.
struct programFiles {
  std::string path{};          // a raw image, or a cl65 sim6502 program
  std::optional<model> cpu{};  // none: a 65C02 program's 65c02, else nmos6502
  std::optional<std::string> labels{};
  std::optional<std::string> debugInfo{};  // ld65's debug file; none: no debug file
};

// A program read with its files: its image, the model it runs on and its names.
struct program {
  std::string path{};
  image loaded{};
  model cpuModel = model::nmos6502;
  machine::names names{};  // the labels file's and the debug file's, by the one rule
  std::shared_ptr<const tools::debugInfo> debug{};

  [[nodiscard]] bool simulated() const { return loaded.sim.has_value(); }
  // The simulator program's header and bytes; null for a raw image.
  [[nodiscard]] const simProgram* simulator() const { return loaded.sim ? &*loaded.sim : nullptr; }
};

// Where and how a program goes into its machine, every address resolved.
struct placement {
  std::optional<std::uint16_t> load{};   // where a raw image's first byte goes
  std::optional<std::uint16_t> start{};  // PC to begin at (default: the load address)
  bool reset = false;                    // begin with the reset sequence
  consoleAddresses devices{};
  std::vector<std::string> args{};  // a simulator program's arguments, after its path
  bool anyPath = false;             // its host opens names outside the current directory
  lineEnds* lines = nullptr;        // learns of what the program prints
};

// A program in its machine, ready to power on.
struct builtMachine {
  program source{};
  std::unique_ptr<computer> m{};
  std::unique_ptr<simHost> host{};       // a simulator program's host calls
  std::unique_ptr<console> devices{};    // the devices of placement, when it gives any
  std::optional<std::uint16_t> start{};  // PC to begin at; none: the reset sequence
};

// Why a program cannot be set up, for each front end to say in its own words.
enum class setupFault {
  unreadable,       // the image: message
  wrongModel,       // a 65C02 program, and cpu another model
  labels,           // the labels file: message
  debugInfo,        // the debug file, or its check against the image: message
  simulatorPlaced,  // load, start or reset given for a simulator program
  noLoad,           // a raw image under 64 KiB without load: bytes
  doesNotFit,       // a raw image that runs past $FFFF from load: at
};

struct setupError {
  setupFault fault;
  std::string message{};
  std::size_t bytes = 0;
  std::uint16_t at = 0;
  model cpuModel = model::nmos6502;  // wrongModel: the model asked for
};

// Reads the program, its labels and its debug file, and picks its model.
std::variant<program, setupError> readProgram(const programFiles& files);

// What is wrong with placing the program so, if anything.
std::optional<setupError> placementFault(const program& p, const placement& where);

// Checks the debug file against the image, then the placement; loads the image
// (a simulator program at its header's address, with its reset vector), and
// makes the simulator's host and the devices the placement gives.
std::variant<builtMachine, setupError> buildMachine(program p, const placement& where);

}  // namespace quarvel::machine
