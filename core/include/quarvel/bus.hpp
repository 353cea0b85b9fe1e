// The bus a processor is attached to: what it reads and writes in every cycle.
#pragma once

#include <concepts>
#include <cstdint>

namespace quarvel {

// A bus is any type that reads and writes bytes at 16-bit addresses. The
// processor makes exactly one call per cycle, in the order of the hardware,
// dummy accesses included, so that a memory-mapped device sees what it would on
// the real machine, and a device can keep time by counting its calls.
//
// Optional members, found when present:
//   std::uint8_t fetch(std::uint16_t): opcode reads go here instead of read (the
//     processor's SYNC signal), so that the host sees each instruction boundary:
//     for breakpoints, profilers or host calls at fixed addresses.
//   bool stopRequested(): run checks it before each opcode read and after it
//     and, when it is true, returns before that instruction executes. A stop
//     costs no bus cycle: an opcode read already made (the fetch itself may have
//     asked) is kept in the cpu, and the next step or run goes on from it
//     without reading it again. The bus clears it; step ignores it.
template <typename B>
concept bus = requires(B& b, std::uint16_t address, std::uint8_t value) {
  { b.read(address) } -> std::convertible_to<std::uint8_t>;
  b.write(address, value);
};

namespace detail {
template <typename B>
concept fetchingBus = requires(B& b, std::uint16_t address) {
  { b.fetch(address) } -> std::convertible_to<std::uint8_t>;
};
template <typename B>
concept stoppingBus = requires(B& b) {
  { b.stopRequested() } -> std::convertible_to<bool>;
};
}  // namespace detail

}  // namespace quarvel
