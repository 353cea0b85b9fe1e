// A bus for tests: 64 KiB of memory that records every access in order, and a
// way to write the expected accesses as the cycle tables do.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace testing_bus {

// One bus cycle: an opcode fetch (the processor's SYNC), a read or a write.
enum class kind : char { fetch = 'f', read = 'r', write = 'w' };

struct access {
  std::uint16_t address;
  std::uint8_t value;
  kind direction;
  friend bool operator==(const access&, const access&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const access& a) {
  return out << fmt::format("{:04X} {:02X} {}", a.address, a.value, static_cast<char>(a.direction));
}

// The accesses a cycle table lists: fetch(a, v), read(a, v), write(a, v).
constexpr access fetch(std::uint16_t a, std::uint8_t v) { return {a, v, kind::fetch}; }
constexpr access read(std::uint16_t a, std::uint8_t v) { return {a, v, kind::read}; }
constexpr access write(std::uint16_t a, std::uint8_t v) { return {a, v, kind::write}; }

// Memory that records. `onAccess`, when set, is called after each access with
// its index (0 for the first), so that a test can drive the lines from a cycle.
struct recordingBus {
  std::array<std::uint8_t, 0x10000> memory{};
  std::vector<access> accesses;
  void (*onAccess)(void* context, std::size_t index) = nullptr;
  void* context = nullptr;

  std::uint8_t fetch(std::uint16_t a) { return note({a, memory[a], kind::fetch}); }
  std::uint8_t read(std::uint16_t a) { return note({a, memory[a], kind::read}); }
  void write(std::uint16_t a, std::uint8_t v) {
    memory[a] = v;
    note({a, v, kind::write});
  }

 private:
  std::uint8_t note(access a) {
    accesses.push_back(a);
    if (onAccess != nullptr) onAccess(context, accesses.size() - 1);
    return a.value;
  }
};

}  // namespace testing_bus
