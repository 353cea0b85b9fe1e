// The run layer on a mapped bus for one model, compiled once for each model in
// a source of its own so that they build in parallel.
#pragma once

#include <cstdint>

#include "quarvel/cpu.hpp"
#include "quarvel/detail/bus_run.hpp"
#include "quarvel/mapped_bus.hpp"
#include "quarvel/models.hpp"

namespace quarvel::detail {

template <class Model>
struct mappedRun {
  static int step(cpu& c, mappedBus& bus);
  static int reset(cpu& c, mappedBus& bus);
  // The emulator's loop, and the tools' with their limits.
  static std::int64_t run(cpu& c, mappedBus& bus, std::int64_t cycles);
  static runResult run(cpu& c, mappedBus& bus, const runLimits& limits);
};

// Model is a type, which takes no parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define QUARVEL_MAPPED_RUN(Model)                                                    \
  template <>                                                                        \
  int mappedRun<Model>::step(cpu& c, mappedBus& bus) {                               \
    return stepOn<Model>(c, bus);                                                    \
  }                                                                                  \
  template <>                                                                        \
  int mappedRun<Model>::reset(cpu& c, mappedBus& bus) {                              \
    const int cycles = resetOn<Model>(c, bus);                                       \
    c.registers.setFlag(bit5);                                                       \
    return cycles;                                                                   \
  }                                                                                  \
  template <>                                                                        \
  std::int64_t mappedRun<Model>::run(cpu& c, mappedBus& bus, std::int64_t cycles) {  \
    return runOn<Model, false>(c, bus, runLimits{.cycles = cycles}).cycles;          \
  }                                                                                  \
  template <>                                                                        \
  runResult mappedRun<Model>::run(cpu& c, mappedBus& bus, const runLimits& limits) { \
    return runOn<Model, true>(c, bus, limits);                                       \
  }
// NOLINTEND(bugprone-macro-parentheses)

}  // namespace quarvel::detail
