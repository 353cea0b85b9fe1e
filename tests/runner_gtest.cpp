// Unit tests of the runner, driven in-process on small fixture case lists.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "check/check.hpp"

namespace {

// The fixtures below are not googletest cases: they are plain functions listed in the arrays
// further down and handed to check::run. One that returns without recording a failure passes, as
// this one does.
void TestAlpha(check::handle&) {}
// Recording a failure does not end the case: both messages are expected in the output, in the
// order they were made. The second also exercises the formatting, so "%d" with 2 must arrive as
// "second message 2".
void TestBeta(check::handle& t) {
  t.fail("first message");
  t.failf("second message %d", 2);
}
// The golden text wants the second line of a message indented by two tabs, where the first line
// and its position have one.
void TestGamma(check::handle& t) { t.fail("line one\nline two"); }
void TestDelta(check::handle&) {}

void TestBefore(check::handle&) {}
// The failure recorded before the throw must still be printed, although the exception then ends
// the whole run with status 2.
void TestThrows(check::handle& t) {
  t.fail("recorded before");
  throw std::runtime_error("boom");
}
// Placed after the throwing case as a tripwire: had it run, the verbose golden text, which stops
// at TestThrows, would no longer match.
void TestAfter(check::handle& t) { t.fail("must not run"); }

// Twenty seconds is far beyond the 100ms limits it is run under, so the limit, not the end of the
// case, decides the outcome.
void TestSlow(check::handle&) { std::this_thread::sleep_for(std::chrono::seconds(20)); }

// Mixes characters that XML must escape, control characters it cannot hold (\x01 and \x07), a byte
// that is not valid UTF-8 (\xff) and a valid two-byte character (\xc3\xa9). The second message
// shows whether a case with several failures is still reported as one.
void TestNasty(check::handle& t) {
  t.failf("<tag> & \"quoted\" 'single' \x01 bell\x07 bad\xff utf8 caf\xc3\xa9");
  t.failf("second");
}

// These arrays have static storage because the report rows and the calls to check::run hold only
// spans of them.
constexpr check::testCase passing[] = {{"TestAlpha", TestAlpha}, {"TestDelta", TestDelta}};
constexpr check::testCase mixed[] = {
    {"TestAlpha", TestAlpha},
    {"TestBeta", TestBeta},
    {"TestGamma", TestGamma},
    {"TestDelta", TestDelta},
};
constexpr check::testCase throwing[] = {
    {"TestBefore", TestBefore}, {"TestThrows", TestThrows}, {"TestAfter", TestAfter}};
// The quick case comes first so that a time limit strikes in the second one, and the message must
// name the case that is running rather than the first in the list.
constexpr check::testCase slow[] = {{"TestAlpha", TestAlpha}, {"TestSlow", TestSlow}};
// The angle brackets in the name force escaping in an attribute as well as in the message.
constexpr check::testCase nasty[] = {{"TestAlpha", TestAlpha}, {"Test<Nasty>", TestNasty}};

// What one run gave back: out has been through normalise, while err is kept exactly as written.
struct result {
  int status;
  std::string out;
  std::string err;
};

// Line numbers and times vary with the source and the machine; the golden texts
// show them as N and 0.00 once their shape is checked.
std::string normalise(const std::string& text) {
  // Both patterns are static so that they are compiled once and not for every row.
  static const std::regex position(R"(runner_gtest\.cpp:[0-9]+: )");
  // Exactly two decimals are required: "(12.34s)" becomes "(0.00s)", but "(0.1s)" is left alone
  // and then fails the comparison with the golden text.
  static const std::regex elapsed(R"(\([0-9]+\.[0-9]{2}s\))");
  return std::regex_replace(std::regex_replace(text, position, "runner_gtest.cpp:N: "), elapsed,
                            "(0.00s)");
}

// Takes args by value because it puts the program name in front; callers therefore pass only the
// options. Tests that call check::run directly must supply that first element themselves.
result run(std::span<const check::testCase> tests, std::vector<const char*> args) {
  args.insert(args.begin(), "quarvel-check");
  std::ostringstream out;
  std::ostringstream err;
  const int status = check::run({.package = "quarvel", .tests = tests}, args, out, err);
  return {status, normalise(out.str()), err.str()};
}

// One command line and what it must produce. Standard output is compared whole, standard error
// only by the part in errHas.
struct reportRow {
  const char* what;
  std::span<const check::testCase> tests;
  std::vector<const char*> args;
  int status;
  const char* out;
  const char* errHas;  // a part of standard error, or "" for none at all
  bool usage = false;  // standard error also shows the usage
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// reportRow. Without it a failing row would be shown as raw bytes.
void PrintTo(const reportRow& row, std::ostream* os) { *os << row.what; }

// Positions are spelt runtime_gtest here and rewritten to runner_gtest before the comparison. In
// these rows status 1 stands for a failed case or a malformed pattern, and 2 for help, a bad
// command line, a throwing case or a report that cannot be written. A pattern may match anywhere
// in a name: "ta$|mm" takes TestBeta and TestDelta by their ending and TestGamma by its middle,
// but not TestAlpha. With --list, both patterns apply: "^TestG|^TestD" allows two cases and "mm"
// leaves TestGamma.
const reportRow reports[] = {
    {"all pass", passing, {}, 0, "PASS\n", ""},
    {"failures with their messages",
     mixed,
     {},
     1,
     "--- FAIL: TestBeta (0.00s)\n"
     "\truntime_gtest.cpp:N: first message\n"
     "\truntime_gtest.cpp:N: second message 2\n"
     "--- FAIL: TestGamma (0.00s)\n"
     "\truntime_gtest.cpp:N: line one\n"
     "\t\tline two\n"
     "FAIL\n",
     ""},
    {"verbose",
     mixed,
     {"-v"},
     1,
     "=== RUN   TestAlpha\n"
     "--- PASS: TestAlpha (0.00s)\n"
     "=== RUN   TestBeta\n"
     "--- FAIL: TestBeta (0.00s)\n"
     "\truntime_gtest.cpp:N: first message\n"
     "\truntime_gtest.cpp:N: second message 2\n"
     "=== RUN   TestGamma\n"
     "--- FAIL: TestGamma (0.00s)\n"
     "\truntime_gtest.cpp:N: line one\n"
     "\t\tline two\n"
     "=== RUN   TestDelta\n"
     "--- PASS: TestDelta (0.00s)\n"
     "FAIL\n",
     ""},
    {"selection matches any part of a name",
     mixed,
     {"--verbose", "--run", "ta$|mm"},
     1,
     "=== RUN   TestBeta\n"
     "--- FAIL: TestBeta (0.00s)\n"
     "\truntime_gtest.cpp:N: first message\n"
     "\truntime_gtest.cpp:N: second message 2\n"
     "=== RUN   TestGamma\n"
     "--- FAIL: TestGamma (0.00s)\n"
     "\truntime_gtest.cpp:N: line one\n"
     "\t\tline two\n"
     "=== RUN   TestDelta\n"
     "--- PASS: TestDelta (0.00s)\n"
     "FAIL\n",
     ""},
    {"selection of passing cases", mixed, {"-r", "Alpha|Delta"}, 0, "PASS\n", ""},
    {"no match warns", mixed, {"-r", "Nothing"}, 0, "PASS\n", "no case matches"},
    {"malformed pattern", mixed, {"-r", "(unclosed"}, 1, "", "malformed pattern"},
    {"list", mixed, {"--list"}, 0, "TestAlpha\nTestBeta\nTestGamma\nTestDelta\n", ""},
    {"list with a pattern", mixed, {"--list", "^TestG"}, 0, "TestGamma\n", ""},
    {"list before another option",
     mixed,
     {"--list", "-v"},
     0,
     "TestAlpha\nTestBeta\nTestGamma\nTestDelta\n",
     ""},
    {"list with a malformed pattern", mixed, {"--list", "["}, 1, "", "malformed pattern"},
    {"list and run patterns must both match",
     mixed,
     {"--list", "^TestG|^TestD", "-r", "mm"},
     0,
     "TestGamma\n",
     ""},
    {"run pattern before list pattern",
     mixed,
     {"-r", "Alpha|Beta", "--list", "B"},
     0,
     "TestBeta\n",
     ""},
    {"list without a pattern keeps the run pattern",
     mixed,
     {"--list", "-r", "Gamma"},
     0,
     "TestGamma\n",
     ""},
    {"list with a malformed run pattern",
     mixed,
     {"--list", "T", "-r", "("},
     1,
     "",
     "malformed pattern \"(\""},
    {"repeat",
     passing,
     {"-v", "--repeat", "2"},
     0,
     "=== RUN   TestAlpha\n--- PASS: TestAlpha (0.00s)\n"
     "=== RUN   TestDelta\n--- PASS: TestDelta (0.00s)\n"
     "=== RUN   TestAlpha\n--- PASS: TestAlpha (0.00s)\n"
     "=== RUN   TestDelta\n--- PASS: TestDelta (0.00s)\n"
     "PASS\n",
     ""},
    {"repeat with fail-fast stops at the first failure",
     mixed,
     {"-v", "--repeat=3", "--fail-fast"},
     1,
     "=== RUN   TestAlpha\n"
     "--- PASS: TestAlpha (0.00s)\n"
     "=== RUN   TestBeta\n"
     "--- FAIL: TestBeta (0.00s)\n"
     "\truntime_gtest.cpp:N: first message\n"
     "\truntime_gtest.cpp:N: second message 2\n"
     "FAIL\n",
     ""},
    {"a time limit the run keeps", passing, {"--timeout", "1m"}, 0, "PASS\n", ""},
    {"a case that throws ends the run",
     throwing,
     {"-v"},
     2,
     "=== RUN   TestBefore\n"
     "--- PASS: TestBefore (0.00s)\n"
     "=== RUN   TestThrows\n"
     "--- FAIL: TestThrows (0.00s)\n"
     "\truntime_gtest.cpp:N: recorded before\n",
     "TestThrows did not return normally: std::runtime_error: boom"},
    {"help", mixed, {"--help"}, 2, "", "--fail-fast", true},
    {"help says how list and run patterns combine",
     mixed,
     {"--help"},
     2,
     "",
     "and -r's REGEX too",
     true},
    {"short help", mixed, {"-h"}, 2, "", "--junit-xml", true},
    {"unknown option", mixed, {"--bogus"}, 2, "", "--bogus", true},
    {"no version to show", mixed, {"--version"}, 2, "", "--version", true},
    {"stray argument", mixed, {"TestAlpha"}, 2, "", "TestAlpha", true},
    {"missing value", mixed, {"--run"}, 2, "", "--run", true},
    {"repeat of zero",
     mixed,
     {"--repeat", "0"},
     2,
     "",
     "--repeat: N must be a whole number of at least 1, got 0\n",
     true},
    {"repeat below zero",
     mixed,
     {"--repeat", "-1"},
     2,
     "",
     "--repeat: N must be a whole number of at least 1, got -1\n",
     true},
    {"repeat below zero after an equals sign",
     mixed,
     {"--repeat=-1"},
     2,
     "",
     "--repeat: N must be a whole number of at least 1, got -1\n",
     true},
    {"repeat not a number",
     mixed,
     {"--repeat", "abc"},
     2,
     "",
     "--repeat: N must be a whole number of at least 1, got abc\n",
     true},
    {"repeat not whole",
     mixed,
     {"--repeat", "1.5"},
     2,
     "",
     "--repeat: N must be a whole number of at least 1, got 1.5\n",
     true},
    {"repeat too large",
     mixed,
     {"--repeat", "99999999999"},
     2,
     "",
     "--repeat: N must be at most 2147483647, got 99999999999\n",
     true},
    {"timeout not a duration", mixed, {"--timeout", "5 minutes"}, 2, "", "not a duration", true},
    {"junit file that cannot be written",
     passing,
     {"--junit-xml", "/nonexistent/dir/r.xml"},
     2,
     "",
     "cannot write the JUnit report"},
};

class Report : public testing::TestWithParam<reportRow> {};

// Runs once for each row of reports. The usage check works in both directions: a row with usage
// left false fails if the usage text appears, as for a report file that cannot be written, which
// gives status 2 without it.
TEST_P(Report, MatchesGolden) {
  const reportRow& row = GetParam();
  const result r = run(row.tests, row.args);
  // The fixture's positions are in this file; the golden text names it once.
  EXPECT_EQ(r.out, std::regex_replace(row.out, std::regex("runtime_gtest"), "runner_gtest"));
  EXPECT_EQ(r.status, row.status);
  // The empty string needs its own branch: find("") succeeds on any text, so the search below
  // would accept unexpected output.
  if (*row.errHas == '\0') {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_NE(r.err.find(row.errHas), std::string::npos) << r.err;
  }
  // Complaints about the command line come with the usage.
  EXPECT_EQ(r.err.find("Usage:") != std::string::npos, row.usage) << r.err;
}

// The last argument turns each description into a test name. googletest needs these names to be
// non-empty and unique, so two descriptions must differ in more than spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Runner, Report, testing::ValuesIn(reports),
                         [](const testing::TestParamInfo<reportRow>& param) {
                           std::string name;
                           for (const char c : std::string_view(param.param.what)) {
                             // Spaces and hyphens are not allowed in test names and are dropped:
                             // "all pass" becomes "allpass". The cast matters because isalnum is
                             // undefined for negative values other than EOF.
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

TEST(Runner, UsageNamesTheProgram) {
  const result r = run(mixed, {"-h"});
  // Searches for the full program name, which the package name "quarvel" alone would not satisfy.
  EXPECT_NE(r.err.find("quarvel-check"), std::string::npos);
  EXPECT_EQ(r.out, "");
}

TEST(Runner, VersionGoesToStandardOutputAndRunsNothing) {
  // The first list spells out its type so that the element type can be deduced; the second is then
  // converted to it. The second also selects TestBeta, which would fail with status 1 if --version
  // did not take precedence.
  for (const auto& args : {std::vector<const char*>{"quarvel-check", "--version"},
                           {"quarvel-check", "-r", "Beta", "--version"}}) {
    std::ostringstream out;
    std::ostringstream err;
    // Calls check::run directly because the helper sets no version, and without one --version is
    // treated as a command-line error with status 2.
    const int status =
        check::run({.package = "quarvel", .tests = mixed, .version = "1.2.3"}, args, out, err);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.str(), "quarvel-check 1.2.3\n");
    EXPECT_EQ(err.str(), "");
  }
}

// Works on the raw output, since the run helper would already have replaced the time with 0.00.
TEST(Runner, ElapsedTimeHasTwoDecimals) {
  std::ostringstream out;
  std::ostringstream err;
  const char* args[] = {"quarvel-check", "-v"};
  check::run({.package = "quarvel", .tests = passing}, args, out, err);
  EXPECT_TRUE(
      std::regex_search(out.str(), std::regex(R"(--- PASS: TestAlpha \([0-9]+\.[0-9]{2}s\)\n)")))
      << out.str();
}

// Only standard output is searched. The usage does contain "quarvel", as part of the program name,
// but it goes to standard error.
TEST(Runner, PackageNameIsNeverPrinted) {
  for (const auto& args : {std::vector<const char*>{}, {"-v"}, {"--list"}, {"-h"}}) {
    const result r = run(mixed, args);
    EXPECT_EQ(r.out.find("quarvel"), std::string::npos);
  }
}

TEST(RunnerDeathTest, TimeoutNamesTheRunningCaseAndExitsWithTwo) {
  // The threadsafe style starts the test binary afresh for the child instead of carrying on from a
  // bare fork. googletest restores its flags after each test, so every death test here sets it
  // again.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* args[] = {"quarvel-check", "--timeout", "100ms"};
  std::ostringstream out;
  // The run has to end the process itself; if check::run returned, EXPECT_EXIT would fail.
  // Standard error must be the real std::cerr, because googletest matches the message against what
  // the child process writes there.
  EXPECT_EXIT(check::run({.package = "quarvel", .tests = slow}, args, out, std::cerr),
              testing::ExitedWithCode(2),
              "exceeded its time limit of 100ms while TestSlow was running");
}

// A stream that stalls once, at the first flush after a pass line: the time limit
// then passes while no case is running.
class stallingBuffer : public std::stringbuf {
 protected:
  // The stream calls sync when it is flushed. A string buffer has nothing to write out, so the
  // override adds only the delay and returns 0 for success; -1 would put the stream in a bad
  // state.
  int sync() override {
    // str() holds everything written so far, so after the first pass line this search succeeds at
    // each later flush too. The flag keeps the delay to one.
    if (!stalled_ && str().find("--- PASS") != std::string::npos) {
      stalled_ = true;
      // Five times the 100ms limit that the test sets, so the limit runs out during this sleep.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return 0;
  }

 private:
  bool stalled_ = false;
};

TEST(RunnerDeathTest, TimeoutBetweenCasesNamesNoCase) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // -v is essential: without it no "--- PASS" line is printed and the buffer never stalls.
  const char* args[] = {"quarvel-check", "-v", "--timeout", "100ms"};
  // If the limit did not end the run, std::exit would pass on the status of the passing cases, 0,
  // and the check for 2 would fail.
  EXPECT_EXIT(
      {
        stallingBuffer buffer;
        std::ostream out(&buffer);
        std::exit(check::run({.package = "quarvel", .tests = passing}, args, out, std::cerr));
      },
      testing::ExitedWithCode(2), "exceeded its time limit of 100ms between cases\n");
}

// Reads one attribute of an element as a string.
std::string attribute(xmlNodePtr node, const char* name) {
  // xmlGetProp returns a copy that the caller must free, or null when the attribute is absent.
  // Null becomes "", so an absent attribute and an empty one look alike to the tests.
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

// Returns direct children only, in document order, and skips the text nodes that whitespace
// between elements produces. The nodes still belong to the document, so they must not be used
// after xmlFreeDoc.
std::vector<xmlNodePtr> children(xmlNodePtr node, std::string_view name) {
  std::vector<xmlNodePtr> found;
  for (xmlNodePtr c = node->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(c->name)) {
      found.push_back(c);
    }
  }
  return found;
}

TEST(Junit, ReportParsesAndCountsEveryCase) {
  const std::filesystem::path file =
      std::filesystem::path(testing::TempDir()) / "quarvel-junit-gtest.xml";
  // Kept in a named string because args holds only the pointer from c_str(), which must stay valid
  // through the run.
  const std::string path = file.string();
  const result r = run(nasty, {"--junit-xml", path.c_str()});
  EXPECT_EQ(r.status, 1);

  // Parsing is a check in itself: without the recovery option, a report that is not well-formed
  // yields null. XML_PARSE_NONET keeps the parser off the network.
  xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr) << "the report does not parse";
  xmlNodePtr root = xmlDocGetRootElement(doc);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "testsuites");
  const auto suites = children(root, "testsuite");
  ASSERT_EQ(suites.size(), 1U);
  EXPECT_EQ(attribute(suites[0], "name"), "quarvel");
  EXPECT_EQ(attribute(suites[0], "tests"), "2");
  // Counts failed cases, not messages: TestNasty records two messages and still adds one.
  EXPECT_EQ(attribute(suites[0], "failures"), "1");
  EXPECT_EQ(attribute(suites[0], "errors"), "0");
  EXPECT_EQ(attribute(suites[0], "skipped"), "0");
  // The report gives times with three decimals and no unit, unlike the two decimals and "s" of the
  // console output.
  EXPECT_TRUE(std::regex_match(attribute(suites[0], "time"), std::regex(R"([0-9]+\.[0-9]{3})")));

