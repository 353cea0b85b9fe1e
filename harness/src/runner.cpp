// The runner: selects the cases, runs them one at a time and prints the report.
#include <fmt/format.h>
#include <fmt/ostream.h>

#include <cxxabi.h>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <typeinfo>

#include "runner_internal.hpp"

namespace check {

namespace {

using clock = std::chrono::steady_clock;
using detail::caseRecord;
using detail::options;

// The report's lines, each written in this one place.
void startLine(std::ostream& out, std::string_view name) {
  fmt::print(out, "=== RUN   {}\n", name);
}
void resultLine(std::ostream& out, std::string_view status, const caseRecord& c) {
  fmt::print(out, "--- {}: {} ({:.2f}s)\n", status, c.name, c.seconds);
  for (const message& m : c.messages) out << m.decorated;
}
void verdictLine(std::ostream& out, bool failed) { out << (failed ? "FAIL\n" : "PASS\n"); }

std::string typeName(const std::type_info& type) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? name.get() : type.name();
}

// Runs one case, catching whatever escapes it.
caseRecord runCase(const testCase& tc) {
  caseRecord c;
  c.name = tc.name;
  handle t;
  const clock::time_point start = clock::now();
  try {
    tc.run(t);
  } catch (const std::exception& e) {
    c.error = fmt::format("{}: {}", typeName(typeid(e)), e.what());
  } catch (...) {
    c.error = "an exception of unknown type";
  }
  c.seconds = std::chrono::duration<double>(clock::now() - start).count();
  c.failed = t.failed() || c.error.has_value();
  c.messages = t.messages();
  return c;
}

// One run of the selected cases. Cases run on the caller's thread; a watchdog
// thread only waits for the run's time limit. Both change the run's progress and
// write to the streams and the report under one lock, so that past the limit the
// watchdog finds a case either running or not started, never half reported.
class session {
 public:
  session(const suite& s, const options& o, std::ostream& out, std::ostream& err)
      : suite_(s), options_(o), out_(out), err_(err) {}
  session(const session&) = delete;
  session& operator=(const session&) = delete;
  ~session() {
    {
      const std::lock_guard lock(mutex_);
      finished_ = true;
    }
    wake_.notify_one();
    if (watchdog_.joinable()) watchdog_.join();
  }

  int run(std::span<const testCase* const> selected) {
    if (!options_.junitXml.empty()) {
      if (const auto failure = junit_.open(options_.junitXml)) {
        fmt::print(err_, "{}: cannot write the JUnit report to {}: {}\n", options_.program,
                   options_.junitXml, *failure);
        return 2;
      }
    }
    start_ = clock::now();
    if (options_.timeout.count() > 0) {
      const clock::time_point deadline = start_ + options_.timeout;
      deadline_ = deadline;
      watchdog_ = std::thread([this, deadline] { watch(deadline); });
    }

    bool runFailed = false;
    for (int round = 0; round < options_.repeat; ++round) {
      for (const testCase* tc : selected) {
        {
          const std::lock_guard lock(mutex_);
          if (pastDeadline()) return timeUp();
          if (options_.failFast && runFailed) {
            caseRecord& skipped = records_.emplace_back();
            skipped.name = tc->name;
            skipped.skipped = true;
            continue;
          }
          // Named as running before its start line shows, so that a time limit
          // passing from here on blames this case.
          running_ = tc->name;
          runningSince_ = clock::now();
          if (options_.verbose) {
            startLine(out_, tc->name);
            out_.flush();
          }
        }
        caseRecord c = runCase(*tc);

        const std::lock_guard lock(mutex_);
        running_.reset();
        runFailed = runFailed || c.failed;
        if (c.failed) {
          resultLine(out_, "FAIL", c);
        } else if (options_.verbose) {
          resultLine(out_, "PASS", c);
        }
        out_.flush();
        const std::optional<std::string> error = c.error;
        records_.push_back(std::move(c));
        if (error) {
          // A case that did not return ends the run: no later case, no verdict.
          finished_ = true;
          fmt::print(err_, "{}: {} did not return normally: {}\n", options_.program,
                     records_.back().name, *error);
          err_.flush();
          writeReport(records_);
          return 2;
        }
      }
    }

    const std::lock_guard lock(mutex_);
    if (pastDeadline()) return timeUp();
    finished_ = true;
    if (records_.empty()) {
      fmt::print(err_, "{}: warning: no case matches the selection\n", options_.program);
    }
    const bool reportWritten = writeReport(records_);
    verdictLine(out_, runFailed);
    out_.flush();
    if (!reportWritten) return 2;
    return runFailed ? 1 : 0;
  }

