// Stop reasons on streams.
#include "quarvel/run_limits.hpp"

#include <ostream>

namespace quarvel {

std::ostream& operator<<(std::ostream& out, stopReason r) { return out << nameOf(r); }

}  // namespace quarvel
