// End-to-end tests: the built quarvel-check run as a process.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::outcome;
using e2e::slurp;

// Runs quarvel-check with `args` (already quoted for the shell).
outcome selfCheck(const std::string& args) {
  return e2e::runProgram(QUARVEL_CHECK_PATH, args, "quarvel-e2e-");
}

// Both streams are compared whole, so one extra line on stdout or any warning on stderr fails the
// test.
TEST(SelfCheck, PassesWithExactlyPass) {
  const outcome r = selfCheck("");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "PASS\n");
  EXPECT_EQ(r.err, "");
}

TEST(SelfCheck, VerboseShowsEveryCaseInOrder) {
  const outcome r = selfCheck("-v");
  EXPECT_EQ(r.status, 0);
  // A case on a loaded machine may take longer than 5 ms; the shape is what counts.
  static const std::regex elapsed(R"(\([0-9]+\.[0-9]{2}s\))");
  // Times in the expected text are written as 0.00s, and the output's own times are rewritten to
  // that before the comparison. A line ending in (1.37s) therefore still matches, while names,
  // order and line breaks must be exact.
  std::string expected;
  for (const char* name : QUARVEL_CASE_NAMES) {
    expected += std::string("=== RUN   ") + name + "\n--- PASS: " + name + " (0.00s)\n";
  }
  expected += "PASS\n";
  EXPECT_EQ(std::regex_replace(r.out, elapsed, "(0.00s)"), expected);
}

TEST(SelfCheck, ListsTheCasesInOrder) {
  const outcome r = selfCheck("--list");
  EXPECT_EQ(r.status, 0);
  std::string expected;
  for (const char* name : QUARVEL_CASE_NAMES) expected += std::string(name) + "\n";
  EXPECT_EQ(r.out, expected);
}

TEST(SelfCheck, VersionIsTheProjectsVersion) {
  const outcome r = selfCheck("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "quarvel-check " QUARVEL_PROJECT_VERSION "\n");
  EXPECT_EQ(r.err, "");
}

TEST(SelfCheck, ExitStatusesOfBadCommandLines) {
  // The quotes are for the shell, which would otherwise take the lone parenthesis as its own
  // syntax. A bad pattern gives status 1, an unknown option below gives 2.
  const outcome malformed = selfCheck("-r '('");
  EXPECT_EQ(malformed.status, 1);
  EXPECT_EQ(malformed.out, "");
  EXPECT_NE(malformed.err.find("malformed pattern"), std::string::npos);

  const outcome unknown = selfCheck("--no-such-option");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_NE(unknown.err.find("Usage:"), std::string::npos);

  // A pattern that selects nothing is no failure: stdout still says PASS, and only stderr carries
  // the warning.
  const outcome none = selfCheck("-r NoSuchCase");
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "PASS\n");
  EXPECT_NE(none.err.find("warning"), std::string::npos);
}

TEST(SelfCheck, WritesAJunitReportThatParses) {
  const fs::path report = fs::path(testing::TempDir()) / "quarvel-e2e-junit.xml";
  const outcome r = selfCheck("--junit-xml '" + report.string() + "'");
  EXPECT_EQ(r.status, 0);
  xmlDocPtr doc = xmlReadFile(report.c_str(), nullptr, XML_PARSE_NONET);
  // An ASSERT, not an EXPECT, because the next line dereferences the document.
  ASSERT_NE(doc, nullptr) << slurp(report);
  // In an indented report the root's first child is a whitespace text node, so the loop steps to
  // the first element.
  xmlNodePtr suite = xmlDocGetRootElement(doc)->children;
  while (suite != nullptr && suite->type != XML_ELEMENT_NODE) suite = suite->next;
  ASSERT_NE(suite, nullptr);
  // xmlGetProp returns a copy that the caller owns, hence the xmlFree apart from xmlFreeDoc.
  xmlChar* tests = xmlGetProp(suite, reinterpret_cast<const xmlChar*>("tests"));
  EXPECT_EQ(std::stoul(reinterpret_cast<const char*>(tests)), std::size(QUARVEL_CASE_NAMES));
  xmlFree(tests);
  xmlFreeDoc(doc);
  fs::remove(report);
}

}  // namespace
