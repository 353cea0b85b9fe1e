// Breakpoints and watchpoints: setting them, their conditions and hit counts.
#include "breakpoints.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

namespace quarvel::debugger {

namespace {

// A hit condition: how many hits stop the program.
struct hitRule {
  char op = '>';  // '=' exactly N, '>' at and after N ('>=' too), 'g' after N, '%' every Nth
  std::uint64_t n = 0;
};

std::optional<hitRule> parseHitCondition(std::string_view text) {
  const auto trim = [](std::string_view t) {
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front())) != 0)
      t.remove_prefix(1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back())) != 0)
      t.remove_suffix(1);
    return t;
  };
  text = trim(text);
  hitRule rule{'>', 1};
  if (text.empty()) return rule;
  if (text.starts_with(">=")) {
    rule.op = '>';
    text.remove_prefix(2);
  } else if (text.starts_with("==")) {
    rule.op = '=';
    text.remove_prefix(2);
  } else if (text.starts_with('=')) {
    rule.op = '=';
    text.remove_prefix(1);
  } else if (text.starts_with('>')) {
    rule.op = 'g';
    text.remove_prefix(1);
  } else if (text.starts_with('%')) {
    rule.op = '%';
    text.remove_prefix(1);
  } else {
    rule.op = '=';
  }
  text = trim(text);
  const auto [rest, ec] = std::from_chars(text.data(), text.data() + text.size(), rule.n);
  if (text.empty() || ec != std::errc() || rest != text.data() + text.size()) return std::nullopt;
  if (rule.op == '%' && rule.n == 0) return std::nullopt;
  return rule;
}

// A condition that cannot be read stops; a breakpoint with one is refused, so none is set.
bool hitStops(std::string_view hitCondition, std::uint64_t hits) {
  const std::optional<hitRule> rule = parseHitCondition(hitCondition);
  if (!rule) return true;
  switch (rule->op) {
    case '=':
      return hits == rule->n;
    case 'g':
      return hits > rule->n;
    case '%':
      return hits % rule->n == 0;
    default:
      return hits >= rule->n;
  }
}

// What is wrong with a condition and a hit condition, or empty.
std::string conditionsRefusal(const std::string& condition, const std::string& hitCondition,
                              const expressionScope& scope) {
  if (!condition.empty()) {
    const auto checked = evaluate(condition, scope);
    if (const auto* error = std::get_if<std::string>(&checked)) {
      return fmt::format("condition: {}", *error);
    }
  }
  if (!parseHitCondition(hitCondition)) {
    return fmt::format("hit count: not N, = N, >= N, > N or % N: {}", hitCondition);
  }
  return {};
}

// A condition that cannot be evaluated now holds, so that the stop can be looked at.
bool conditionHolds(const std::string& condition, const expressionScope& scope) {
  if (condition.empty()) return true;
  const auto v = evaluate(condition, scope);
  const auto* n = std::get_if<value>(&v);
  return n == nullptr || n->number != 0;
}

}  // namespace

breakpoints::breakpoints(quarvel::machine::computer& m, const tools::debugInfo* info,
                         expressionScope scope, const std::array<bool, 256>& devicePages,
                         const history& past)
    : m_(m), info_(info), scope_(std::move(scope)), devicePages_(devicePages), history_(past) {}

std::vector<breakpointResult> breakpoints::set(breakpointGroup g,
                                               const std::vector<breakpointSpec>& specs,
                                               std::uint32_t file) {
  std::erase_if(breakpoints_,
                [g, file](const breakpoint& b) { return b.group == g && b.file == file; });
  std::vector<breakpointResult> results;
  for (const breakpointSpec& s : specs) {
    breakpointResult r{nextId_++, true, s.address, {}, std::nullopt};
    r.message = conditionsRefusal(s.condition, s.hitCondition, scope_);
    r.verified = r.message.empty();
    if (r.verified) breakpoints_.push_back({r.id, g, s, file, {}});
    results.push_back(std::move(r));
  }
  return results;
}

std::vector<breakpointResult> breakpoints::setLines(const std::string& path,
                                                    const std::vector<lineBreakpointSpec>& specs) {
  bool known = false;
  std::uint32_t file = 0xFFFFFFFF;  // a key no file has, for a source the program lacks
  std::vector<std::pair<std::uint32_t, std::uint16_t>> lines;
  if (info_ != nullptr) {
    if (const auto f = info_->fileNamed(path)) {
      known = true;
      file = *f;
      lines = info_->linesWithCode(file);
    }
  }
  std::vector<breakpointSpec> placed;
  std::vector<std::optional<std::uint32_t>> movedTo;
  for (const lineBreakpointSpec& s : specs) {
    const auto at =
        std::lower_bound(lines.begin(), lines.end(), std::pair{s.line, std::uint16_t{0}});
    movedTo.push_back(at == lines.end() ? std::nullopt : std::optional(at->first));
    if (at != lines.end()) placed.push_back({at->second, s.condition, s.hitCondition});
  }
  const auto setOnes = set(breakpointGroup::source, placed, file);
  std::vector<breakpointResult> results;
  std::size_t next = 0;
  for (const auto& line : movedTo) {
    if (!line) {
      results.push_back({0, false, std::nullopt,
                         info_ == nullptr ? "no debug information"
                         : !known         ? fmt::format("{} is not a source of the program", path)
                                          : "no line with code from here to the end of the file",
                         std::nullopt});
      continue;
    }
    breakpointResult r = setOnes[next++];
    r.line = *line;
    results.push_back(std::move(r));
  }
  return results;
}

