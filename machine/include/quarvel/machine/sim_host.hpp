// The host calls of cc65's simulator target: open, close, read, write, the
// program's arguments and exit, at $FFF4 to $FFF9, served when PC reaches them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quarvel/machine/computer.hpp"
#include "quarvel/machine/line_ends.hpp"

namespace quarvel::machine {

// A program's standard input, output and error where they are not the process's
// descriptors (Python's sys streams): with them the program opens no files.
struct simStreams {
  // Reads into the span, a line at most; 0 at the end of the input.
  std::function<std::size_t(std::span<std::uint8_t>)> read;
  // Writes to standard output (fd 1) or standard error (fd 2).
  std::function<void(int fd, std::span<const std::uint8_t>)> write;
};

class simHost {
 public:
  // stackPointer: the zero-page address of the C stack pointer. argv: the
  // program's path as given, then its arguments. anyPath: open names outside the
  // current directory too.
  // lines, if given, learns of what the program writes to standard output and error.
  simHost(std::uint8_t stackPointer, std::vector<std::string> argv, bool anyPath,
          lineEnds* lines = nullptr);
  // A host whose program reads and writes `streams` and opens no files.
  simHost(std::uint8_t stackPointer, std::vector<std::string> argv, simStreams streams);
  simHost(const simHost&) = delete;
  simHost& operator=(const simHost&) = delete;
  ~simHost();

  static constexpr std::uint16_t lastCall = 0xFFF9;
  // Whether PC is at a host call, and no interrupt comes first.
  [[nodiscard]] static bool at(const cpu& c) {
    const std::uint16_t pc = c.registers.getPC();
    return pc >= firstHole && pc <= lastCall && c.pending == interrupt::none;
  }
  static constexpr std::uint16_t exitCall = 0xFFF9;
  // $FFF0 to $FFF3 hold calls of later toolchains, which a 2.19 program never makes.
  static constexpr std::uint16_t firstHole = 0xFFF0;

  struct result {
    std::optional<int> exitStatus;  // exit: the program's status
    std::optional<std::string> failure;
  };

  // Serves the call at PC on the machine, and returns from it as RTS does; for
  // exit, the status instead.
  result call(computer& m);

 private:
  std::uint16_t stackTop(const computer& m) const;
  void setStackTop(computer& m, std::uint16_t sp) const;
  int open(computer& m);
  int close(int fd);
  // The host's descriptor of a program's, or -1 for none.
  [[nodiscard]] int hostFile(int fd) const;
  // What read and write are given: the program's descriptor, its buffer and the
  // count, which stops at $FFFF.
  struct transfer {
    int fd;
    std::uint16_t buffer;
    std::size_t count;
  };
  transfer popTransfer(computer& m) const;
  int read(computer& m);
  int write(computer& m);
  std::optional<std::string> args(computer& m);

  std::uint8_t stackPointer_;
  std::vector<std::string> argv_;
  bool anyPath_;
  lineEnds* lines_;
  std::vector<int> files_;  // a program's descriptor to the host's, -1 for none
  std::optional<simStreams> streams_;
};

}  // namespace quarvel::machine
