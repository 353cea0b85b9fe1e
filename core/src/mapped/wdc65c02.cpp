// The run layer on a mapped bus for the model wdc65c02.
#include "mapped_run.hpp"

namespace quarvel::detail {
QUARVEL_MAPPED_RUN(quarvel::wdc65c02)
}  // namespace quarvel::detail