void breakpoints::copyFrom(const breakpoints& other) {
  breakpoints_ = other.breakpoints_;
  for (breakpoint& b : breakpoints_) b.hits = {};
  nextId_ = other.nextId_;
  std::vector<watchSpec> specs;
  specs.reserve(other.watchpoints_.size());
  for (const watchpoint& w : other.watchpoints_) specs.push_back(w.spec);
  setWatchpoints(specs);
}

std::string breakpoints::refusal(const watchSpec& w) const {
  const std::uint32_t last = w.first + w.length - 1;
  if (w.length == 0 || last > 0xFFFF) {
    return fmt::format("{} bytes from ${:04X} run past $FFFF", w.length, w.first);
  }
  for (std::uint32_t page = w.first >> 8; page <= last >> 8; ++page) {
    if (devicePages_[page])
      return fmt::format("${:02X}00 to ${:02X}FF is a device's page", page, page);
  }
  return conditionsRefusal(w.condition, w.hitCondition, scope_);
}

std::vector<breakpointResult> breakpoints::setWatchpoints(const std::vector<watchSpec>& specs) {
  watchpoints_.clear();
  std::vector<breakpointResult> results;
  std::array<bool, 256> pages{};
  for (const watchSpec& w : specs) {
    breakpointResult r{nextId_++, true, w.first, {}, std::nullopt};
    r.message = refusal(w);
    r.verified = r.message.empty();
    if (r.verified) {
      watchpoints_.push_back({r.id, w, {}});
      const std::uint32_t last = w.first + w.length - 1;
      for (std::uint32_t page = w.first >> 8; page <= last >> 8; ++page) pages[page] = true;
    }
    results.push_back(std::move(r));
  }
  mapPages(pages);
  return results;
}

void breakpoints::mapPages(const std::array<bool, 256>& pages) {
  for (std::size_t page = 0; page < 256; ++page) {
    if (pages[page] == watchedPages_[page]) continue;
    const auto first = static_cast<std::uint16_t>(page << 8);
    const auto last = static_cast<std::uint16_t>(first | 0xFF);
    if (pages[page]) {
      m_.bus.mapDevice(first, last, {&watchRead, &watchWrite, this});
    } else {
      m_.bus.mapRam(first, last, {m_.memory.data() + first, 0x100});
    }
  }
  watchedPages_ = pages;
}

std::uint8_t breakpoints::watchRead(void* self, std::uint16_t address) {
  auto& b = *static_cast<breakpoints*>(self);
  const std::uint8_t v = b.m_.memory[address];
  b.watched(address, v, false);
  return v;
}

void breakpoints::watchWrite(void* self, std::uint16_t address, std::uint8_t value) {
  auto& b = *static_cast<breakpoints*>(self);
  b.m_.memory[address] = value;
  b.watched(address, value, true);
}

void breakpoints::watched(std::uint16_t address, std::uint8_t value, bool write) {
  if (history_.replaying()) return;
  for (const watchpoint& w : watchpoints_) {
    if (address < w.spec.first || address >= w.spec.first + w.spec.length) continue;
    if (write ? !w.spec.write : !w.spec.read) continue;
    accesses_.push_back({address, value, write});
    m_.bus.requestStop();  // after this instruction
    return;
  }
}

std::optional<breakpoints::watchHit> breakpoints::watchStop() {
  if (accesses_.empty()) return std::nullopt;
  const std::vector<access> seen = std::exchange(accesses_, {});
  std::vector<int> ids;
  std::optional<access> first;
  for (watchpoint& w : watchpoints_) {
    // The instruction's last access: a read-modify-write's final value, not the
    // old one that the NMOS part writes back first.
    const auto hit = std::find_if(seen.rbegin(), seen.rend(), [&](const access& a) {
      return a.address >= w.spec.first && a.address < w.spec.first + w.spec.length &&
             (a.write ? w.spec.write : w.spec.read);
    });
    if (hit == seen.rend()) continue;
    if (!conditionHolds(w.spec.condition, scope_)) continue;
    if (!hitStops(w.spec.hitCondition, w.hits.add(history_.executed()))) continue;
    ids.push_back(w.id);
    if (!first) first = *hit;
  }
  if (!first) return std::nullopt;
  return watchHit{std::move(ids), *first};
}

void breakpoints::arm(mappedBus& bus) const {
  for (const breakpoint& b : breakpoints_) bus.setBreakpoint(b.spec.address);
}

std::vector<const breakpoints::breakpoint*> breakpoints::hit() {
  std::vector<const breakpoint*> hit;
  const std::uint16_t pc = m_.processor.registers.getPC();
  for (breakpoint& b : breakpoints_) {
    if (b.spec.address != pc || !conditionHolds(b.spec.condition, scope_)) continue;
    if (hitStops(b.spec.hitCondition, b.hits.add(history_.executed()))) hit.push_back(&b);
  }
  return hit;
}

void breakpoints::rewind(std::uint64_t executed) {
  for (breakpoint& b : breakpoints_) b.hits.rewind(executed);
  for (watchpoint& w : watchpoints_) w.hits.rewind(executed);
}

bool breakpoints::holdsAt(std::uint16_t pc) const {
  return std::any_of(breakpoints_.begin(), breakpoints_.end(), [&](const breakpoint& b) {
    return b.spec.address == pc && conditionHolds(b.spec.condition, scope_);
  });
}

std::vector<int> breakpoints::idsAt(std::uint16_t pc) const {
  std::vector<int> ids;
  for (const breakpoint& b : breakpoints_) {
    if (b.spec.address == pc) ids.push_back(b.id);
  }
  return ids;
}

}  // namespace quarvel::debugger
