// The stack's frames and their C variables, placed by running the program again.
#include "frames.hpp"

#include <algorithm>
#include <array>

#include "quarvel/execute.hpp"
#include "quarvel/machine/c_call.hpp"
#include "quarvel/machine/sim_host.hpp"
#include "quarvel/step.hpp"

namespace quarvel::debugger {

namespace {

constexpr std::uint8_t opJsr = 0x20;

}  // namespace

cFrames::cFrames(quarvel::machine::computer& m, const tools::debugInfo* info,
                 const machine::cTypes* types, std::optional<std::uint8_t> cStack, bool hosted,
                 history& past)
    : m_(m), info_(info), types_(types), cStack_(cStack), hosted_(hosted), history_(past) {}

machine::cTypeRef cFrames::typeOf(std::string_view function, std::string_view name) const {
  machine::cTypeRef t = types_ != nullptr ? types_->variable(function, name) : nullptr;
  return t && t->size > 0 ? t : machine::guessedInt();
}

std::vector<stackFrame> cFrames::stack() const {
  const auto& memory = m_.memory;
  const registers& r = m_.processor.registers;
  std::vector<stackFrame> list{{r.getPC(), std::nullopt}};
  unsigned k = r.getSP() + 1u;
  while (k + 1 <= 0xFF && list.size() < 64) {
    const auto pushed = static_cast<std::uint16_t>(memory[0x100 + k] | memory[0x100 + k + 1] << 8);
    const auto jsr = static_cast<std::uint16_t>(pushed - 2);
    const auto target =
        static_cast<std::uint16_t>(memory[static_cast<std::uint16_t>(jsr + 1)] |
                                   memory[static_cast<std::uint16_t>(jsr + 2)] << 8);
    const std::uint16_t inner = list.back().pc;
    if (memory[jsr] == opJsr && target <= inner && inner - target < 0x1000) {
      // The JSR ran with S at k + 1 and left it at k - 1.
      list.back().entryS = static_cast<std::uint8_t>(k - 1);
      list.push_back({jsr, std::nullopt});
      k += 2;
    } else {
      ++k;
    }
  }
  return list;
}

std::uint16_t cFrames::cStackPointer() const {
  return cStack_
             ? static_cast<std::uint16_t>(m_.memory[*cStack_] |
                                          m_.memory[static_cast<std::uint8_t>(*cStack_ + 1)] << 8)
             : 0;
}

std::optional<std::vector<cVariable>> cFrames::locals(std::size_t frame) {
  if (frame < localsCache_.size()) {
    if (const auto& cached = localsCache_[frame]) return *cached;
  }
  const auto all = stack();
  if (frame >= all.size()) return std::nullopt;
  std::optional<std::vector<cVariable>> locals = frameLocals(all, frame);
  if (localsCache_.size() <= frame) localsCache_.resize(frame + 1);
  localsCache_[frame] = locals;
  return locals;
}

std::optional<std::uint8_t> cFrames::entrySOf(const std::vector<stackFrame>& all,
                                              std::size_t frame) const {
  if (all[frame].entryS) return all[frame].entryS;
  // The outermost frame found (cc65's main, which callmain enters by a JMP from
  // a JSR below it) has no JSR above it: its S is taken as the one its code
  // runs with, which its entry in the replay must then show.
  if (frame == 0) return m_.processor.registers.getSP();
  if (const std::optional<std::uint8_t> above = all[frame - 1].entryS) {
    return static_cast<std::uint8_t>(*above + 2);
  }
  return std::nullopt;
}

std::optional<std::vector<cVariable>> cFrames::frameLocals(const std::vector<stackFrame>& all,
                                                           std::size_t frame) {
  if (info_ == nullptr) return std::vector<cVariable>{};
  const tools::debugInfo& info = *info_;
  const tools::function* fn = info.functionAt(all[frame].pc);
  if (fn == nullptr) return std::vector<cVariable>{};
  const auto index = static_cast<std::size_t>(fn - info.functions().data());
  bool automatic = false;
  bool parameter = false;
  // A variadic function's named parameters lie above its variable ones, by a
  // count the caller passed: cc65's offsets for them do not place them.
  bool variadic = false;
  for (const tools::cSymbol& s : info.cSymbols()) {
    if (s.function != index || s.sc != tools::storage::automatic) continue;
    automatic = true;
    parameter = parameter || s.offset >= 0;
    variadic = variadic || s.name == "__argsize__";
  }
  cFrame base{};  // only automatic symbols use it, so only a frame that has some
  if (automatic) {
    const std::optional<std::uint8_t> entryS = entrySOf(all, frame);
    const std::optional<cFrame> placed = cStack_ && !variadic && entryS
                                             ? frameBase(fn->start, *entryS, frame, parameter)
                                             : std::nullopt;
    if (!placed) return std::nullopt;
    base = *placed;
  }
  std::vector<cVariable> locals;
  for (const tools::cSymbol& s : info.cSymbols()) {
    if (s.function != index) continue;
    if (s.sc == tools::storage::automatic) {
      // A parameter still in A and X (and sreg) has no value in memory yet.
      if (s.offset >= 0 && s.offset < base.unpushed) continue;
      locals.push_back({s.name, static_cast<std::uint16_t>(base.base + s.offset), true,
                        typeOf(fn->name, s.name)});
    } else if (s.sc == tools::storage::staticStorage && s.address && *s.address != fn->start &&
               info.functionNamed(s.name) == nullptr) {
      locals.push_back({s.name, *s.address, false, typeOf(fn->name, s.name)});
    }
  }
  return locals;
}

std::optional<cFrames::cFrame> cFrames::frameBase(std::uint16_t start, std::uint8_t entryS,
                                                  std::size_t index, bool parameters) {
  // The frame was entered at the function's first byte with S as the JSR above
  // it on the stack left it (cc65's main by a JMP from callmain): a frame whose
  // entry is not found so has no base to be sure of.
  // A fastcall function pushes the parameter passed in A and X by its first
  // instruction, a JSR to one of the runtime's pushes; a cdecl one (main) finds
  // all its parameters pushed by its caller.
  const auto routine =
      static_cast<std::uint16_t>(m_.memory[static_cast<std::uint16_t>(start + 1)] |
                                 m_.memory[static_cast<std::uint16_t>(start + 2)] << 8);
  const bool pushesParameter =
      parameters && cStack_ && m_.memory[start] == opJsr &&
      machine::pushedFromRegisters(m_.memory, routine, *cStack_, m_.cpuModel) != 0;
  const auto after = static_cast<std::uint16_t>(pushesParameter ? start + 3 : start);
  const registers& r = m_.processor.registers;
  // Before the first instruction has pushed, or while it does: the base it
  // makes, and what it has still to write there.
  const auto pushing = [&](std::uint16_t entrySp) -> std::optional<cFrame> {
    const auto base = afterFirstInstruction(entryS, after);
    if (!base) return std::nullopt;
    return cFrame{*base, static_cast<std::uint16_t>(entrySp - *base)};
  };
  if (index == 0 && r.getSP() == entryS && r.getPC() == after) return cFrame{cStackPointer(), 0};
  if (index == 0 && r.getSP() == entryS && r.getPC() == start) return pushing(cStackPointer());
  const std::optional<frameEntry> entered = entryOf(start, after, entryS);
  if (!entered) return std::nullopt;
  if (entered->base) return cFrame{*entered->base, 0};
  // Entered, and its first instruction still running: in the routine it calls.
  return pushing(entered->entrySp);
}

std::string cFrames::stackAbove(std::uint8_t s) const {
  return {m_.memory.begin() + 0x100 + s + 1, m_.memory.begin() + 0x200};
}

std::optional<cFrames::frameEntry> cFrames::entryOf(std::uint16_t start, std::uint16_t after,
                                                    std::uint8_t entryS) {
  const callChain chain{start, entryS, stackAbove(entryS)};
  auto found = entries_.find(chain);
  if (found == entries_.end()) {
    const std::optional<frameEntry> entry = findEntry(chain, after);
    // One whose first instruction has yet to run is the frame now, in that
    // instruction: kept once it has run.
    if (!entry || !entry->base) return entry;
    found = entries_.emplace(chain, *entry).first;
  }
  frameEntry entry = found->second;
  // Still in its first instruction, a JSR to a push: the routine above the frame
  // returns to that JSR's last byte.
  const registers& r = m_.processor.registers;
  const auto returnsTo = static_cast<std::uint16_t>(
      m_.memory[0x100 + static_cast<std::uint8_t>(entryS - 1)] | m_.memory[0x100 + entryS] << 8);
  if (after != start && entryS >= 2 && r.getSP() <= entryS - 2 && returnsTo == start + 2) {
    entry.base.reset();
  }
  return entry;
}

std::optional<cFrames::frameEntry> cFrames::findEntry(const callChain& chain, std::uint16_t after) {
  const history::snapshot& from = history_.latest(
      [&](const history::snapshot& s) { return s.processor.registers.getSP() > chain.entryS; });
  std::optional<std::uint16_t> entrySp;
  std::optional<std::uint16_t> base;
  history_.visit(from, {chain.start, after}, [&] {
    const registers& q = m_.processor.registers;
    if (q.getSP() != chain.entryS) return false;
    if (q.getPC() == chain.start) {
      entrySp =
          stackAbove(chain.entryS) == chain.above ? std::optional(cStackPointer()) : std::nullopt;
    }
    if (q.getPC() == after && entrySp) base = cStackPointer();
    return base.has_value();
  });
  if (!entrySp) return std::nullopt;
  return frameEntry{*entrySp, base};
}

std::optional<std::uint16_t> cFrames::afterFirstInstruction(std::uint8_t entryS,
                                                            std::uint16_t after) {
  std::optional<std::uint16_t> base;
  history_.lookAhead([&] {
    cpu& c = m_.processor;
    for (int i = 0; i < 10000 && !c.halted(); ++i) {
      if (c.registers.getPC() == after && c.registers.getSP() == entryS) {
        base = cStackPointer();
        break;
      }
      // A host call is not made twice; cc65's pushes make none.
      if (hosted_ && c.registers.getPC() >= machine::simHost::firstHole) break;
      try {
        if (step(c, m_.bus, m_.cpuModel) == 0) break;
      } catch (const lineError&) {
        break;
      }
    }
  });
  return base;
}

std::vector<cVariable> cFrames::globals() const {
  std::vector<cVariable> globals;
  if (info_ == nullptr) return globals;
  const auto known = [&](std::string_view name) {
    return std::any_of(globals.begin(), globals.end(),
                       [&](const cVariable& v) { return v.name == name; });
  };
  for (const tools::cSymbol& s : info_->cSymbols()) {
    if (s.function || !s.address || info_->functionNamed(s.name) != nullptr) continue;
    if (s.sc == tools::storage::external || s.sc == tools::storage::staticStorage) {
      globals.push_back({s.name, *s.address, false, typeOf("", s.name)});
    }
  }
  // cc65 writes no C symbol for a global without an initializer: its assembler
  // label has the C name after one '_' (two are the runtime's own).
  for (const tools::symbol& s : info_->symbols()) {
    if (!s.label || !s.name.starts_with('_') || s.name.starts_with("__")) continue;
    if (info_->functionNamed(s.name) != nullptr || info_->functionAt(s.value) != nullptr) continue;
    const std::string name = s.name.substr(1);
    if (!known(name)) globals.push_back({name, s.value, false, typeOf("", name)});
  }
  return globals;
}

}  // namespace quarvel::debugger
