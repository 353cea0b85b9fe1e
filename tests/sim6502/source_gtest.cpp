// quarvel-run with ld65's debug file on programs built with cl65 -g: source lines
// in the trace and the summary, a debug file of another build refused, coverage
// read by lcov and genhtml, and the callgrind profile read by callgrind_annotate,
// against counts known from the programs' sources.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <string_view>

#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::outcome;

constexpr std::string_view prefix = "quarvel-source-";

outcome run(const std::string& args) { return e2e::runProgram(QUARVEL_RUN_PATH, args, prefix); }

// A path as one word for the shell (no test path holds a quote).
std::string word(const fs::path& p) {
  std::string w(1, '\'');
  w.append(p.string());
  w.push_back('\'');
  return w;
}

// A shell command's status and what it wrote to both streams.
outcome shell(const std::string& command) {
  const fs::path out = e2e::scratch(prefix, ".tool");
  const int raw = std::system((command + " >'" + out.string() + "' 2>&1").c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, e2e::slurp(out), ""};
}

// The records of one source file in a tracefile: "DA:15" -> "10", "BRDA:16,0,1"
// -> "3", "FNDA:fib" -> "41".
std::map<std::string, std::string> recordsOf(const std::string& tracefile,
                                             std::string_view source) {
  std::map<std::string, std::string> records;
  std::ifstream in(tracefile);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("SF:")) inside = line.ends_with(source);
    if (!inside || line == "end_of_record") continue;
    const std::size_t colon = line.find(':');
    const std::size_t last = line.rfind(',');
    if (colon == std::string::npos) continue;
    if (line.starts_with("FNDA:") && last != std::string::npos) {
      records["FNDA:" + line.substr(last + 1)] = line.substr(colon + 1, last - colon - 1);
    } else if (last == std::string::npos || last < colon) {
      records[line.substr(0, colon)] = line.substr(colon + 1);
    } else {
      records[line.substr(0, last)] = line.substr(last + 1);
    }
  }
  return records;
}

const std::string countedC = QUARVEL_SIM6502_COUNTED_C;
const std::string countedS = QUARVEL_SIM6502_COUNTED_S;

TEST(DebugInfo, TraceAndSummaryNameTheSourceLines) {
  const outcome traced = run("--debug-info --trace " + word(countedS));
  EXPECT_EQ(traced.status, 0) << traced.err;
  // The loop's INC, by its label and its line, ten times.
  const std::regex loopLine(R"(INC count .* loop  .*counted\.s:14\n)");
  const auto begin = std::sregex_iterator(traced.out.begin(), traced.out.end(), loopLine);
  EXPECT_EQ(std::distance(begin, std::sregex_iterator()), 10) << traced.out;
  EXPECT_NE(traced.out.find("BNE loop"), std::string::npos);

  // A C line where there is one, and the debug file's symbols as labels.
  const outcome stopped = run("--debug-info --stop-at _main " + word(countedC));
  EXPECT_EQ(stopped.status, 1) << stopped.err;
  EXPECT_TRUE(std::regex_search(
      stopped.err,
      std::regex(R"(stop: stop address \$[0-9A-F]{4} \(_main, .*counted\.c:13\) reached\n)")))
      << stopped.err;
}

TEST(DebugInfo, OfAnotherBuildMalformedOrMissingIsRefusedBeforeAnythingRuns) {
  const outcome other =
      run("--debug-info=" + word(countedS + ".dbg") + " --trace " + word(countedC));
  EXPECT_EQ(other.status, 2);
  EXPECT_EQ(other.out, "") << "nothing ran";
  EXPECT_NE(other.err.find(countedS + ".dbg"), std::string::npos) << other.err;
  EXPECT_NE(other.err.find(countedC), std::string::npos) << other.err;

  const fs::path bad = e2e::scratch(prefix, ".dbg");
  std::ofstream(bad) << "version\tmajor=2,minor=0\nthis is not a record\n";
  const outcome malformed = run("--debug-info=" + word(bad) + " " + word(countedC));
  EXPECT_EQ(malformed.status, 2);
  EXPECT_NE(malformed.err.find(bad.string() + ":2"), std::string::npos) << malformed.err;

  const outcome missing =
      run("--debug-info=" + word(bad.string() + ".none") + " " + word(countedC));
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find(".none"), std::string::npos) << missing.err;
  // With how cl65 makes the file.
  EXPECT_NE(missing.err.find("cl65 writes one with -g -Wl --dbgfile," + bad.string() + ".none\n"),
            std::string::npos)
      << missing.err;
}

