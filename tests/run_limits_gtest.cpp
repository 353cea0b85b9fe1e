// Stop reasons by name: nameOf, fmt and streams agree, and each reason has its own.
#include <fmt/format.h>
#include <fmt/ostream.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "quarvel/run_limits.hpp"

namespace {

using quarvel::stopReason;

struct namedReason {
  stopReason reason;
  std::string_view name;
};

// Every enumerator, spelt as in the source.
constexpr namedReason reasons[] = {
    {stopReason::cycles, "cycles"},
    {stopReason::instructions, "instructions"},
    {stopReason::halted, "halted"},
    {stopReason::waiting, "waiting"},
    {stopReason::stopRequest, "stopRequest"},
    {stopReason::breakpoint, "breakpoint"},
    {stopReason::trap, "trap"},
    {stopReason::refused, "refused"},
};

TEST(StopReason, EachHasItsNameInFmtAndOnAStream) {
  std::set<std::string_view> seen;
  for (const namedReason& r : reasons) {
    SCOPED_TRACE(std::string(r.name));
    EXPECT_EQ(quarvel::nameOf(r.reason), r.name);
#if FMT_VERSION >= 100000
    EXPECT_EQ(fmt::format("{}", r.reason), r.name);
    EXPECT_EQ(fmt::format("[{:>12}]", r.reason), fmt::format("[{:>12}]", r.name));
#endif
    EXPECT_EQ(fmt::format("{}", fmt::streamed(r.reason)), r.name);
    EXPECT_EQ(fmt::format("[{:>12}]", fmt::streamed(r.reason)), fmt::format("[{:>12}]", r.name));
    std::ostringstream out;
    out << r.reason << '|';
    EXPECT_EQ(out.str(), std::string(r.name) + '|');
    seen.insert(quarvel::nameOf(r.reason));
  }
  EXPECT_EQ(seen.size(), std::size(reasons));
  // The last enumerator is refused: a value past it has no name of its own.
  EXPECT_EQ(quarvel::nameOf(static_cast<stopReason>(static_cast<int>(stopReason::refused) + 1)),
            "unknown");
}

}  // namespace
