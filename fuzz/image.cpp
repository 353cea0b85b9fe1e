// libFuzzer target: program images and their placement. The input's last byte
// chooses the model and the placement (load, start, reset, devices), the four
// before it the addresses; what comes before them is the file. A refusal is a setup error; an
// accepted program is loaded whole where it says, or is refused as not fitting.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz.hpp"
#include "quarvel/machine/program.hpp"

namespace {

using namespace quarvel::machine;
using quarvel::fuzz::violated;

placement placementOf(std::uint8_t choice, std::uint16_t first, std::uint16_t second) {
  placement where;
  if ((choice & 4) != 0) where.load = first;
  if ((choice & 8) != 0) where.start = second;
  where.reset = (choice & 16) != 0;
  if ((choice & 32) != 0) where.devices.exit = second;
  return where;
}

// A program built where its placement says holds the file's bytes there.
void checkLoaded(const builtMachine& b, const placement& where) {
  const auto& m = b.m->memory;
  if (const simProgram* sim = b.source.simulator()) {
    // But for the reset vector, which the header's start address fills.
    for (std::size_t i = 0; i < sim->bytes.size(); ++i) {
      const std::size_t at = sim->load + i;
      if (at != 0xFFFC && at != 0xFFFD && m[at] != sim->bytes[i])
        violated("a simulator program is not where its header says");
    }
    if (b.m->word(0xFFFC) != sim->reset) violated("the reset vector is not the header's");
    if (!b.host) violated("a simulator program without its host");
    return;
  }
  const auto& bytes = b.source.loaded.bytes;
  const std::uint16_t at = where.load.value_or(0);
  if (at + bytes.size() > 0x10000) violated("an image placed past $FFFF");
  if (!std::equal(bytes.begin(), bytes.end(), m.begin() + at))
    violated("an image is not where it was placed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint8_t* tail = data + size - 5;
  const std::uint8_t choice = tail[4];
  const auto first = static_cast<std::uint16_t>(tail[0] | tail[1] << 8);
  const auto second = static_cast<std::uint16_t>(tail[2] | tail[3] << 8);
  const std::string_view file(reinterpret_cast<const char*>(data), size - 5);
  const std::string path = quarvel::fuzz::scratchFile("image", file);
  programFiles files{.path = path};
  if ((choice & 3) != 0) files.cpu = static_cast<quarvel::model>((choice & 3) - 1);
  auto read = readProgram(files);
  if (std::holds_alternative<setupError>(read)) {
    const auto& e = std::get<setupError>(read);
    if (e.fault == setupFault::unreadable && e.message.find(path) == std::string::npos)
      violated("a refused image's message does not name its file");
    return 0;
  }
  const program& p = std::get<program>(read);
  if (p.simulated() != file.starts_with("sim65"))
    violated("a file read as what its signature does not say");
  const placement where = placementOf(choice, first, second);
  const bool fault = placementFault(p, where).has_value();
  auto built = buildMachine(p, where);
  if (fault != std::holds_alternative<setupError>(built))
    violated("buildMachine and placementFault disagree");
  if (const auto* b = std::get_if<builtMachine>(&built)) checkLoaded(*b, where);
  return 0;
}
