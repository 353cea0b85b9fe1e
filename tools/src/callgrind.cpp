// The callgrind profile: costs per source line and function, calls with inclusive costs.
#include "quarvel/tools/callgrind.hpp"

namespace quarvel::tools {

void writeCallgrind(const std::string& path, const debugInfo*,
                    const std::function<std::string(std::uint16_t)>&, const executionCounts&,
                    std::span<const callArc>) {
  throw std::runtime_error(path + ": writing callgrind is not implemented yet");
}

}  // namespace quarvel::tools
