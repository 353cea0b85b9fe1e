// The check harness: named cases, their per-case handle and the runner that reports them.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check/argument.hpp"
#include "check/printf.hpp"

namespace check {

// The place in a case's source that reports a failure. GCC and clang both take
// __builtin_FILE() and __builtin_LINE() as default arguments and then give the
// caller's file and line; std::source_location is missing from the libraries
// that some of them pair with.
struct position {
  const char* file;
  int line;
};

// A printf-style format together with the place in the case that reports it.
struct formatAt {
  template <typename S>
  requires std::is_convertible_v<const S&, std::string_view> formatAt(
      const S& format,  // NOLINT(google-explicit-constructor): the call site's literal
      const char* file = __builtin_FILE(), int line = __builtin_LINE())
      : text(format), where{file, line} {}

  std::string_view text;
  position where;
};

// The first value of a plain report together with the place that reports it.
struct valueAt {
  template <typename T>
  valueAt(const T& first,  // NOLINT(google-explicit-constructor): the call site's value
          const char* file = __builtin_FILE(), int line = __builtin_LINE())
      : value(first), where{file, line} {}

  argument value;
  position where;
};

// One recorded failure message: its text and the line the report prints for it.
struct message {
  std::string text;
  std::string decorated;  // "\tfile:line: text\n", continuation lines after "\n\t\t"
};

// The per-case handle. A report marks the case failed and returns, so a case
// always runs to its end and shows every check that did not hold.
class handle {
 public:
  // Records the default text form of each value, one space between two values
  // and a newline at the end.
  template <typename... Rest>
  void fail(const valueAt& first, const Rest&... rest) {
    std::string text = first.value.defaultText();
    ((text += ' ', text += argument(rest).defaultText()), ...);
    text += '\n';
    record(std::move(text), first.where);
  }

  // Records `format` formatted printf style with `values`; no newline is added.
  template <typename... Values>
  void failf(const formatAt& format, const Values&... values) {
    const std::array<argument, sizeof...(Values)> args{argument(values)...};
    record(formatPrintf(format.text, args), format.where);
  }

  [[nodiscard]] bool failed() const { return failed_; }
  [[nodiscard]] const std::vector<message>& messages() const { return messages_; }

 private:
  void record(std::string text, const position& where);

  bool failed_ = false;
  std::vector<message> messages_;
};

// The decorated form of a message reported from `file` at `line`: a tab, the
// file's base name, the line, then the text with every further line behind two
// tabs. An empty file or a line 0 (a position not known) shows as "???:1".
std::string decorate(std::string_view text, std::string_view file, std::uint_least32_t line);

using caseFunc = void (*)(handle& t);

struct testCase {
  std::string_view name;
  caseFunc run;
};

// What the executable hands the runner: the name of the package under check, its
// cases in the order they run and the version --version shows (none: no --version).
struct suite {
  std::string_view package;
  std::span<const testCase> tests;
  std::string_view version = {};
};

// Parses the command line `argv` (program name first), runs the selected cases
// and writes the report to `out` and complaints to `err`. Returns the exit status:
// 0 all passed (or none ran), 1 a case failed or the pattern is malformed,
// 2 the command line is wrong or a case did not return normally. Past a
// --timeout limit the process ends at once with status 2. --version writes the
// program's name and the suite's version to `out` and returns 0.
int run(const suite& s, std::span<const char* const> argv, std::ostream& out, std::ostream& err);

}  // namespace check
