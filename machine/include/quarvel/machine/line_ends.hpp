// Where the last bytes written to standard output and standard error left their
// lines, so that a front end's own text (a dump, a summary) starts on a line of its
// own after a program's output that did not end one.
#pragma once

#include <cstdint>

namespace quarvel::machine {

class lineEnds {
 public:
  // sameFile: standard output and standard error are one file (a terminal, or
  // 2>&1), where a line left open by either is open for both.
  explicit lineEnds(bool sameFile) : sameFile_(sameFile) {}
  // Descriptor `fd` was written, `last` the last byte; only 1 and 2 count.
  void wrote(int fd, std::uint8_t last) {
    if (fd != 1 && fd != 2) return;
    const bool open = last != '\n';
    if (sameFile_ || fd == 1) outOpen_ = open;
    if (sameFile_ || fd == 2) errOpen_ = open;
  }
  // Whether text written now to `fd` (1 or 2) would continue an unfinished line.
  [[nodiscard]] bool midLine(int fd) const { return fd == 1 ? outOpen_ : errOpen_; }

 private:
  bool sameFile_;
  bool outOpen_ = false;
  bool errOpen_ = false;
};

}  // namespace quarvel::machine