TEST(Coverage, CountsLinesAndBranchesExactlyAndLcovAndGenhtmlReadIt) {
  const fs::path info = e2e::scratch(prefix, ".info");
  fs::remove(info);
  const outcome c = run("--coverage=" + word(info) + " " + word(countedC));
  ASSERT_EQ(c.status, 0) << c.err;
  const outcome s = run("--coverage=" + word(info) + " --coverage-append " + word(countedS));
  ASSERT_EQ(s.status, 0) << s.err;

  const auto fromC = recordsOf(info.string(), "counted.c");
  EXPECT_EQ(fromC.at("DA:15"), "10") << "the loop body";
  EXPECT_EQ(fromC.at("DA:13"), "1") << "main";
  EXPECT_EQ(fromC.at("FNDA:fib"), "41");
  EXPECT_EQ(fromC.at("FNDA:main"), "1");
  // Line 16's test: true 3 times of 10, its branch taken one way 3 times and the
  // other 7 (which is which is the compiler's).
  const std::string taken = fromC.at("BRDA:16,0,0") + "/" + fromC.at("BRDA:16,0,1");
  EXPECT_TRUE(taken == "3/7" || taken == "7/3") << taken;

  const auto fromS = recordsOf(info.string(), "counted.s");
  EXPECT_EQ(fromS.at("DA:14"), "10") << "the loop body";
  EXPECT_EQ(fromS.at("DA:29"), "2") << "twice";
  const std::string bne = fromS.at("BRDA:16,0,0") + "/" + fromS.at("BRDA:16,0,1");
  EXPECT_TRUE(bne == "9/1" || bne == "1/9") << bne;
  EXPECT_EQ(recordsOf(info.string(), "crt0.s").size(), 0U)
      << "the runtime only with --coverage-all";
  // Debian's runtime has no lines to add, which --coverage-all says.
  const fs::path all = e2e::scratch(prefix, "-all.info");
  const outcome everything = run("--coverage=" + word(all) + " --coverage-all " + word(countedC));
  ASSERT_EQ(everything.status, 0) << everything.err;
  if (recordsOf(all.string(), "crt0.s").empty()) {
    EXPECT_NE(everything.err.find("--coverage-all: the debug file has no source lines of cc65's "
                                  "runtime and library"),
              std::string::npos)
        << everything.err;
  } else {
    EXPECT_EQ(everything.err.find("--coverage-all:"), std::string::npos) << everything.err;
  }

  const outcome summary = shell("lcov --summary " + word(info));
  EXPECT_EQ(summary.status, 0) << summary.out;
  EXPECT_EQ(summary.out.find("WARNING"), std::string::npos) << summary.out;
  const fs::path html = e2e::scratch(prefix, ".html");
  fs::remove_all(html);
  const outcome rendered = shell("genhtml --branch-coverage -o " + word(html) + " " + word(info));
  EXPECT_EQ(rendered.status, 0) << rendered.out;
  EXPECT_EQ(rendered.out.find("WARNING"), std::string::npos) << rendered.out;
  EXPECT_TRUE(fs::exists(html / "index.html"));

  // A second run appended: every count doubles.
  const outcome again = run("--coverage=" + word(info) + " --coverage-append " + word(countedC));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(recordsOf(info.string(), "counted.c").at("DA:15"), "20");
}

