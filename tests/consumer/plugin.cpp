// A plugin that carries the core: its one entry point executes a line and returns A.
#include <quarvel/execute.hpp>

#include <array>
#include <cstdint>
#include <memory>

extern "C" __attribute__((visibility("default"))) int quarvelPluginLoad(int value) {
  const auto s = std::make_unique<quarvel::state>();
  const std::array<std::uint8_t, 2> line{0xA9, static_cast<std::uint8_t>(value)};  // LDA #value
  quarvel::executeLine(*s, line);
  return s->registers.getA();
}
