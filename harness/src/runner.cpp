// The runner: selects the cases, runs them one at a time and prints the report.
#include <fmt/format.h>
#include <fmt/ostream.h>

#include <cxxabi.h>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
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

// Cases run on the caller's thread; this one only waits for the run's limit and,
// past it, says which case was running and ends the process with status 2. The
// runner writes its report under the same lock, so the last lines are not torn.
class watchdog {
 public:
  watchdog(const options& o, std::ostream& out, std::ostream& err)
      : out_(out), err_(err), program_(o.program), limitText_(o.timeoutText) {
    if (o.timeout.count() > 0) {
      thread_ = std::thread([this, deadline = clock::now() + o.timeout] { watch(deadline); });
    }
  }
  watchdog(const watchdog&) = delete;
  watchdog& operator=(const watchdog&) = delete;
  ~watchdog() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  std::unique_lock<std::mutex> lockOutput() { return std::unique_lock(mutex_); }
  void running(std::string_view name) {
    const std::lock_guard lock(mutex_);
    current_ = name;
  }

 private:
  void watch(clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (wake_.wait_until(lock, deadline, [this] { return done_; })) return;
    out_.flush();
    fmt::print(err_, "{}: the run exceeded its time limit of {} while {} was running\n", program_,
               limitText_, current_.empty() ? std::string_view("no case") : current_);
    err_.flush();
    std::_Exit(2);
  }

  std::ostream& out_;
  std::ostream& err_;
  std::string program_;
  std::string limitText_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::string_view current_;
  std::thread thread_;
};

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

}  // namespace

int run(const suite& s, std::span<const char* const> argv, std::ostream& out, std::ostream& err) {
  const std::optional<options> parsed = detail::parseOptions(argv, !s.version.empty(), err);
  if (!parsed) return 2;
  const options& o = *parsed;
  if (o.version) {
    fmt::print(out, "{} {}\n", o.program, s.version);
    return 0;
  }

  const std::string& patternText = o.list && !o.list->empty() ? *o.list : o.run;
  std::regex pattern;
  try {
    pattern = std::regex(patternText);
  } catch (const std::regex_error& e) {
    fmt::print(err, "{}: malformed pattern \"{}\": {}\n", o.program, patternText, e.what());
    return 1;
  }
  std::vector<const testCase*> selected;
  for (const testCase& tc : s.tests) {
    if (std::regex_search(tc.name.begin(), tc.name.end(), pattern)) selected.push_back(&tc);
  }

  if (o.list) {
    for (const testCase* tc : selected) out << tc->name << '\n';
    return 0;
  }

  std::ofstream junit;
  if (!o.junitXml.empty()) {
    junit.open(o.junitXml, std::ios::out | std::ios::trunc);
    if (!junit) {
      fmt::print(err, "{}: cannot write the JUnit report to {}: {}\n", o.program, o.junitXml,
                 std::strerror(errno));
      return 2;
    }
  }
  const auto writeReport = [&](std::span<const caseRecord> records, double seconds) {
    if (!junit.is_open()) return true;
    detail::writeJunit(junit, s.package, records, seconds);
    junit.close();
    if (junit) return true;
    fmt::print(err, "{}: writing the JUnit report to {} failed\n", o.program, o.junitXml);
    return false;
  };

  watchdog guard(o, out, err);
  std::vector<caseRecord> records;
  bool runFailed = false;
  const clock::time_point start = clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(clock::now() - start).count(); };

  for (int round = 0; round < o.repeat; ++round) {
    for (const testCase* tc : selected) {
      if (o.failFast && runFailed) {
        caseRecord& skipped = records.emplace_back();
        skipped.name = tc->name;
        skipped.skipped = true;
        continue;
      }
      if (o.verbose) {
        const auto lock = guard.lockOutput();
        startLine(out, tc->name);
        out.flush();
      }
      guard.running(tc->name);
      caseRecord& c = records.emplace_back(runCase(*tc));
      runFailed = runFailed || c.failed;

      const auto lock = guard.lockOutput();
      if (c.failed) {
        resultLine(out, "FAIL", c);
      } else if (o.verbose) {
        resultLine(out, "PASS", c);
      }
      out.flush();
      if (c.error) {
        // A case that did not return ends the run: no later case, no verdict.
        fmt::print(err, "{}: {} did not return normally: {}\n", o.program, c.name, *c.error);
        err.flush();
        writeReport(records, elapsed());
        return 2;
      }
    }
  }

  const auto lock = guard.lockOutput();
  if (records.empty()) fmt::print(err, "{}: warning: no case matches the selection\n", o.program);
  const bool reportWritten = writeReport(records, elapsed());
  verdictLine(out, runFailed);
  out.flush();
  if (!reportWritten) return 2;
  return runFailed ? 1 : 0;
}

}  // namespace check
