// The history of a run: snapshots, recorded host calls, and running again to go back.
#include "history.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include <unistd.h>

#include "quarvel/machine/console.hpp"
#include "quarvel/run.hpp"

namespace quarvel::debugger {

history::history(quarvel::machine::computer& m, machine::simHost* host, machine::console* console,
                 std::function<void()> rearm)
    : m_(m), host_(host), console_(console), rearm_(std::move(rearm)) {}

void history::takeSnapshot() {
  if (!snapshots_.empty() && executed_ < snapshots_.back().at + snapshotEvery_) return;
  // The launch's is taken before its input is opened, which is then read from the start.
  const long input = snapshots_.empty() ? 0 : lseek(0, 0, SEEK_CUR);
  snapshots_.push_back({executed_, m_.processor,
                        std::make_unique<std::array<std::uint8_t, 0x10000>>(m_.memory), input,
                        console_ != nullptr && console_->inputEnded()});
  if (snapshots_.size() * (sizeof(snapshot) + 0x10000) > bytes) {
    // Every second one goes, the first (the launch) stays.
    std::vector<snapshot> kept;
    for (std::size_t i = 0; i < snapshots_.size(); i += 2) kept.push_back(std::move(snapshots_[i]));
    snapshots_ = std::move(kept);
    snapshotEvery_ *= 2;
  }
}

void history::ran(std::uint64_t instructions) {
  executed_ += instructions;
  frontier_ = std::max(frontier_, executed_);
}

std::uint64_t history::slice(std::uint64_t budget) const {
  const std::uint64_t nextSnapshot = snapshots_.back().at + snapshotEvery_;
  std::uint64_t most = std::min(budget, nextSnapshot - executed_);
  if (executed_ < frontier_) most = std::min(most, frontier_ - executed_);
  return most;
}

void history::printFromFrontier() {
  if (console_ != nullptr) console_->setPrinting(executed_ >= frontier_);
}

std::optional<machine::simHost::result> history::serveHost(bool& served) {
  served = false;
  if (host_ == nullptr) return std::nullopt;
  while (atHostCall()) {
    served = true;
    if (replayHostCall()) continue;
    if (auto end = callHost()) return end;
  }
  return std::nullopt;
}

bool history::atHostCall() const { return machine::simHost::at(m_.processor); }

bool history::replayHostCall() {
  if (nextEffect_ >= effects_.size() || effects_[nextEffect_].at != executed_) return false;
  const hostEffect& effect = effects_[nextEffect_++];
  for (const auto& [address, value] : effect.changes) m_.memory[address] = value;
  m_.processor.registers = effect.after;
  if (effect.input >= 0) lseek(0, effect.input, SEEK_SET);
  return true;
}

std::optional<machine::simHost::result> history::callHost() {
  const auto before = std::make_unique<std::array<std::uint8_t, 0x10000>>(m_.memory);
  machine::simHost::result call = host_->call(m_);
  if (call.failure || call.exitStatus) {
    ended_ = true;
    return call;
  }
  hostEffect effect{executed_, {}, m_.processor.registers, lseek(0, 0, SEEK_CUR)};
  recordChanges(*before, effect);
  effects_.resize(nextEffect_);  // what came after a changed past is gone
  effects_.push_back(std::move(effect));
  nextEffect_ = effects_.size();
  return std::nullopt;
}

void history::recordChanges(const std::array<std::uint8_t, 0x10000>& before,
                            hostEffect& effect) const {
  for (std::size_t a = 0; a < 0x10000; ++a) {
    if (before[a] != m_.memory[a]) {
      effect.changes.emplace_back(static_cast<std::uint16_t>(a), m_.memory[a]);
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
  nextEffect_ = static_cast<std::size_t>(
      std::upper_bound(effects_.begin(), effects_.end(), s.at,
                       [](std::uint64_t at, const hostEffect& e) { return at < e.at; }) -
      effects_.begin());
  // Effects at the snapshot's own count were made before it was taken.
  while (nextEffect_ > 0 && effects_[nextEffect_ - 1].at == s.at &&
         m_.processor.registers.getPC() >= machine::simHost::firstHole &&
         m_.processor.registers.getPC() <= machine::simHost::lastCall) {
    --nextEffect_;
  }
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

void history::replayForward(std::uint64_t target, const std::function<void()>& atBreakpoint) {
  cpu& c = m_.processor;
  replaying_ = true;
  if (console_ != nullptr) console_->setPrinting(false);
  bool first = true;
  while (executed_ < target) {
    bool served = false;
    serveHost(served);
    if (!first && atBreakpoint && m_.bus.breakpointAt(c.registers.getPC())) atBreakpoint();
    first = false;
    const runResult done =
        quarvel::run(c, m_.bus, runLimits{.instructions = target - executed_}, m_.cpuModel);
    executed_ += done.instructions;
    m_.bus.clearStop();
    if (done.instructions == 0 && done.reason != quarvel::stopReason::breakpoint) break;
  }
  bool served = false;
  serveHost(served);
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

std::optional<std::uint64_t> history::backToLast(const std::function<bool()>& stops) {
  const std::uint64_t now = executed_;
  restore(snapshots_.front());
  rearm_();
  std::optional<std::uint64_t> last;
  const auto note = [&] {
    if (executed_ < now && stops()) last = executed_;
  };
  if (now > 0) note();
  replayForward(now, note);
  replayTo(last.value_or(0));
  return last;
}

void history::edited() {
  // What follows is not what ran before: it prints anew.
  frontier_ = executed_;
  effects_.resize(nextEffect_);
  while (snapshots_.size() > 1 && snapshots_.back().at >= executed_) snapshots_.pop_back();
}

const history::snapshot& history::latest(const std::function<bool(const snapshot&)>& fits) const {
  // The launch's comes before every other.
  return *std::find_if(snapshots_.rbegin(), std::prev(snapshots_.rend()),
                       [&](const snapshot& s) { return s.at <= executed_ && fits(s); });
}

void history::rerunFrom(const snapshot& from, const std::vector<std::uint16_t>& stops,
                        const std::function<void()>& atStop) {
  const std::uint64_t now = executed_;
  restore(from);
  armHostCalls();
  for (const std::uint16_t a : stops) m_.bus.setBreakpoint(a);
  replayForward(now, atStop);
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
