// The generated version header against the project's version.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "quarvel/version.hpp"

namespace {

TEST(Version, PartsMakeTheStringAndTheStringIsTheProjects) {
  EXPECT_EQ(
      fmt::format("{}.{}.{}", QUARVEL_VERSION_MAJOR, QUARVEL_VERSION_MINOR, QUARVEL_VERSION_PATCH),
      QUARVEL_VERSION_STRING);
  EXPECT_STREQ(QUARVEL_VERSION_STRING, QUARVEL_PROJECT_VERSION);
}

}  // namespace
