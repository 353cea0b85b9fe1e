// Pieces of the runner shared between its source files.
#pragma once

#include <chrono>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check/check.hpp"

namespace check::detail {

// The harness's command-line options, each bound directly to its flag.
struct options {
  std::string run;                      // -r, --run: a regex matching some part of a case name
  bool verbose = false;                 // -v, --verbose: start and pass lines too
  std::optional<std::string> list;      // --list [REGEX]: print names, run nothing
  int repeat = 1;                       // --repeat N: run the selection N times
  bool failFast = false;                // --fail-fast: start no case after a failed one
  std::chrono::nanoseconds timeout{0};  // --timeout: limit of the whole run, 0 for none
  std::string timeoutText;              // the limit as given, for the message
  std::string junitXml;                 // --junit-xml FILE: also write a JUnit report
  bool version = false;                 // --version: print the version, run nothing
  std::string program = "check";        // base name of argv[0], for complaints
};

// Parses argv (program name first); --version is offered when `withVersion`. On a
// bad command line or a request for usage it writes the complaint and usage to
// `err` and returns nothing.
std::optional<options> parseOptions(std::span<const char* const> argv, bool withVersion,
                                    std::ostream& err);

// A count of runs: a whole number from 1 on, in decimal digits only.
std::optional<int> parseRepeat(std::string_view text);

// "90", "90s", "1.5m", "250ms", "2h"; a bare number is seconds.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text);

// What the report keeps of one case that ran, or that --fail-fast kept from starting.
struct caseRecord {
  std::string_view name;
  bool failed = false;
  bool skipped = false;
  std::optional<std::string> error;  // set when the case did not return normally
  std::vector<message> messages;
  double seconds = 0;
};

// Writes the JUnit XML report of the run.
void writeJunit(std::ostream& out, std::string_view package, std::span<const caseRecord> cases,
                double seconds);

// A report file that is written whole or not at all: the text goes to a temporary
// file beside the target, which then takes the target's name. Each failure comes
// back as its reason.
class reportFile {
 public:
  reportFile() = default;
  reportFile(const reportFile&) = delete;
  reportFile& operator=(const reportFile&) = delete;
  ~reportFile();  // removes a temporary file that was never committed

  // Creates the temporary file; refuses a target that is a folder.
  std::optional<std::string> open(const std::string& target);
  // Writes `text` to the temporary file and renames it to the target.
  std::optional<std::string> commit(std::string_view text);

 private:
  std::string target_;
  std::string temporary_;
  int fd_ = -1;
};

// Drops what XML 1.0 cannot hold (control characters, malformed UTF-8) and escapes
// the rest for use in text and in attribute values.
std::string xmlEscape(std::string_view text);

}  // namespace check::detail
