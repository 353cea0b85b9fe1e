// The history of a run: snapshots, recorded host calls and edits, and running again
// to go back.
#include "history.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include <unistd.h>

#include "quarvel/machine/console.hpp"

namespace quarvel::debugger {

history::history(quarvel::machine::computer& m, machine::simHost* host, machine::console* console,
                 std::function<void()> rearm, std::size_t limit)
    : m_(m), host_(host), console_(console), rearm_(std::move(rearm)), limit_(limit) {}

void history::takeSnapshot() {
  if (!snapshots_.empty() && executed_ < snapshots_.back().at + firstDistance) return;
  // The launch's is taken before its input is opened, which is then read from the start.
  const long input = snapshots_.empty() ? 0 : lseek(0, 0, SEEK_CUR);
  snapshots_.push_back({executed_, m_.processor,
                        std::make_unique<std::array<std::uint8_t, 0x10000>>(m_.memory), input,
                        console_ != nullptr && console_->inputEnded(), nextEffect_});
  if (snapshots_.size() * (sizeof(snapshot) + 0x10000) > limit_) {
    // Every second one of the older half goes, the first (the launch) stays: the
    // newer half keeps its distance, so that going back near now stays short, and
    // the older the past, the further apart its snapshots.
    const std::size_t half = snapshots_.size() / 2;
    std::vector<snapshot> kept;
    for (std::size_t i = 0; i < snapshots_.size(); ++i) {
      if (i >= half || i % 2 == 0) kept.push_back(std::move(snapshots_[i]));
    }
    snapshots_ = std::move(kept);
  }
}

void history::ran(std::uint64_t instructions) {
  executed_ += instructions;
  frontier_ = std::max(frontier_, executed_);
  applyEdits();  // on arrival, before anything looks at where the run is
}

std::uint64_t history::slice(std::uint64_t budget) const {
  const std::uint64_t nextSnapshot = snapshots_.back().at + firstDistance;
  std::uint64_t most = std::min(budget, nextSnapshot - executed_);
  if (executed_ < frontier_) most = std::min(most, frontier_ - executed_);
  if (const auto edit = nextEditAt(); edit && *edit > executed_) {
    most = std::min(most, *edit - executed_);
  }
  return most;
}

std::optional<std::uint64_t> history::nextEditAt() const {
  for (std::size_t i = nextEffect_; i < effects_.size(); ++i) {
    if (effects_[i].edit) return effects_[i].at;
  }
  return std::nullopt;
}

void history::printFromFrontier() {
  if (console_ != nullptr) console_->setPrinting(executed_ >= frontier_);
}

std::optional<machine::simHost::result> history::serveHost(bool& served) {
  served = false;
  for (;;) {
    applyEdits();
    if (host_ == nullptr || !atHostCall()) return std::nullopt;
    served = true;
    machine::simHost::result call = serve(m_, 0);
    if (call.failure || call.exitStatus) return call;
  }
}

machine::simHost::result history::serve(quarvel::machine::computer& /*m*/, std::uint64_t ran) {
  const std::uint64_t at = executed_ + ran;
  if (replayHostCall(at)) return {};
  return callHost(at);
}

bool history::atHostCall() const { return machine::simHost::at(m_.processor); }

void history::apply(const effect& e) {
  for (const auto& [address, value] : e.changes) m_.memory[address] = value;
  for (std::size_t i = 0; i < e.after.data.size(); ++i) {
    if ((e.registersSet >> i & 1) != 0) m_.processor.registers.data[i] = e.after.data[i];
  }
  if (e.input >= 0) lseek(0, e.input, SEEK_SET);
}

void history::applyEdits() {
  while (nextEffect_ < effects_.size() && effects_[nextEffect_].edit &&
         effects_[nextEffect_].at == executed_) {
    apply(effects_[nextEffect_++]);
  }
}

bool history::replayHostCall(std::uint64_t at) {
  if (nextEffect_ >= effects_.size()) return false;
  const effect& e = effects_[nextEffect_];
  if (e.edit || e.at != at) return false;
  ++nextEffect_;
  apply(e);
  return true;
}

machine::simHost::result history::callHost(std::uint64_t at) {
  const auto before = std::make_unique<std::array<std::uint8_t, 0x10000>>(m_.memory);
  machine::simHost::result call = host_->call(m_);
  if (call.failure || call.exitStatus) {
    ended_ = true;
    return call;
  }
  effect e{at, false, {}, m_.processor.registers, 0xFF, lseek(0, 0, SEEK_CUR)};
  recordChanges(*before, e);
  record(std::move(e));
  return call;
}

void history::record(effect e) {
  // The host's answers after here were to a past that has changed; the user's
  // later edits stay.
  const auto later = effects_.begin() + static_cast<std::ptrdiff_t>(nextEffect_);
  effects_.erase(std::remove_if(later, effects_.end(), [](const effect& x) { return !x.edit; }),
                 effects_.end());
  effects_.insert(effects_.begin() + static_cast<std::ptrdiff_t>(nextEffect_), std::move(e));
  ++nextEffect_;
}

void history::recordChanges(const std::array<std::uint8_t, 0x10000>& before, effect& into) const {
  for (std::size_t a = 0; a < 0x10000; ++a) {
    if (before[a] != m_.memory[a]) {
      into.changes.emplace_back(static_cast<std::uint16_t>(a), m_.memory[a]);
    }
  }
}

void history::restore(const snapshot& s) {
  m_.processor = s.processor;
  m_.memory = *s.memory;
  if (s.input >= 0) lseek(0, s.input, SEEK_SET);
  std::clearerr(stdin);
  if (console_ != nullptr) console_->setInputEnded(s.inputEnded);
  executed_ = s.at;
  nextEffect_ = s.effects;
  ended_ = false;
}

void history::armHostCalls() {
  mappedBus& bus = m_.bus;
  bus.clearBreakpoints();
  for (auto a = machine::simHost::firstHole; host_ != nullptr && a <= machine::simHost::lastCall;
       ++a) {
    bus.setBreakpoint(a);
  }
}

void history::replayForward(std::uint64_t target, const std::function<bool()>& atBreakpoint) {
  cpu& c = m_.processor;
  replaying_ = true;
  if (console_ != nullptr) console_->setPrinting(false);
  machine::driver drive = makeDriver();
  for (bool first = true;; first = false) {
    bool served = false;
    serveHost(served);
    if (executed_ >= target) break;
    if (!first && atBreakpoint && m_.bus.breakpointAt(c.registers.getPC()) && atBreakpoint()) {
      break;
    }
    const machine::runOutcome done =
        drive.run({.instructions = slice(target - executed_), .waitOutBudget = false});
    executed_ += done.instructions;
    if (done.instructions == 0 && done.reason != machine::stop::stopAddress) break;
  }
  replaying_ = false;
  rearm_();
}

void history::replayTo(std::uint64_t target) {
  const auto s = std::upper_bound(snapshots_.begin(), snapshots_.end(), target,
                                  [](std::uint64_t at, const snapshot& n) { return at < n.at; });
  restore(*std::prev(s));
  armHostCalls();
  replayForward(target, nullptr);
}

bool history::stepBack() {
  if (executed_ == 0) return false;
  replayTo(executed_ - 1);
  return true;
}

std::optional<std::uint64_t> history::searchBack(std::uint64_t& reached, std::uint64_t budget,
                                                 const std::function<bool()>& stops) {
  std::optional<std::uint64_t> last;
  // The last point of the latest stretch that has one; each stretch runs again
  // from its snapshot to where the one after it began.
  for (std::uint64_t looked = 0; !last && reached > 0 && looked < budget;) {
    const auto after =
        std::lower_bound(snapshots_.begin(), snapshots_.end(), reached,
                         [](const snapshot& n, std::uint64_t at) { return n.at < at; });
    const snapshot& from = *std::prev(after);
    const std::uint64_t end = reached;
    restore(from);
    rearm_();
    const auto note = [&] {
      if (executed_ < end && stops()) last = executed_;
      return false;
    };
    note();
    replayForward(end, note);
    looked += end - from.at;
    reached = from.at;
  }
  replayTo(last.value_or(reached));
  return last;
}

void history::edit(const std::function<void()>& change) {
  const auto before = std::make_unique<std::array<std::uint8_t, 0x10000>>(m_.memory);
  const registers was = m_.processor.registers;
  const auto note = [&] {
    effect e{executed_, true, {}, m_.processor.registers, 0, -1};
    recordChanges(*before, e);
    for (std::size_t i = 0; i < was.data.size(); ++i) {
      if (e.after.data[i] != was.data[i]) e.registersSet |= static_cast<std::uint8_t>(1U << i);
    }
    if (e.changes.empty() && e.registersSet == 0) return;
    record(std::move(e));
    // What follows is not what ran before: it prints anew, and no snapshot after
    // the edit's point holds it.
    frontier_ = executed_;
    while (snapshots_.size() > 1 && snapshots_.back().at >= executed_) snapshots_.pop_back();
  };
  try {
    change();
  } catch (...) {
    note();  // what was changed before the change gave up
    throw;
  }
  note();
}

const history::snapshot& history::latest(const std::function<bool(const snapshot&)>& fits) const {
  // The launch's comes before every other.
  return *std::find_if(snapshots_.rbegin(), std::prev(snapshots_.rend()),
                       [&](const snapshot& s) { return s.at <= executed_ && fits(s); });
}

void history::visit(const snapshot& from, const std::vector<std::uint16_t>& stops,
                    const std::function<bool()>& atStop) {
  const std::uint64_t now = executed_;
  const std::size_t next = nextEffect_;
  const bool wasEnded = ended_;
  lookAhead([&] {
    restore(from);
    armHostCalls();
    for (const std::uint16_t a : stops) m_.bus.setBreakpoint(a);
    replayForward(now, atStop);
  });
  executed_ = now;
  nextEffect_ = next;
  ended_ = wasEnded;
}

void history::lookAhead(const std::function<void()>& ahead) {
  const cpu saved = m_.processor;
  const auto memory = std::make_unique<std::array<std::uint8_t, 0x10000>>(m_.memory);
  const long input = lseek(0, 0, SEEK_CUR);
  const bool inputEnded = console_ != nullptr && console_->inputEnded();
  replaying_ = true;
  if (console_ != nullptr) console_->setPrinting(false);
  ahead();
  m_.processor = saved;
  m_.memory = *memory;
  if (input >= 0) lseek(0, input, SEEK_SET);
  std::clearerr(stdin);
  if (console_ != nullptr) console_->setInputEnded(inputEnded);
  m_.bus.clearStop();
  rearm_();
  replaying_ = false;
}

}  // namespace quarvel::debugger
