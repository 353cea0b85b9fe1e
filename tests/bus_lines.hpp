// What the tests of the lines share: the models, a recording bus's program and
// vectors. Each test program that includes it is one group of its own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "quarvel/mapped_bus.hpp"
#include "quarvel/run.hpp"
#include "quarvel/step.hpp"
#include "recording_bus.hpp"

namespace quarvel {
namespace {

using testing_bus::access;
using testing_bus::kind;
using testing_bus::recordingBus;

template <class Model>
class Lines : public testing::Test {};
using models = testing::Types<nmos6502Documented, nmos6502, ricoh2a03, wdc65c02>;
TYPED_TEST_SUITE(Lines, models);

constexpr std::uint16_t programStart = 0x0400;
constexpr std::uint16_t irqHandler = 0x0600;
constexpr std::uint16_t nmiHandler = 0x0700;
constexpr std::uint16_t acknowledge = 0xD000;  // reading it drops IRQ

[[maybe_unused]] void place(recordingBus& bus, std::uint16_t at,
                            const std::vector<std::uint8_t>& bytes) {
  std::copy(bytes.begin(), bytes.end(), bus.memory.begin() + at);
}

[[maybe_unused]] void vectors(recordingBus& bus) {
  place(bus, 0xFFFA,
        {nmiHandler & 0xFF, nmiHandler >> 8, programStart & 0xFF, programStart >> 8,
         irqHandler & 0xFF, irqHandler >> 8});
}

// A mapped bus's device that forwards every access to a recording bus.
[[maybe_unused]] std::uint8_t deviceRead(void* context, std::uint16_t a) {
  return static_cast<recordingBus*>(context)->read(a);
}
[[maybe_unused]] void deviceWrite(void* context, std::uint16_t a, std::uint8_t v) {
  static_cast<recordingBus*>(context)->write(a, v);
}

}  // namespace
}  // namespace quarvel
