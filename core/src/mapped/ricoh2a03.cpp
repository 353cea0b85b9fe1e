// The run layer on a mapped bus for the model ricoh2a03.
#include "mapped_run.hpp"

namespace quarvel::detail {
QUARVEL_MAPPED_RUN(quarvel::ricoh2a03)
}  // namespace quarvel::detail