TEST(Profile, CallgrindTotalsAreTheRunsAndItsRoutinesTheTables) {
  const fs::path file = e2e::scratch(prefix, ".callgrind");
  const outcome profiled =
      run("--debug-info --stats --profile=" + word(file) + " " + word(countedS));
  ASSERT_EQ(profiled.status, 0) << profiled.err;
  const outcome annotated = shell("callgrind_annotate " + word(file));
  ASSERT_EQ(annotated.status, 0) << annotated.out;
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(profiled.err, m, std::regex(R"(instructions: (\d+)\ncycles: (\d+))")))
      << profiled.err;
  const auto number = [](std::string text) {
    std::erase(text, ',');
    return std::stoull(text);
  };
  const std::uint64_t instructions = std::stoull(m[1]);
  const std::uint64_t cycles = std::stoull(m[2]);
  std::smatch totals;
  ASSERT_TRUE(
      std::regex_search(annotated.out, totals,
                        std::regex(R"(([\d,]+) \(100.0%\) +([\d,]+) \(100.0%\) +PROGRAM TOTALS)")))
      << annotated.out;
  EXPECT_EQ(number(totals[1]), cycles) << "the run's, the reset sequence's with them";
  EXPECT_EQ(number(totals[2]), instructions);
  // twice: called twice, INC abs, INC abs and RTS, 6 cycles each: 36 cycles, 6
  // instructions, in callgrind's file and in the table.
  std::smatch twice;
  ASSERT_TRUE(std::regex_search(
      annotated.out, twice,
      std::regex(R"(([\d,]+) \([ \d.]+%\) +([\d,]+) \([ \d.]+%\) +.*counted\.s:twice)")))
      << annotated.out;
  EXPECT_EQ(number(twice[1]), 36U);
  EXPECT_EQ(number(twice[2]), 6U);
  const outcome table = run("--debug-info --profile " + word(countedS));
  EXPECT_NE(table.out.find("         2            36            36  twice\n"), std::string::npos)
      << table.out;
}

// A profile table's rows by name: calls, inclusive and exclusive cycles.
std::map<std::string, std::array<std::uint64_t, 3>> tableRows(const std::string& table) {
  std::map<std::string, std::array<std::uint64_t, 3>> rows;
  const std::regex row(R"( +(\d+) +(\d+) +(\d+)  (\S+)\n)");
  for (auto it = std::sregex_iterator(table.begin(), table.end(), row);
       it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    rows[m[4]] = {std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3])};
  }
  return rows;
}

// callgrind_annotate's cycles per function, by the function's name: summed over
// the files it lists a function under (fi= code of it in another file).
std::map<std::string, std::uint64_t> annotatedCycles(const std::string& annotated) {
  std::map<std::string, std::uint64_t> cycles;
  const std::regex row(R"(([\d,]+) \([ \d.]+%\) +[\d,]+ \([ \d.]+%\) +(.*):(\S+)\n)");
  for (auto it = std::sregex_iterator(annotated.begin(), annotated.end(), row);
       it != std::sregex_iterator(); ++it) {
    std::string n = (*it)[1];
    std::erase(n, ',');
    cycles[(*it)[3]] += std::stoull(n);
  }
  return cycles;
}

