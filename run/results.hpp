// What quarvel-run writes once a run has ended: a C function's result, the dumps,
// the profile and the coverage, the summary; and the status it exits with.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "options.hpp"
#include "outputs.hpp"
#include "plan.hpp"
#include "quarvel/machine/c_function.hpp"
#include "quarvel/machine/line_ends.hpp"
#include "quarvel/machine/program.hpp"
#include "session.hpp"

namespace quarvel::cli {

// A program set up to run, with all that watches its run.
struct prepared {
  const options& o;
  machine::builtMachine& built;
  runPlan& planned;
  outputs& files;
  counting& count;
  machine::lineEnds& lines;
  std::vector<std::uint8_t> asLoaded;  // the memory before the run, for the coverage

  [[nodiscard]] const tools::debugInfo* debug() const { return built.source.debug.get(); }
  [[nodiscard]] bool simulated() const { return built.source.simulated(); }
};

// After the run under plan `p`: the result of a C function's call, the dumps, the
// profile, the coverage and the summary; the status to exit with.
int report(prepared& job, const plan& p, const outcome& result,
           std::optional<machine::cCall>& cCall);

}  // namespace quarvel::cli
