// A cycle profile: for every subroutine entered by JSR, its calls and the cycles
// spent inside it, inclusive and exclusive of the subroutines it calls, and the
// instructions executed at each address.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "labels.hpp"

namespace quarvel::runner {

class profile {
 public:
  // One instruction or interrupt sequence, seen around the step that runs it:
  // `opcode` at `pc`, S before it and after, the cycles before it and after.
  void stepped(std::uint16_t pc, std::uint8_t opcode, bool instruction, std::uint8_t sBefore,
               std::uint8_t sAfter, std::uint16_t pcAfter, std::uint64_t cyclesBefore,
               std::uint64_t cyclesAfter);
  // The subroutines still running at the end count to the end.
  void finish(std::uint64_t cycles);
  // The table: calls, inclusive, exclusive and name, by inclusive cycles; then
  // the instructions at each address.
  void write(std::FILE* out, const labels& names) const;

 private:
  struct frame {
    std::uint16_t routine;
    std::uint8_t s;  // S inside it: the RTS that finds S here leaves it
    std::uint64_t entered;
    std::uint64_t inCallees = 0;
  };
  struct totals {
    std::uint64_t calls = 0;
    std::uint64_t inclusive = 0;
    std::uint64_t exclusive = 0;
  };
  void leave(std::uint64_t cycles);

  std::vector<frame> frames_;
  std::map<std::uint16_t, totals> routines_;
  std::vector<std::uint64_t> executed_ = std::vector<std::uint64_t>(0x10000);
};

}  // namespace quarvel::runner