  const auto cases = children(suites[0], "testcase");
  ASSERT_EQ(cases.size(), 2U);
  EXPECT_EQ(attribute(cases[0], "name"), "TestAlpha");
  EXPECT_TRUE(children(cases[0], "failure").empty());
  EXPECT_EQ(attribute(cases[1], "name"), "Test<Nasty>");
  EXPECT_EQ(attribute(cases[1], "classname"), "quarvel");
  // Both messages share one failure element: its message attribute carries the first, and its body
  // holds the second as well, with positions.
  const auto failures = children(cases[1], "failure");
  ASSERT_EQ(failures.size(), 1U);
  // Characters XML cannot hold are dropped; the rest arrives as written.
  EXPECT_EQ(attribute(failures[0], "message"),
            "<tag> & \"quoted\" 'single'  bell bad utf8 caf\xc3\xa9");
  // This is an allocated copy too, so it is freed once the text is in a std::string.
  xmlChar* body = xmlNodeGetContent(failures[0]);
  const std::string text = reinterpret_cast<const char*>(body);
  xmlFree(body);
  EXPECT_NE(text.find("runner_gtest.cpp:"), std::string::npos);
  // The colon and space come from the position in front of the message, and the newline shows that
  // the message ends its line.
  EXPECT_NE(text.find(": second\n"), std::string::npos);
  xmlFreeDoc(doc);
  std::filesystem::remove(file);
}

TEST(Junit, ThrowingCaseIsAnErrorAndSkippedCasesAreCounted) {
  const std::filesystem::path file =
      std::filesystem::path(testing::TempDir()) / "quarvel-junit-error.xml";
  const std::string path = file.string();
  // The exception ends the run, so the report counts two of the three cases: TestBefore and
  // TestThrows, the latter as an error. TestAfter is not among them.
  EXPECT_EQ(run(throwing, {"--junit-xml", path.c_str()}).status, 2);
  xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr);
  // at() throws when the element is missing, which fails the test instead of reading past the end
  // of the vector.
  xmlNodePtr suite = children(xmlDocGetRootElement(doc), "testsuite").at(0);
  EXPECT_EQ(attribute(suite, "tests"), "2");
  EXPECT_EQ(attribute(suite, "errors"), "1");
  const auto errors = children(children(suite, "testcase").at(1), "error");
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_EQ(attribute(errors[0], "message"), "std::runtime_error: boom");
  xmlFreeDoc(doc);

