// The console devices.
#include "quarvel/machine/console.hpp"

#include <cstdio>

#include "quarvel/machine/line_ends.hpp"

namespace quarvel::machine {

console::console(computer& m, consoleAddresses at, lineEnds* lines)
    : m_(m), lines_(lines), at_(at) {
  for (const auto& a : {at.putchar, at.getchar, at.exit}) {
    if (!a) continue;
    const auto page = static_cast<std::uint16_t>(*a & 0xFF00);
    m.bus.mapDevice(page, static_cast<std::uint16_t>(page | 0x00FF), {&read, &write, this});
  }
}

std::uint8_t console::read(void* self, std::uint16_t address) {
  auto& c = *static_cast<console*>(self);
  if (address != c.at_.getchar) return c.m_.memory[address];
  if (c.inputEnded_) return 0x00;
  std::fflush(stdout);  // what was printed comes before what is asked for
  const int ch = std::getchar();
  if (ch == EOF) {
    c.inputEnded_ = true;
    return 0x00;
  }
  return static_cast<std::uint8_t>(ch);
}

void console::write(void* self, std::uint16_t address, std::uint8_t value) {
  auto& c = *static_cast<console*>(self);
  if (address == c.at_.putchar) {
    if (!c.printing_) return;
    std::putchar(value);
    if (c.lines_ != nullptr) c.lines_->wrote(1, value);
  } else if (address == c.at_.exit) {
    c.exit_ = value;
    c.m_.bus.requestStop();
  } else {
    c.m_.memory[address] = value;
  }
}

}  // namespace quarvel::machine
