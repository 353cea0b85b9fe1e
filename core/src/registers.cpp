// Text form of the register file.
#include "quarvel/registers.hpp"

#include <fmt/format.h>

#include <ostream>

namespace quarvel {

// P is read once and formatted twice, in hex and as eight binary digits lined up with NV-BDIZC:
// 0x24 gives 0x24 and 00100100.
std::string registers::String() const {
  const std::uint8_t p = getP();
  return fmt::format(
      "A: 0x{:02x}, X: 0x{:02x}, Y: 0x{:02x}, SP: 0x{:02x}, PC: 0x{:04x}, P: 0x{:02x}, "
      "(NV-BDIZC): {:08b}",
      getA(), getX(), getY(), getSP(), getPC(), p, p);
}

std::ostream& operator<<(std::ostream& out, const registers& r) { return out << r.String(); }

}  // namespace quarvel