  // Unlike an exception, --fail-fast leaves the cases that did not run in the count: TestAlpha
  // passes, TestBeta fails, and TestGamma and TestDelta are skipped, which makes four. The report
  // goes to the same path and replaces the first one.
  EXPECT_EQ(run(mixed, {"--fail-fast", "--junit-xml", path.c_str()}).status, 1);
  doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr);
  suite = children(xmlDocGetRootElement(doc), "testsuite").at(0);
  EXPECT_EQ(attribute(suite, "tests"), "4");
  EXPECT_EQ(attribute(suite, "failures"), "1");
  EXPECT_EQ(attribute(suite, "skipped"), "2");
  xmlFreeDoc(doc);
  std::filesystem::remove(file);
}

namespace fs = std::filesystem;

// A fresh, empty folder of the test's own.
fs::path freshFolder(const std::string& name) {
  // The name is fixed, so files from an earlier run may still be there; they would upset the tests
  // that compare the folder's whole contents. remove_all accepts a folder that does not exist.
  fs::path dir = fs::path(testing::TempDir()) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Directory order is unspecified, so comparing the result with a fixed list is reliable only for
// folders of at most one entry, as in the tests here.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

TEST(JunitDeathTest, TimeoutWritesTheWholeReportFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe child runs this test again from its start, so it empties and recreates the same
  // folder before it writes the report. The fixed name lets the parent find that report
  // afterwards; anything the parent put there earlier would be lost.
  const fs::path dir = freshFolder("quarvel-junit-timeout");
  const std::string path = (dir / "report.xml").string();
  const char* args[] = {"quarvel-check", "--timeout", "100ms", "--junit-xml", path.c_str()};
  std::ostringstream out;
  EXPECT_EXIT(check::run({.package = "quarvel", .tests = slow}, args, out, std::cerr),
              testing::ExitedWithCode(2), "while TestSlow was running");

  xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr) << "the report does not parse";
  xmlNodePtr suite = children(xmlDocGetRootElement(doc), "testsuite").at(0);
  EXPECT_EQ(attribute(suite, "tests"), "2");
  EXPECT_EQ(attribute(suite, "failures"), "0");
  // A case cut off by the time limit counts as an error, not a failure, and TestAlpha, which had
  // finished, keeps its clean result.
  EXPECT_EQ(attribute(suite, "errors"), "1");
  const auto cases = children(suite, "testcase");
  ASSERT_EQ(cases.size(), 2U);
  EXPECT_EQ(attribute(cases[0], "name"), "TestAlpha");
  EXPECT_TRUE(children(cases[0], "error").empty());
  EXPECT_EQ(attribute(cases[1], "name"), "TestSlow");
  const auto errors = children(cases[1], "error");
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_EQ(attribute(errors[0], "message"), "time limit of 100ms exceeded");
  xmlFreeDoc(doc);
  // The report must be the only entry, which shows that ending the process early left no temporary
  // file behind.
  EXPECT_EQ(entries(dir), std::vector<std::string>{"report.xml"});
  fs::remove_all(dir);
}

