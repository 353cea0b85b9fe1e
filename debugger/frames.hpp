// The debugger's view of the stack: the frames of JSRs, and the C variables of
// each as cc65's debug information places them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "history.hpp"
#include "quarvel/machine/c_types.hpp"
#include "quarvel/machine/computer.hpp"
#include "quarvel/tools/debug_info.hpp"

namespace quarvel::debugger {

// A C variable as the debug information places it, with its type as its
// declaration gives it (cc65's int where none was read).
struct cVariable {
  std::string name;
  std::uint16_t address;
  bool local;  // on the C stack
  machine::cTypeRef type = machine::guessedInt();
};

// A frame of the stack: where it is, and the S its routine was entered with (the
// JSR found above it on the stack); none for the outermost.
struct stackFrame {
  std::uint16_t pc;
  std::optional<std::uint8_t> entryS;
};

// The frames of the machine's stack and their C variables. A frame's C locals are
// placed from the C stack pointer at its entry, which is found by running the
// program again from the history.
class cFrames {
 public:
  // `info` and `types` may be null; `cStack` is the zero-page address of cc65's C
  // stack pointer, none without one; `hosted`: the program makes host calls.
  cFrames(quarvel::machine::computer& m, const tools::debugInfo* info, const machine::cTypes* types,
          std::optional<std::uint8_t> cStack, bool hosted, history& past);

  // PC, then each JSR whose return address is on the stack, the routine it
  // called holding the frame above it.
  [[nodiscard]] std::vector<stackFrame> stack() const;
  // The C locals and parameters of a frame (0 the innermost), or none where they
  // cannot be placed exactly.
  [[nodiscard]] std::optional<std::vector<cVariable>> locals(std::size_t frame);
  [[nodiscard]] std::vector<cVariable> globals() const;
  // The program moved or was changed: locals are placed again when asked for.
  void forget() { localsCache_.clear(); }

 private:
  // cc65's C stack pointer where a frame's C symbols are placed from.
  struct cFrame {
    std::uint16_t base;     // the C stack pointer cc65's offsets count from
    std::int32_t unpushed;  // the bytes from the base its first instruction has yet to write
  };
  // The entry of a frame found by running again: the C stack pointer there, and
  // after its first instruction once that has run.
  struct frameEntry {
    std::uint16_t entrySp;
    std::optional<std::uint16_t> base;
  };
  // A frame's calls: its function, the S it was entered with and the return
  // addresses above it on the stack, from the JSR that entered it up. cc65 keeps
  // what a function has pushed at a fixed depth at each of its instructions, so
  // that the same calls give the same C stack pointer at the entry, whichever
  // time the frame was entered.
  struct callChain {
    std::uint16_t start;
    std::uint8_t entryS;
    std::string above;  // the bytes from S + 1 to $01FF
    auto operator<=>(const callChain&) const = default;
  };
  [[nodiscard]] std::uint16_t cStackPointer() const;
  // The S a frame was entered with: its JSR's, else found from the frame above.
  [[nodiscard]] std::optional<std::uint8_t> entrySOf(const std::vector<stackFrame>& all,
                                                     std::size_t frame) const;
  // The C locals of frame `frame` of `all`; none where its C stack cannot be placed.
  std::optional<std::vector<cVariable>> frameLocals(const std::vector<stackFrame>& all,
                                                    std::size_t frame);
  // The base of the frame of the function at `start`, entered with S `entryS`.
  std::optional<cFrame> frameBase(std::uint16_t start, std::uint8_t entryS, std::size_t index,
                                  bool parameters);
  // A variable's type, of function `function`'s scope or a global's for "".
  [[nodiscard]] machine::cTypeRef typeOf(std::string_view function, std::string_view name) const;
  // The entry with S `entryS` of the function at `start` (whose first instruction
  // ends at `after`) by the calls on the stack now; its base none while that first
  // instruction still runs. Found once for each chain of calls.
  std::optional<frameEntry> entryOf(std::uint16_t start, std::uint16_t after, std::uint8_t entryS);
  // The first entry by `chain` from the last snapshot before the frame can have
  // been entered (S above entryS), found by running again from there and put back.
  std::optional<frameEntry> findEntry(const callChain& chain, std::uint16_t after);
  [[nodiscard]] std::string stackAbove(std::uint8_t s) const;
  // The C stack pointer once the routine being entered with S reaches `after`,
  // from where the program is: run on the machine and undone.
  std::optional<std::uint16_t> afterFirstInstruction(std::uint8_t entryS, std::uint16_t after);

  quarvel::machine::computer& m_;
  const tools::debugInfo* info_;
  const machine::cTypes* types_;
  std::optional<std::uint8_t> cStack_;
  bool hosted_;
  history& history_;
  // The entries found, by their calls.
  std::map<callChain, frameEntry> entries_;
  // The frames' locals placed at this stop, by frame.
  std::vector<std::optional<std::optional<std::vector<cVariable>>>> localsCache_;
};

}  // namespace quarvel::debugger
