// The run layer on a mapped bus for the model nmos6502Documented.
#include "mapped_run.hpp"

namespace quarvel::detail {
QUARVEL_MAPPED_RUN(quarvel::nmos6502Documented)
}  // namespace quarvel::detail
