// The devices quarvel-run can give a raw image: a character output, a character
// input and an exit register, each at an address of its own on the mapped bus;
// the rest of their pages stays RAM.
#pragma once

#include <cstdint>
#include <optional>

#include "quarvel/machine/computer.hpp"
#include "quarvel/machine/line_ends.hpp"

namespace quarvel::machine {

struct consoleAddresses {
  std::optional<std::uint16_t> putchar{};  // a write prints the byte on standard output
  std::optional<std::uint16_t> getchar{};  // a read takes a byte of standard input, $00 at its end
  std::optional<std::uint16_t> exit{};     // a write ends the run with the byte as its status
};

class console {
 public:
  // lines, if given, learns of what putchar prints.
  console(computer& m, consoleAddresses at, lineEnds* lines = nullptr);
  console(const console&) = delete;
  console& operator=(const console&) = delete;

  // The status a write to the exit register asked for, once one did.
  [[nodiscard]] std::optional<int> exitStatus() const { return exit_; }
  // Whether a read has met the end of the input: a debugger that takes the program
  // back in time sets it as it was then.
  [[nodiscard]] bool inputEnded() const { return inputEnded_; }
  void setInputEnded(bool ended) { inputEnded_ = ended; }
  // Whether putchar prints: not while a debugger runs again what was shown.
  void setPrinting(bool on) { printing_ = on; }

 private:
  static std::uint8_t read(void* self, std::uint16_t address);
  static void write(void* self, std::uint16_t address, std::uint8_t value);

  computer& m_;
  lineEnds* lines_;
  consoleAddresses at_;
  std::optional<int> exit_;
  bool inputEnded_ = false;
  bool printing_ = true;
};

}  // namespace quarvel::machine