// Each routine's cycles are the same in the table and in callgrind_annotate: its
// own (every instruction at its addresses, also the runtime code that a C function
// reaches by a jump) and its inclusive (what the calls into it cost; for a routine
// no call entered, its own and those of its calls), with callgrind_annotate run
// in the program's folder, whose path it takes off fl= names.
TEST(Profile, TheTableAndCallgrindAnnotateGiveEachRoutineTheSameCycles) {
  const fs::path file = e2e::scratch(prefix, ".callgrind");
  ASSERT_EQ(run("--debug-info --profile=" + word(file) + " " + word(countedC)).status, 0);
  const outcome table = run("--debug-info --profile " + word(countedC));
  ASSERT_EQ(table.status, 0) << table.err;
  const auto rows = tableRows(table.out);
  const std::string folder = "cd " + word(fs::path(countedC).parent_path()) + " && ";
  const outcome own = shell(folder + "callgrind_annotate --threshold=100 " + word(file));
  const outcome inclusive =
      shell(folder + "callgrind_annotate --inclusive=yes --threshold=100 " + word(file));
  ASSERT_EQ(own.status, 0) << own.out;
  ASSERT_EQ(inclusive.status, 0) << inclusive.out;
  const auto ownCycles = annotatedCycles(own.out);
  const auto inclusiveCycles = annotatedCycles(inclusive.out);
  EXPECT_GE(rows.size(), 10U) << table.out;
  EXPECT_EQ(ownCycles.size(), rows.size()) << own.out << table.out;
  EXPECT_EQ(inclusiveCycles.size(), rows.size()) << inclusive.out << table.out;
  for (const auto& [name, row] : rows) {
    EXPECT_EQ(ownCycles.contains(name) ? ownCycles.at(name) : 0, row[2]) << name;
    EXPECT_EQ(inclusiveCycles.contains(name) ? inclusiveCycles.at(name) : 0, row[1]) << name;
  }
  // main, entered by a jump from the startup code: that entry is its one call,
  // its inclusive cycles its own and its calls'; the callgrind file calls it so.
  ASSERT_TRUE(rows.contains("main") && rows.contains("fib")) << table.out;
  EXPECT_EQ(rows.at("main")[0], 1U);
  EXPECT_GT(rows.at("main")[1], rows.at("fib")[1]);
  std::ifstream in(file);
  const std::string callgrind((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
  std::smatch jump;
  ASSERT_TRUE(std::regex_search(
      callgrind, jump,
      std::regex(
          R"(fn=\(\d+\) \(a jump into a function\)\n(cfi=.*\n)?cfn=\(\d+\)( main)?\ncalls=1 \d+\n0 (\d+) )")))
      << callgrind;
  EXPECT_EQ(std::stoull(jump[3]), rows.at("main")[1]);
}

// A host call returns without an RTS and in no cycle: its call ends there, not at
// its caller's return.
TEST(Profile, AHostCallCostsNoCycles) {
  const outcome table = run("--profile " + word(QUARVEL_SIM6502_ARGS) + " hello");
  ASSERT_EQ(table.status, 0) << table.err;
  const auto rows = tableRows(table.out);
  ASSERT_TRUE(rows.contains("$FFF7")) << table.out;
  EXPECT_GT(rows.at("$FFF7")[0], 2U) << "a write for each line printed";
  EXPECT_EQ(rows.at("$FFF7")[1], 0U) << table.out;
  EXPECT_EQ(rows.at("$FFF7")[2], 0U) << table.out;
}

// The callgrind format goes to a file only, as --help and the README say.
TEST(Profile, CallgrindNeedsAFile) {
  const outcome o = run("--debug-info --profile-format callgrind --profile " + word(countedS));
  EXPECT_EQ(o.status, 2) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("a callgrind profile needs a file: --profile=FILE"), std::string::npos)
      << o.err;
  const outcome help = run("--help");
  EXPECT_NE(help.out.find("(the callgrind format only to a FILE)"), std::string::npos) << help.out;
}

TEST(Profile, RecursionCountsEachCycleOnceAndTheTableComesWithoutStepping) {
  const outcome table = run("--debug-info --stats --profile " + word(countedC));
  ASSERT_EQ(table.status, 0) << table.err;
  std::smatch fib;
  ASSERT_TRUE(std::regex_search(table.out, fib, std::regex(R"( +41 +(\d+) +(\d+)  fib\n)")))
      << table.out;
  std::smatch whole;
  ASSERT_TRUE(std::regex_search(table.err, whole, std::regex(R"(cycles: (\d+))"))) << table.err;
  // fib(7)'s 41 calls are nested: inclusive is the outermost call's, less than the run.
  EXPECT_LT(std::stoull(fib[1]), std::stoull(whole[1]));
  EXPECT_LE(std::stoull(fib[2]), std::stoull(fib[1]));

  // Called by --call, fib's inclusive cycles are that call's: all of the run.
  const outcome called = run("--debug-info --stats --call 'fib(7)' --profile " + word(countedC));
  ASSERT_EQ(called.status, 0) << called.err;
  std::smatch callCycles;
  ASSERT_TRUE(std::regex_search(called.err, callCycles, std::regex(R"(cycles: (\d+))")))
      << called.err;
  const std::string cycles = callCycles[1];
  EXPECT_NE(called.out.find("        41  " + std::string(12 - cycles.size(), ' ') + cycles),
            std::string::npos)
      << called.out;
}

}  // namespace
