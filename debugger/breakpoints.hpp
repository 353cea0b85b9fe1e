// The debugger's breakpoints and watchpoints: what is set, and which of them stop
// the program where it is.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "expression.hpp"
#include "history.hpp"
#include "quarvel/machine/computer.hpp"
#include "quarvel/tools/debug_info.hpp"

namespace quarvel::debugger {

// A breakpoint as a request gives it, resolved to an address.
struct breakpointSpec {
  std::uint16_t address;
  std::string condition;     // empty: always
  std::string hitCondition;  // "N", "== N", ">= N", "> N", "% N"; empty: every hit
};

// What became of one: its id, and what is wrong when it is not set.
struct breakpointResult {
  int id = 0;
  bool verified = false;
  std::optional<std::uint16_t> address;
  std::string message;
  std::optional<std::uint32_t> line;  // a source breakpoint's line, where it moved to
};

// A breakpoint on a source line.
struct lineBreakpointSpec {
  std::uint32_t line;
  std::string condition;
  std::string hitCondition;
};

enum class breakpointGroup : std::uint8_t { source, function, instruction };

// A watchpoint: the bytes [first, first + length) for reads, writes or both.
struct watchSpec {
  std::uint16_t first;
  std::uint32_t length;  // 1 to 65536 - first
  bool read;
  bool write;
  std::string condition;
  std::string hitCondition;
};

// A hit count that going back rewinds: where in the run each hit was counted.
class hitCount {
 public:
  [[nodiscard]] std::uint64_t count() const { return at_.size(); }
  // A hit `at` instructions into the run; the count with it.
  std::uint64_t add(std::uint64_t at) {
    at_.push_back(at);
    return at_.size();
  }
  // Back `to` instructions into the run: the hits counted after it are gone.
  void rewind(std::uint64_t to) {
    while (!at_.empty() && at_.back() > to) at_.pop_back();
  }

 private:
  std::vector<std::uint64_t> at_;
};

// The breakpoints and watchpoints set on a machine, with their hit counts. The
// watched pages become a device on the bus that notes each access and asks the
// run to stop after the instruction that made it.
class breakpoints {
 public:
  struct breakpoint {
    int id;
    breakpointGroup group;
    breakpointSpec spec;
    std::uint32_t file = 0;  // a source breakpoint's
    hitCount hits;
  };
  // An access a watchpoint saw, in the instruction that made it.
  struct access {
    std::uint16_t address;
    std::uint8_t value;
    bool write;
  };
  // The watchpoints that stop the program, and the access it stops for.
  struct watchHit {
    std::vector<int> ids;
    access first;
  };

  // `scope` evaluates conditions; a watchpoint on one of `devicePages` is refused;
  // what the program does while `past` is replaying is not watched.
  breakpoints(quarvel::machine::computer& m, const tools::debugInfo* info, expressionScope scope,
              const std::array<bool, 256>& devicePages, const history& past);
  breakpoints(const breakpoints&) = delete;
  breakpoints& operator=(const breakpoints&) = delete;

  // Replaces the breakpoints of a group (for source breakpoints, of one file);
  // each keeps its hit count only while set.
  std::vector<breakpointResult> set(breakpointGroup g, const std::vector<breakpointSpec>& specs,
                                    std::uint32_t file);
  // Replaces the breakpoints of a source file, each at the first line from its own
  // that has code; not verified where none follows, or without the file's lines.
  std::vector<breakpointResult> setLines(const std::string& path,
                                         const std::vector<lineBreakpointSpec>& specs);
  // Replaces the watchpoints.
  std::vector<breakpointResult> setWatchpoints(const std::vector<watchSpec>& specs);
  // Another machine's breakpoints and watchpoints, their hit counts from zero.
  void copyFrom(const breakpoints& other);

  // Sets each breakpoint's address on the bus.
  void arm(mappedBus& bus) const;
  // The breakpoints at PC that stop the program now (their conditions and hit
  // counts), counting their hits.
  std::vector<const breakpoint*> hit();
  // Whether a breakpoint at `pc` has a condition that holds (or none); no hit counted.
  [[nodiscard]] bool holdsAt(std::uint16_t pc) const;
  // The ids of the breakpoints at `pc`.
  [[nodiscard]] std::vector<int> idsAt(std::uint16_t pc) const;
  // The watchpoints that the last instruction's accesses stop at, their hits
  // counted; none when it stops at none.
  std::optional<watchHit> watchStop();
  // Drops the accesses seen: the program was put back.
  void forget() { accesses_.clear(); }
  // The run went back to `executed` instructions: the hits counted after are undone.
  void rewind(std::uint64_t executed);

 private:
  struct watchpoint {
    int id;
    watchSpec spec;
    hitCount hits;
  };
  static std::uint8_t watchRead(void* self, std::uint16_t address);
  static void watchWrite(void* self, std::uint16_t address, std::uint8_t value);
  void watched(std::uint16_t address, std::uint8_t value, bool write);
  // What is wrong with a watchpoint, or empty.
  [[nodiscard]] std::string refusal(const watchSpec& w) const;
  // The watched pages become the device, the others plain RAM again.
  void mapPages(const std::array<bool, 256>& pages);

  quarvel::machine::computer& m_;
  const tools::debugInfo* info_;
  expressionScope scope_;
  std::array<bool, 256> devicePages_;
  const history& history_;
  std::vector<breakpoint> breakpoints_;
  int nextId_ = 1;
  std::vector<watchpoint> watchpoints_;
  std::array<bool, 256> watchedPages_{};
  std::vector<access> accesses_;
};

}  // namespace quarvel::debugger
