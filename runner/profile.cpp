// The cycle profile.
#include "profile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

namespace quarvel::runner {

namespace {
constexpr std::uint8_t opJSR = 0x20;
constexpr std::uint8_t opRTS = 0x60;
}  // namespace

void profile::stepped(std::uint16_t pc, std::uint8_t opcode, bool instruction, std::uint8_t sBefore,
                      std::uint8_t sAfter, std::uint16_t pcAfter, std::uint64_t cyclesBefore,
                      std::uint64_t cyclesAfter) {
  if (!instruction) return;
  ++executed_[pc];
  if (opcode == opJSR) {
    // From the first cycle of the JSR that enters it.
    frames_.push_back({pcAfter, sAfter, cyclesBefore});
  } else if (opcode == opRTS) {
    // To the last of the RTS that leaves it: the frame whose S this RTS pulls
    // from; those above it, left by other ways than RTS, end here too.
    while (!frames_.empty() && frames_.back().s < sBefore) leave(cyclesAfter);
    if (!frames_.empty() && frames_.back().s == sBefore) leave(cyclesAfter);
  }
}

void profile::leave(std::uint64_t cycles) {
  const frame f = frames_.back();
  frames_.pop_back();
  const std::uint64_t inclusive = cycles - f.entered;
  totals& t = routines_[f.routine];
  ++t.calls;
  t.inclusive += inclusive;
  t.exclusive += inclusive - std::min(inclusive, f.inCallees);
  if (!frames_.empty()) frames_.back().inCallees += inclusive;
}

void profile::finish(std::uint64_t cycles) {
  while (!frames_.empty()) leave(cycles);
}

void profile::write(std::FILE* out, const labels& names) const {
  const auto name = [&names](std::uint16_t a) {
    const std::string_view n = names.nameOf(a);
    return n.empty() ? fmt::format("${:04X}", a) : std::string(n);
  };
  std::vector<std::pair<std::uint16_t, totals>> rows(routines_.begin(), routines_.end());
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return a.second.inclusive > b.second.inclusive;
  });
  fmt::memory_buffer text;
  fmt::format_to(std::back_inserter(text), "{:>10}  {:>12}  {:>12}  {}\n", "calls", "inclusive",
                 "exclusive", "name");
  for (const auto& [routine, t] : rows) {
    fmt::format_to(std::back_inserter(text), "{:>10}  {:>12}  {:>12}  {}\n", t.calls, t.inclusive,
                   t.exclusive, name(routine));
  }
  fmt::format_to(std::back_inserter(text), "\n{:>10}  {}\n", "executed", "address");
  for (std::size_t a = 0; a < executed_.size(); ++a) {
    if (executed_[a] == 0) continue;
    const auto address = static_cast<std::uint16_t>(a);
    const std::string_view label = names.nameOf(address);
    fmt::format_to(std::back_inserter(text), "{:>10}  {:04X}{}{}\n", executed_[a], address,
                   label.empty() ? "" : "  ", label);
  }
  std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace quarvel::runner
