// The lcov tracefile: written from counts, read back to merge.
#include "quarvel/tools/coverage.hpp"

namespace quarvel::tools {

void writeLcov(const std::string& path, const debugInfo&, const executionCounts&,
               std::span<const std::uint8_t>, model, bool, bool) {
  throw coverageError(path + ": writing lcov is not implemented yet");
}
lcovTrace readLcov(const std::string& path) {
  throw coverageError(path + ": reading lcov is not implemented yet");
}
void mergeLcov(lcovTrace&, const lcovTrace&) {}
void writeLcov(const std::string& path, const lcovTrace&) {
  throw coverageError(path + ": writing lcov is not implemented yet");
}

}  // namespace quarvel::tools