// The report takes the target's place in one step: while the cases run, an older
// report there is still whole, and nothing is left beside it afterwards.
std::string reportInUse;

// A case is a plain function pointer and cannot capture anything, so the path reaches it through
// reportInUse. A missing file reads as empty text and fails the comparison just as changed
// contents do.
void TestSeesTheOldReport(check::handle& t) {
  std::ifstream in(reportInUse);
  std::stringstream text;
  text << in.rdbuf();
  if (text.str() != "old report\n") t.failf("the report changed while cases ran: %s", text.str());
}

constexpr check::testCase peeking[] = {{"TestSeesTheOldReport", TestSeesTheOldReport}};

TEST(Junit, ReplacesAnOlderReportInOneStep) {
  const fs::path dir = freshFolder("quarvel-junit-replace");
  reportInUse = (dir / "report.xml").string();
  // The temporary stream is closed at the end of this statement, so the old text is on disk before
  // the run starts.
  std::ofstream(reportInUse) << "old report\n";
  const result r = run(peeking, {"--junit-xml", reportInUse.c_str()});
  // This status carries the check made inside the case: had the old report been touched early, the
  // case would have failed and the status would be 1.
  EXPECT_EQ(r.status, 0) << r.out;

  xmlDocPtr doc = xmlReadFile(reportInUse.c_str(), nullptr, XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr) << "the report does not parse";
  xmlNodePtr suite = children(xmlDocGetRootElement(doc), "testsuite").at(0);
  EXPECT_EQ(attribute(suite, "tests"), "1");
  EXPECT_EQ(attribute(suite, "failures"), "0");
  xmlFreeDoc(doc);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"report.xml"});
  fs::remove_all(dir);
}

TEST(Junit, AFolderAsTheTargetIsRefusedBeforeAnyCaseRuns) {
  const fs::path dir = freshFolder("quarvel-junit-folder");
  const std::string path = dir.string();
  // Uses the mixed list because its failures would show on standard output, so the empty output
  // expected below means that no case was reported.
  const result r = run(mixed, {"--junit-xml", path.c_str()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("cannot write the JUnit report to " + path + ": Is a directory"),
            std::string::npos)
      << r.err;
  // Nothing may be left inside the folder either, such as a temporary file made before the target
  // was refused.
  EXPECT_TRUE(entries(dir).empty());
  fs::remove_all(dir);
}

}  // namespace