 private:
  bool pastDeadline() const { return deadline_ && clock::now() >= *deadline_; }

  void watch(clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (wake_.wait_until(lock, deadline, [this] { return finished_; })) return;
    timeUp();
    std::_Exit(2);
  }

  // Ends the run past its time limit: says which case was running, then writes the
  // report of the cases that ended, the running one as an error. Lock held.
  int timeUp() {
    finished_ = true;
    out_.flush();
    const std::string where =
        running_ ? fmt::format("while {} was running", *running_) : "between cases";
    fmt::print(err_, "{}: the run exceeded its time limit of {} {}\n", options_.program,
               options_.timeoutText, where);
    err_.flush();
    std::vector<caseRecord> records = records_;
    if (running_) {
      caseRecord& c = records.emplace_back();
      c.name = *running_;
      c.failed = true;
      c.error = fmt::format("time limit of {} exceeded", options_.timeoutText);
      c.seconds = std::chrono::duration<double>(clock::now() - runningSince_).count();
    }
    writeReport(records);
    return 2;
  }

  // Writes the JUnit report, when one is asked for; false, with a complaint, when
  // it could not be written. Lock held.
  bool writeReport(std::span<const caseRecord> records) {
    if (options_.junitXml.empty()) return true;
    std::ostringstream xml;
    detail::writeJunit(xml, suite_.package, records,
                       std::chrono::duration<double>(clock::now() - start_).count());
    const auto failure = junit_.commit(xml.str());
    if (!failure) return true;
    fmt::print(err_, "{}: writing the JUnit report to {} failed: {}\n", options_.program,
               options_.junitXml, *failure);
    err_.flush();
    return false;
  }

  const suite& suite_;
  const options& options_;
  std::ostream& out_;
  std::ostream& err_;
  detail::reportFile junit_;
  clock::time_point start_;
  std::optional<clock::time_point> deadline_;

  std::mutex mutex_;  // guards everything below, and the streams and the report
  std::condition_variable wake_;
  bool finished_ = false;  // the outcome is decided: the watchdog stands down
  std::vector<caseRecord> records_;
  std::optional<std::string_view> running_;
  clock::time_point runningSince_;
  std::thread watchdog_;  // last: it starts once all the rest exists
};

}  // namespace

int run(const suite& s, std::span<const char* const> argv, std::ostream& out, std::ostream& err) {
  const std::optional<options> parsed = detail::parseOptions(argv, !s.version.empty(), err);
  if (!parsed) return 2;
  const options& o = *parsed;
  if (o.version) {
    fmt::print(out, "{} {}\n", o.program, s.version);
    return 0;
  }

  // With --list REGEX and -r REGEX, a case is listed when both match.
  std::vector<std::string> texts{o.run};
  if (o.list && !o.list->empty()) texts.push_back(*o.list);
  std::vector<std::regex> patterns;
  for (const std::string& text : texts) {
    try {
      patterns.emplace_back(text);
    } catch (const std::regex_error& e) {
      fmt::print(err, "{}: malformed pattern \"{}\": {}\n", o.program, text, e.what());
      return 1;
    }
  }
  std::vector<const testCase*> selected;
  for (const testCase& tc : s.tests) {
    bool matches = true;
    for (const std::regex& pattern : patterns) {
      matches = matches && std::regex_search(tc.name.begin(), tc.name.end(), pattern);
    }
    if (matches) selected.push_back(&tc);
  }

  if (o.list) {
    for (const testCase* tc : selected) out << tc->name << '\n';
    return 0;
  }
  session runSession(s, o, out, err);
  return runSession.run(selected);
}

}  // namespace check
