// The lcov and callgrind writers, checked through lcov, genhtml and callgrind_annotate.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "quarvel/tools/callgrind.hpp"
#include "quarvel/tools/coverage.hpp"
#include "quarvel/tools/debug_info.hpp"
#include "quarvel/tools/routines.hpp"
#include "tools/counted_run.hpp"

namespace {

namespace fs = std::filesystem;
using quarvel::tools::coverageError;
using quarvel::tools::debugInfo;
using quarvel::tools::lcovFile;
using quarvel::tools::lcovTrace;
using toolstest::programs;

// GTEST_SKIP returns from the enclosing function, so this has to stand directly in a test's body:
// in a helper it would leave the helper and let the test run on. `tool` and `package` must be
// string literals, since they are joined to the message at compile time.
#define NEED(tool, macro, package)                                          \
  if (std::string_view(macro).empty()) {                                    \
    GTEST_SKIP() << tool " not found: install the Debian package " package; \
  }

#ifdef QUARVEL_LCOV
constexpr const char* lcovPath = QUARVEL_LCOV;
#else
// The constant exists even when the build defines no path, so the tests still compile without the
// tool and NEED decides at run time whether to skip.
constexpr const char* lcovPath = "";
#endif
#ifdef QUARVEL_GENHTML
constexpr const char* genhtmlPath = QUARVEL_GENHTML;
#else
constexpr const char* genhtmlPath = "";
#endif
#ifdef QUARVEL_CALLGRIND_ANNOTATE
constexpr const char* annotatePath = QUARVEL_CALLGRIND_ANNOTATE;
#else
constexpr const char* annotatePath = "";
#endif

// Reads the file whole. One that cannot be opened gives an empty string and no error, so callers
// check the content, or a status, to notice.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A scratch path of the running test's own.
fs::path scratch(std::string_view suffix) {
  // Needs a running test, as the name comes from current_test_info(). The path is the same for
  // each call with one suffix and again in the next run of the tests, and nothing is created or
  // removed here, so an old file may still be there. The suite's name is not part of it: tests of
  // equal names in two suites would share their files.
  return fs::path(testing::TempDir()) /
         (std::string("quarvel-tools-") +
          testing::UnitTest::GetInstance()->current_test_info()->name() + std::string(suffix));
}

// What shell() gives back. `status` is the exit code, or -1 when the shell did not exit normally,
// for example when a signal ended it.
struct ran {
  int status;
  std::string output;  // standard output and error together
};

// `command` through the shell in `cwd`, its output caught.
ran shell(const std::string& command, const fs::path& cwd = fs::temp_directory_path()) {
  // Successive calls in one test write to this same file, so its text is read into the result
  // before the next call overwrites it.
  const fs::path out = scratch(".out");
  // The folder and the output path are put in single quotes here, while `command` goes in as it
  // is: the caller quotes the paths inside it. The redirection binds to the last command, so of
  // `a; b` the output of `a` would not be caught.
  const std::string full =
      "cd '" + cwd.string() + "' && " + command + " >'" + out.string() + "' 2>&1";
  const int raw = std::system(full.c_str());
  // std::system returns a wait status, not an exit code: on Linux an exit code of 1 arrives as 256
  // until WEXITSTATUS unpacks it. Braced initialisers are evaluated left to right.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out)};
}

// The number, from 1, of the first line containing `marker`. Finding lines by their text keeps the
// expectations valid when lines are added to a test program, but a marker must not occur earlier
// in the file, and its spacing must match the source exactly. A missing marker fails the test
// without ending it; the 0 returned is no line's number.
std::uint32_t lineOf(const fs::path& file, std::string_view marker) {
  std::ifstream in(file);
  std::string line;
  for (std::uint32_t n = 1; std::getline(in, line); ++n) {
    if (line.find(marker) != std::string::npos) return n;
  }
  ADD_FAILURE() << marker << " is not in " << file;
  return 0;
}

// The lines of the record of source `source` in the tracefile text.
std::vector<std::string> recordOf(const std::string& trace, const fs::path& source) {
  // Collects from the SF line to end_of_record, both included, because the flag is set before the
  // line is stored and cleared after. Several records of one source would come out joined, and
  // none gives an empty vector. The path is compared as text, so it must be spelled as in the
  // tracefile.
  std::vector<std::string> out;
  std::istringstream in(trace);
  bool inside = false;
  for (std::string l; std::getline(in, l);) {
    if (l == "SF:" + source.string()) inside = true;
    if (inside) out.push_back(l);
    if (l == "end_of_record") inside = false;
  }
  return out;
}

// Compares whole lines, so that "DA:5,1" is not found in "DA:5,10".
bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// ---------------------------------------------------------------------------
// Coverage.

class Coverage : public testing::Test {
 protected:
  // googletest builds a new fixture for each test, so both programs are run anew for each one and
  // no test works on another's counts.
  void SetUp() override {
    NEED_PROGRAMS();
    cover = std::make_unique<debugInfo>(debugInfo::read((programs / "cover.dbg").string()));
    coverRun = toolstest::runSim6502(programs / "cover");
    count = std::make_unique<debugInfo>(debugInfo::read((programs / "count.dbg").string()));
    countRun = toolstest::runImage(programs / "count.bin");
  }
  void writeCover(const fs::path& p, bool append = false) {
    // The `false` before `append` leaves out library sources; the test of libraries below runs the
    // writer with both settings. With `append` the counts are merged into what `p` already holds,
    // otherwise the file is replaced.
    quarvel::tools::writeLcov(p.string(), *cover, coverRun->counts, coverRun->memory,
                              quarvel::model::nmos6502Documented, false, append);
  }
  void writeCount(const fs::path& p, bool append = false) {
    quarvel::tools::writeLcov(p.string(), *count, countRun->counts, countRun->memory,
                              quarvel::model::nmos6502Documented, false, append);
  }
  // Filled by SetUp and dereferenced unchecked by writeCover and writeCount, which can therefore
  // be called only after it has run through.
  std::unique_ptr<debugInfo> cover, count;
  std::unique_ptr<toolstest::countedRun> coverRun, countRun;
  // Normalised because recordOf compares paths as text: a "/../" left in the middle would keep the
  // record from being found.
  const fs::path coverC = (programs / "cover.c").lexically_normal();
  const fs::path countS = (programs / "count.s").lexically_normal();
};

TEST_F(Coverage, ofACProgramHasItsExactCounts) {
  const fs::path p = scratch(".info");
  writeCover(p);
  // The text is kept whole besides the record, to be printed when an expectation fails.
  const std::string text = slurp(p);
  const auto r = recordOf(text, coverC);
  ASSERT_FALSE(r.empty()) << text;
  // cover.s is gone (cl65 removed it) and the runtime is the library's: neither is listed.
  EXPECT_EQ(text.find("SF:", text.find("SF:") + 1), std::string::npos) << text;
  const auto line = [&](std::string_view marker) { return lineOf(coverC, marker); };
  EXPECT_TRUE(has(r, fmt::format("FN:{},square", line("int square(int x)"))));
  // main's entry is expected at its loop's line and not at its declaration, whereas square's is at
  // the declaration, which has a line count of its own below.
  EXPECT_TRUE(has(r, fmt::format("FN:{},main", line("for (i = 0"))));
  EXPECT_TRUE(has(r, "FNDA:10,square"));
  EXPECT_TRUE(has(r, "FNDA:1,main"));
  EXPECT_TRUE(has(r, "FNF:2"));
  EXPECT_TRUE(has(r, "FNH:2"));
  EXPECT_TRUE(has(r, fmt::format("DA:{},10", line("int square(int x)"))));
  EXPECT_TRUE(has(r, fmt::format("DA:{},10", line("int y = x * x;"))));
  // The line counts 1 although the loop's test, on the same line, runs 11 times: a line's count is
  // not the highest count among its instructions.
  EXPECT_TRUE(has(r, fmt::format("DA:{},1", line("for (i = 0"))));
  EXPECT_TRUE(has(r, fmt::format("DA:{},10", line("total += square(i);"))));
  EXPECT_TRUE(has(r, fmt::format("DA:{},1", line("if (total == 0)"))));
  EXPECT_TRUE(has(r, fmt::format("DA:{},0", line("total = -1;"))));
  EXPECT_TRUE(has(r, "LF:10"));
  // The one line of the ten that never ran is `total = -1;`, expected with a count of 0 above.
  EXPECT_TRUE(has(r, "LH:9"));
  // The loop's test: BVC (never an overflow: taken all 11 times), then jne's long
  // form, BEQ over a JMP (taken once, to leave). The if: BNE on the high byte (it
  // is 1: taken), then jeq's long form, BNE over a JMP to the end, not taken once.
  const std::uint32_t loop = line("for (i = 0"), cond = line("if (total == 0)");
  // After the line number come the branch instruction's index on that line, the way it went (0
  // taken, 1 fallen through) and how often. The two ways add up to the runs of the instruction: 11
  // + 0 for the BVC and 1 + 10 for the BEQ.
  for (const char* b : {"0,0,11", "0,1,0", "1,0,1", "1,1,10"}) {
    EXPECT_TRUE(has(r, fmt::format("BRDA:{},{}", loop, b))) << b << "\n" << text;
  }
  // The `if` is reached once, so here each pair adds up to 1.
  for (const char* b : {"0,0,1", "0,1,0", "1,0,0", "1,1,1"}) {
    EXPECT_TRUE(has(r, fmt::format("BRDA:{},{}", cond, b))) << b << "\n" << text;
  }
  // The line has two branch instructions, numbered 0 and 1, so nothing may appear under index 2.
  EXPECT_FALSE(has(r, fmt::format("BRDA:{},2,0,0", cond)));
}

TEST_F(Coverage, ofAnAssemblerProgramCountsEachBranchBothWays) {
  const fs::path p = scratch(".info");
  writeCount(p);
  const std::string text = slurp(p);
  const auto r = recordOf(text, countS);
  ASSERT_FALSE(r.empty()) << text;
  const auto line = [&](std::string_view marker) { return lineOf(countS, marker); };
  EXPECT_TRUE(has(r, fmt::format("FN:{},addtwo", line("inc     sum"))));
  EXPECT_TRUE(has(r, "FNDA:10,addtwo"));
  EXPECT_TRUE(has(r, fmt::format("DA:{},10", line("jsr     addtwo"))));
  EXPECT_TRUE(has(r, fmt::format("DA:{},1", line("ldx     #10"))));
  EXPECT_TRUE(has(r, fmt::format("DA:{},11", line("bit     sum")))) << "both expansions";
  // The plain marker "beq" finds the first line with those letters, so another one added above it
  // in count.s would shift the check to the wrong line.
  const std::uint32_t loop = line("bne     loop"), bad = line("bne     bad"), never = line("beq");
  EXPECT_TRUE(has(r, fmt::format("DA:{},10", loop)));
  // Ten passes: the branch goes back nine times and falls through once, at the end.
  EXPECT_TRUE(has(r, fmt::format("BRDA:{},0,0,9", loop)));
  EXPECT_TRUE(has(r, fmt::format("BRDA:{},0,1,1", loop)));
  EXPECT_TRUE(has(r, fmt::format("BRDA:{},0,0,0", bad)));
  EXPECT_TRUE(has(r, fmt::format("BRDA:{},0,1,1", bad)));
  EXPECT_TRUE(has(r, fmt::format("DA:{},0", never)));
  // A branch that was never reached has "-" for both ways. A 0 would mean that it ran but never
  // went that way, as with `bne bad` above.
  EXPECT_TRUE(has(r, fmt::format("BRDA:{},0,0,-", never)));
  EXPECT_TRUE(has(r, fmt::format("BRDA:{},0,1,-", never)));
  // Three branches with two ways each make 6. The 3 that were hit are both ways of `bne loop` and
  // the fall-through of `bne bad`.
  EXPECT_TRUE(has(r, "BRF:6"));
  EXPECT_TRUE(has(r, "BRH:3"));
  // The traps come from program.inc, the user's own include file.
  EXPECT_NE(text.find("SF:" + (fs::path(QUARVEL_PROGRAMS_SOURCE) / "program.inc").string()),
            std::string::npos)
      << text;
}

TEST_F(Coverage, isReadByLcovAndGenhtmlWithoutAWarning) {
  NEED("lcov", lcovPath, "lcov");
  NEED("genhtml", genhtmlPath, "lcov");
  const fs::path p = scratch(".info");
  writeCover(p);
  // Appended, so that lcov and genhtml get one tracefile holding both programs.
  writeCount(p, true);
  const ran summary =
      shell(fmt::format("'{}' --summary '{}' --rc lcov_branch_coverage=1", lcovPath, p.string()));
  EXPECT_EQ(summary.status, 0) << summary.output;
  EXPECT_EQ(summary.output.find("WARNING"), std::string::npos) << summary.output;
  // Our own totals, independently: cover.c 10 lines, 9 run; the assembler's and
  // program.inc's from the file.
  const auto trace = quarvel::tools::readLcov(p.string());
  // Totals over all files in the trace, to be compared with the "(hit of found)" figures that lcov
  // prints. Each comparison `c > 0` adds 1 for a line or function that ran, however often it did.
  std::size_t lines = 0, hit = 0, functions = 0, functionsHit = 0;
  for (const auto& [key, file] : trace) {
    lines += file.lines.size();
    for (const auto& [l, c] : file.lines) hit += c > 0;
    functions += file.functionLines.size();
    for (const auto& [n, c] : file.functionCounts) functionsHit += c > 0;
  }
  EXPECT_NE(summary.output.find(fmt::format("({} of {} lines)", hit, lines)), std::string::npos)
      << summary.output;
  EXPECT_NE(summary.output.find(fmt::format("({} of {} functions)", functionsHit, functions)),
            std::string::npos)
      << summary.output;
  // Checks just that lcov reports on branches at all; their numbers are not compared here.
  EXPECT_NE(summary.output.find("branches..."), std::string::npos) << summary.output;

  const fs::path html = scratch(".html");
  // A folder left by an earlier run would already hold an index.html, and the last check would
  // then pass even if genhtml had written nothing.
  fs::remove_all(html);
  const ran rendered = shell(fmt::format("'{}' --branch-coverage --output-directory '{}' '{}'",
                                         genhtmlPath, html.string(), p.string()));
  EXPECT_EQ(rendered.status, 0) << rendered.output;
  EXPECT_EQ(rendered.output.find("WARNING"), std::string::npos) << rendered.output;
  EXPECT_EQ(rendered.output.find("ERROR"), std::string::npos) << rendered.output;
  EXPECT_TRUE(fs::exists(html / "index.html"));
}

TEST_F(Coverage, appendMergesAsLcovDoes) {
  NEED("lcov", lcovPath, "lcov");
  const fs::path a = scratch(".a.info"), b = scratch(".b.info"), appended = scratch(".info");
  const fs::path merged = scratch(".merged.info");
  writeCover(a);
  writeCount(b);
  // The path is the same in each run of the tests, so an old file would be merged in and raise the
  // counts.
  fs::remove(appended);
  writeCover(appended, true);  // no file yet: written as it is
  writeCount(appended, true);
  // cover goes in a second time, to match `a` being given twice to lcov below. This makes counts
  // of the same lines meet, where otherwise the two programs would mostly just stand side by side.
  writeCover(appended, true);
  const ran m =
      shell(fmt::format("'{}' --rc lcov_branch_coverage=1 -a '{}' -a '{}' -a '{}' -o '{}'",
                        lcovPath, a.string(), b.string(), a.string(), merged.string()));
  ASSERT_EQ(m.status, 0) << m.output;
  const lcovTrace ours = quarvel::tools::readLcov(appended.string());
  const lcovTrace theirs = quarvel::tools::readLcov(merged.string());
  // Equal sizes, together with each of our keys being found in theirs, mean that both traces have
  // the same set of files. Without this check a file found by lcov alone would go unnoticed.
  ASSERT_EQ(ours.size(), theirs.size());
  for (const auto& [key, file] : ours) {
    const auto it = theirs.find(key);
    ASSERT_NE(it, theirs.end()) << key.second;
    EXPECT_EQ(file.lines, it->second.lines) << key.second;
    EXPECT_EQ(file.functionLines, it->second.functionLines) << key.second;
    EXPECT_EQ(file.functionCounts, it->second.functionCounts) << key.second;
    EXPECT_EQ(file.branches, it->second.branches) << key.second;
  }
  // Two runs of cover: its loop body twice ten times, square entered 20 times.
  const auto r = recordOf(slurp(appended), coverC);
  EXPECT_TRUE(has(r, fmt::format("DA:{},20", lineOf(coverC, "total += square(i);"))));
  EXPECT_TRUE(has(r, "FNDA:20,square"));
}

TEST_F(Coverage, refusesToAppendToWhatIsNoTracefileAndLeavesIt) {
  const fs::path p = scratch(".info");
  const std::string junk = "TN:\nSF:/x.c\nDA:one,2\nend_of_record\n";
  std::ofstream(p) << junk;
  try {
    writeCover(p, true);
    ADD_FAILURE() << "appended";
  } catch (const coverageError& e) {
    EXPECT_EQ(std::string(e.what()), p.string() + ":3: \"one\" is not a count");
  }
  EXPECT_EQ(slurp(p), junk);
  std::ofstream(p) << "TN:\nSF:/x.c\nDA:1,2\n";
  EXPECT_THROW(writeCover(p, true), coverageError);
  std::ofstream(p) << "DA:1,2\n";
  EXPECT_THROW(writeCover(p, true), coverageError);
  // A function's count without its FN line, which the merge could not write back
  // (found by fuzzing: it was dropped).
  const std::string uncounted = "TN:\nSF:/x.c\nFN:3,main\nFNDA:9,10\nDA:3,1\nend_of_record\n";
  std::ofstream(p) << uncounted;
  try {
    writeCover(p, true);
    ADD_FAILURE() << "appended";
  } catch (const coverageError& e) {
    EXPECT_EQ(std::string(e.what()), p.string() + ":6: FNDA of 10 without its FN line");
  }
  EXPECT_EQ(slurp(p), uncounted);
}

// Found by fuzzing: a name that starts as a number and a comma, from lcov 2's
// FN:line,end,name, was written back as FN:line,name and read as another name; a
// source's name ending in \r lost one at each writing back.
TEST(LcovTrace, writesBackWhatItReadsOfEveryFunctionName) {
  const fs::path p = scratch(".info"), back = scratch(".back.info");
  std::ofstream(p) << "TN:\nSF:/src/t.c\nFN:3,main\nFN:9,13,112,square\nFN:20,f(int, char)\n"
                      "FNDA:1,main\nFNDA:4,112,square\nFNDA:2,f(int, char)\nDA:3,1\n"
                      "end_of_record\n";
  const lcovTrace read = quarvel::tools::readLcov(p.string());
  const lcovFile& file = read.at({"", "/src/t.c"});
  const std::map<std::string, std::uint32_t> lines = {
      {"main", 3}, {"112,square", 9}, {"f(int, char)", 20}};
  EXPECT_EQ(file.functionLines, lines);
  quarvel::tools::writeLcov(back.string(), read);
  const lcovTrace again = quarvel::tools::readLcov(back.string());
  ASSERT_TRUE(again.contains({"", "/src/t.c"})) << slurp(back);
  EXPECT_EQ(again.at({"", "/src/t.c"}).functionLines, lines) << slurp(back);
  EXPECT_EQ(again.at({"", "/src/t.c"}).functionCounts, file.functionCounts) << slurp(back);

  // Nor does a name read with the \r of its line's end, however many there are.
  std::ofstream(p) << "TN:\r\r\nSF:/src/u.c\r\r\r\nDA:1,2\r\nend_of_record\r\r\n";
  const lcovTrace crlf = quarvel::tools::readLcov(p.string());
  ASSERT_EQ(crlf.size(), 1U);
  EXPECT_EQ(crlf.begin()->first, (std::pair<std::string, std::string>{"", "/src/u.c"}));
}

TEST(CoverageOfLibraries, listsThemOnlyWhenAskedAndKeepsSourcesNotOnDisk) {
  // A line of the user's source and one of a library module's, both on disk, and
  // one of each whose source is not: those keep their records, under their names.
  const fs::path folder = fs::path(testing::TempDir()) / "quarvel-tools-libraries";
  fs::create_directories(folder);
  std::ofstream(folder / "mine.s") << "  nop\n";
  std::ofstream(folder / "theirs.s") << "  nop\n";
  // This name has to be missing on disk for its path to stay empty below, so a leftover file is
  // removed first.
  fs::remove(folder / "src/gone.c");
  // A debug file written by hand. Files 0 and 2 belong to module 0, files 1 and 3 to module 1,
  // whose lib=0 makes it a library's. Each file has one line with a span of one byte, from $0200
  // to $0203. The info line holds the number of records of each kind, so a record added below
  // changes it too.
  const std::string text =
      "version\tmajor=2,minor=0\n"
      "info\tcsym=0,file=4,lib=1,line=4,mod=2,scope=0,seg=1,span=4,sym=0,type=0\n"
      "file\tid=0,name=\"mine.s\",size=6,mtime=0x1,mod=0\n"
      "file\tid=1,name=\"theirs.s\",size=6,mtime=0x1,mod=1\n"
      "file\tid=2,name=\"src/gone.c\",size=6,mtime=0x1,mod=0\n"
      "file\tid=3,name=\"runtime/gone.s\",size=6,mtime=0x1,mod=1\n"
      "lib\tid=0,name=\"/usr/share/cc65/lib/none.lib\"\n"
      "line\tid=0,file=0,line=1,span=0\n"
      "line\tid=1,file=1,line=1,span=1\n"
      "line\tid=2,file=2,line=7,type=1,span=2\n"
      "line\tid=3,file=3,line=9,span=3\n"
      "mod\tid=0,name=\"mine.o\",file=0\n"
      "mod\tid=1,name=\"theirs.o\",file=1,lib=0\n"
      "seg\tid=0,name=\"CODE\",start=0x000200,size=0x0004,addrsize=absolute,type=ro,"
      "oname=\"p\",ooffs=0\n"
      "span\tid=0,seg=0,start=0,size=1\n"
      "span\tid=1,seg=0,start=1,size=1\n"
      "span\tid=2,seg=0,start=2,size=1\n"
      "span\tid=3,seg=0,start=3,size=1\n";
  const auto d = debugInfo::parse(text, "lib.dbg", folder.string());
  EXPECT_FALSE(d.files()[0].library);
  EXPECT_TRUE(d.files()[1].library);
  EXPECT_FALSE(d.files()[2].library);
  EXPECT_TRUE(d.files()[3].library);
  EXPECT_TRUE(d.files()[2].path.empty());
  std::vector<std::uint8_t> memory(0x10000);
  // $EA is NOP, one byte long, so each of the four spans holds exactly one instruction.
  std::fill_n(memory.begin() + 0x200, 4, 0xEA);
  quarvel::tools::executionCounts counts;
  // The counts 3, 4, 5 and 6 all differ, so a count written under the wrong source would show.
  for (std::uint16_t a = 0; a < 4; ++a) counts.executed[0x200 + a] = 3u + a;
  const fs::path p = scratch(".info");
  struct expected {
    std::string source;
    std::string line;
    bool library;
  };
  const std::vector<expected> records = {
      {(folder / "mine.s").string(), "DA:1,3", false},
      {(folder / "theirs.s").string(), "DA:1,4", true},
      {"src/gone.c", "DA:7,5", false},
      {"runtime/gone.s", "DA:9,6", true},
  };
  for (const bool all : {false, true}) {
    // The last argument is false, so the second pass replaces the first one's file and its records
    // cannot be mistaken for the new ones.
    quarvel::tools::writeLcov(p.string(), d, counts, memory, quarvel::model::nmos6502, all, false);
    const std::string out = slurp(p);
    for (const expected& e : records) {
      const auto record = recordOf(out, e.source);
      // One comparison covers both directions: a user's source must have its record in both
      // passes, a library's in the second and not in the first.
      EXPECT_EQ(!record.empty(), all || !e.library) << e.source << " in\n" << out;
      if (!record.empty()) {
        EXPECT_TRUE(has(record, e.line)) << e.source << " in\n" << out;
      }
    }
  }
}

// A function's entry count is how often it was entered, not how often its first
// instruction ran: a loop whose head is the entry (cc65's do-while at the start of
// a function) comes back to it from inside. A call from inside is an entry.
struct entryCase {
  const char* name;
  std::vector<std::uint8_t> code;                          // at $0200, the function's 8 bytes
  // Keyed by the address of an instruction's first byte: how often it ran, and how often a branch
  // there was taken. A JMP or JSR has no `taken` entry, as its runs already say how often it went.
  std::map<std::uint16_t, std::uint64_t> executed, taken;  // per instruction
  // The runs of the first instruction less the jumps and branches back to it from inside: 5 - 4 =
  // 1 in the first two cases. The recursive case stays at 3, because a JSR is not taken off.
  std::uint64_t entries;
};

TEST(CoverageOfFunctions, countsEntriesNotLoopsBackToTheFirstInstruction) {
  const fs::path folder = fs::path(testing::TempDir()) / "quarvel-tools-entries";
  fs::create_directories(folder);
  std::ofstream(folder / "spin.s") << "spin: dec $10\n";
  const std::string text =
      "version\tmajor=2,minor=0\n"
      "info\tcsym=0,file=1,lib=0,line=1,mod=1,scope=2,seg=1,span=1,sym=1,type=0\n"
      "file\tid=0,name=\"spin.s\",size=14,mtime=0x1,mod=0\n"
      "line\tid=0,file=0,line=1,span=0\n"
      "mod\tid=0,name=\"spin.o\",file=0\n"
      "scope\tid=0,name=\"\",mod=0,size=8\n"
      "scope\tid=1,name=\"spin\",mod=0,type=scope,size=8,parent=0,sym=0,span=0\n"
      "seg\tid=0,name=\"CODE\",start=0x000200,size=0x0008,addrsize=absolute,type=ro,"
      "oname=\"p\",ooffs=0\n"
      "span\tid=0,seg=0,start=0,size=8\n"
      "sym\tid=0,name=\"spin\",addrsize=absolute,size=8,scope=0,def=0,val=0x200,seg=0,type=lab\n";
  const auto d = debugInfo::parse(text, "spin.dbg", folder.string());
  // In the first case the operand $FC is -4, counted from the address after the branch: $0204 - 4
  // = $0200.
  const entryCase cases[] = {
      // DEC $10; BNE $0200; RTS: entered once, round the loop five times.
      {"branch back",
       {0xC6, 0x10, 0xD0, 0xFC, 0x60},
       {{0x200, 5}, {0x202, 5}, {0x204, 1}},
       {{0x202, 4}},
       1},
      // DEC $10; BEQ $0207; JMP $0200; RTS: cc65's long form of the same.
      {"jump back",
       {0xC6, 0x10, 0xF0, 0x03, 0x4C, 0x00, 0x02, 0x60},
       {{0x200, 5}, {0x202, 5}, {0x204, 4}, {0x207, 1}},
       {{0x202, 1}},
       1},
      // DEC $10; BEQ $0207; JSR $0200; RTS: called once, calling itself twice.
      {"recursion",
       {0xC6, 0x10, 0xF0, 0x03, 0x20, 0x00, 0x02, 0x60},
       {{0x200, 3}, {0x202, 3}, {0x204, 2}, {0x207, 3}},
       {{0x202, 1}},
       3},
      // DEC $10; BNE $0204; RTS x2: a branch forward, called three times.
      {"no loop", {0xC6, 0x10, 0xD0, 0x00, 0x60}, {{0x200, 3}, {0x202, 3}, {0x204, 3}}, {}, 3},
  };
  const fs::path p = scratch(".info");
  for (const entryCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so that a longer case's last bytes do not remain behind a shorter
    // one's code.
    std::vector<std::uint8_t> memory(0x10000);
    std::copy(c.code.begin(), c.code.end(), memory.begin() + 0x200);
    quarvel::tools::executionCounts counts;
    for (const auto& [at, n] : c.executed) counts.executed[at] = n;
    for (const auto& [at, n] : c.taken) counts.taken[at] = n;
    quarvel::tools::writeLcov(p.string(), d, counts, memory, quarvel::model::nmos6502, false,
                              false);
    const std::string out = slurp(p);
    // The line break is part of the text searched for, so the function's name must end there; in
    // the line count below it keeps 3 from matching 30.
    EXPECT_NE(out.find(fmt::format("FNDA:{},spin\n", c.entries)), std::string::npos) << out;
    // The line still counts the runs of its first instruction, so in the loop cases it shows 5
    // where the function shows 1.
    EXPECT_NE(out.find(fmt::format("DA:1,{}\n", c.executed.at(0x200))), std::string::npos) << out;
  }
}

// ---------------------------------------------------------------------------
// Profiles.

// callgrind_annotate's function totals: "file:function" -> (cycles, instructions).
std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> annotatedTotals(
    const std::string& output, std::uint64_t& programCycles) {
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> out;
  // Two numbers, each with an optional percentage in brackets, then the name: "1,234 (56.7%) 89
  // (10.0%) a.c:f" gives 1,234, 89 and "a.c:f".
  const std::regex row(R"(^\s*([0-9,]+) +(?:\([^)]*\) +)?([0-9,]+) +(?:\([^)]*\) +)?(\S.*)$)");
  // The commas have to go first, since std::stoull stops at the first character that is no digit
  // and would read "1,234" as 1.
  auto number = [](std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ','), s.end());
    return std::stoull(s);
  };
  std::istringstream in(output);
  bool functions = false;
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_match(l, m, row)) {
      // The first dashed line after a function row ends the table. Annotated source may follow
      // with rows of the same shape, which would otherwise be taken for functions. Dashed lines
      // before the table are passed over, as `functions` is still false.
      if (functions && l.starts_with("----")) break;
      continue;
    }
    const std::string name = m[3];
    if (name.starts_with("PROGRAM TOTALS")) {
      // The totals row has the shape of a function's but is none. If it is missing,
      // `programCycles` keeps the caller's value.
      programCycles = number(m[1]);
      continue;
    }
    if (name.starts_with("file:function") || name.starts_with("Ir")) continue;
    functions = true;
    out[name] = {number(m[1]), number(m[2])};
  }
  return out;
}

// Without debug information: code from where the run started, a routine called
// from it at $0300 that ends with a JMP into another called at $0400, and one at
// $0500 entered without a call.
TEST(Routines, chargeOwnCostsByAddressAndInclusiveCostsByTheCallsIntoThem) {
  quarvel::tools::executionCounts counts;
  // `cycles` is the sum over all the runs, not the cost of one: the RTS at $0401 ran twice at 6
  // cycles, hence 12. Inside this test the name hides the struct `ran`.
  const auto ran = [&](std::uint16_t a, std::uint64_t times, std::uint64_t cycles) {
    counts.executed[a] = times;
    counts.cycles[a] = cycles;
  };
  ran(0x0200, 1, 6);   // JSR $0300
  ran(0x0203, 1, 6);   // JSR $0400
  ran(0x0206, 1, 2);   // NOP
  ran(0x0300, 1, 2);   // NOP
  ran(0x0301, 1, 3);   // JMP $0400
  ran(0x0400, 2, 4);   // NOP
  ran(0x0401, 2, 12);  // RTS
  ran(0x0500, 1, 6);   // RTS
  // $0300's call runs $0300 to the RTS at $0401: 13 cycles; $0400's runs 8.
  const std::vector<quarvel::tools::callArc> arcs{{0x0200, 0x0300, 1, 13, 4},
                                                  {0x0203, 0x0400, 1, 8, 2}};
  // An entry without a call is given as an arc from the address to itself.
  const std::vector<quarvel::tools::callArc> entered{{0x0500, 0x0500, 1, 6, 1}};
  // The null pointer stands for no debug information, so the routines have to come from the
  // counts, the arcs and the entries alone.
  const quarvel::tools::routineMap map(nullptr, counts, arcs, entered);
  EXPECT_EQ(map.entryOf(map.at(0x0206)), 0x0200);
  EXPECT_EQ(map.entryOf(map.at(0x0301)), 0x0300);
  EXPECT_EQ(map.entryOf(map.at(0x0401)), 0x0400);
  EXPECT_EQ(map.entryOf(map.at(0x0500)), 0x0500);

  struct expected {
    std::uint16_t entry;
    std::uint64_t calls, ownCycles, ownInstructions, inclusiveCycles, inclusiveInstructions;
  };
  // The own cycles 14 + 5 + 16 + 6 make 41, the whole run, so each instruction is charged once.
  // The inclusive ones overlap: the 8 cycles run after the jump are in $0300's 13 and also among
  // $0400's own 16.
  for (const expected& e : {
           // Where the run started, no call entered: its own and its calls' costs.
           expected{0x0200, 0, 14, 3, 14 + 13 + 8, 3 + 4 + 2},
           expected{0x0300, 1, 5, 2, 13, 4},
           // Its code also ran after the jump, but its call cost 8.
           expected{0x0400, 1, 16, 4, 8, 2},
           expected{0x0500, 1, 6, 1, 6, 1},
       }) {
    const auto it = map.totals().find(map.at(e.entry));
    ASSERT_NE(it, map.totals().end()) << e.entry;
    const quarvel::tools::routineTotals& t = it->second;
    EXPECT_EQ(t.calls, e.calls) << e.entry;
    EXPECT_EQ(t.own.cycles, e.ownCycles) << e.entry;
    EXPECT_EQ(t.own.instructions, e.ownInstructions) << e.entry;
    EXPECT_EQ(t.inclusive.cycles, e.inclusiveCycles) << e.entry;
    EXPECT_EQ(t.inclusive.instructions, e.inclusiveInstructions) << e.entry;
  }
  // The loop above would not notice an extra routine, so the number is checked too.
  EXPECT_EQ(map.totals().size(), 4U);
}

TEST(Callgrind, givesEachFunctionItsCountsInCallgrindAnnotate) {
  NEED_PROGRAMS();
  NEED("callgrind_annotate", annotatePath, "valgrind");
  const auto d = debugInfo::read((programs / "cover.dbg").string());
  const auto run = toolstest::runSim6502(programs / "cover");
  const std::string coverC = (programs / "cover.c").lexically_normal().string();
  const fs::path p = scratch(".callgrind");
  quarvel::tools::writeCallgrind(
      p.string(), &d, [](std::uint16_t a) { return fmt::format("${:04X}", a); }, run->counts,
      run->arcs);
  // Run in an empty folder of its own, beneath which no source lies wherever the
  // checkout is (under the temporary folder too): callgrind_annotate shortens the
  // names of files beneath the folder it runs in, in fl= lines but not in cfi= lines.
  const fs::path elsewhere = scratch(".annotate");
  fs::remove_all(elsewhere);
  fs::create_directories(elsewhere);
  const ran annotated = shell(
      fmt::format("'{}' --auto=yes --threshold=100 '{}'", annotatePath, p.string()), elsewhere);
  ASSERT_EQ(annotated.status, 0) << annotated.output;
  EXPECT_EQ(annotated.output.find("WARNING"), std::string::npos) << annotated.output;
  std::uint64_t total = 0;
  const auto totals = annotatedTotals(annotated.output, total);
  EXPECT_EQ(total, run->cycles) << annotated.output;
  std::uint64_t sumCycles = 0, sumInstructions = 0;
  for (const auto& [name, t] : totals) {
    sumCycles += t.first;
    sumInstructions += t.second;
  }
  EXPECT_EQ(sumCycles, run->cycles) << annotated.output;
  EXPECT_EQ(sumInstructions, run->instructions) << annotated.output;
  // Each C function's own costs: the counts of its bytes.
  for (const char* name : {"square", "main"}) {
    const auto* f = d.functionNamed(name);
    ASSERT_TRUE(f);
    std::uint64_t cycles = 0, instructions = 0;
    for (std::uint32_t a = f->start; a < f->start + f->size; ++a) {
      cycles += run->counts.cycles[a];
      instructions += run->counts.executed[a];
    }
    const auto it = totals.find(coverC + ":" + name);
    ASSERT_NE(it, totals.end()) << name << "\n" << annotated.output;
    EXPECT_EQ(it->second.first, cycles) << name;
    EXPECT_EQ(it->second.second, instructions) << name;
  }
  // The annotated source shows the loop body's line with its cycles.
  EXPECT_NE(annotated.output.find("total += square(i);"), std::string::npos) << annotated.output;

  // Inclusive: square's is what its ten calls cost, as the run measured them.
  const ran inclusive =
      shell(fmt::format("'{}' --inclusive=yes --threshold=100 '{}'", annotatePath, p.string()),
            elsewhere);
  ASSERT_EQ(inclusive.status, 0) << inclusive.output;
  const auto inclusiveTotals = annotatedTotals(inclusive.output, total);
  const auto* square = d.functionNamed("square");
  std::uint64_t calls = 0, cycles = 0;
  for (const auto& arc : run->arcs) {
    if (arc.callee != square->start) continue;
    calls += arc.calls;
    cycles += arc.inclusiveCycles;
  }
  EXPECT_EQ(calls, 10u);
  ASSERT_TRUE(inclusiveTotals.contains(coverC + ":square")) << inclusive.output;
  EXPECT_EQ(inclusiveTotals.at(coverC + ":square").first, cycles) << inclusive.output;
  EXPECT_GT(cycles, totals.at(coverC + ":square").first);
}

TEST(Callgrind, namesRoutinesByLabelWithoutDebugInfo) {
  NEED_PROGRAMS();
  NEED("callgrind_annotate", annotatePath, "valgrind");
  const auto d = debugInfo::read((programs / "count.dbg").string());
  const auto run = toolstest::runImage(programs / "count.bin");
  std::map<std::uint16_t, std::string> labels;
  for (const auto& s : d.symbols()) {
    // emplace keeps the first name when several labels share an address. Symbols that are not
    // labels are left out, since their value need not be an address in the program.
    if (s.label) labels.emplace(s.value, s.name);
  }
  const fs::path p = scratch(".callgrind");
  quarvel::tools::writeCallgrind(
      p.string(), nullptr,
      [&](std::uint16_t a) {
        auto it = labels.find(a);
        return it == labels.end() ? fmt::format("${:04X}", a) : it->second;
      },
      run->counts, run->arcs);
  const ran annotated = shell(fmt::format("'{}' --threshold=100 '{}'", annotatePath, p.string()));
  ASSERT_EQ(annotated.status, 0) << annotated.output;
  EXPECT_EQ(annotated.output.find("WARNING"), std::string::npos) << annotated.output;
  std::uint64_t total = 0;
  const auto totals = annotatedTotals(annotated.output, total);
  // addtwo: INC zp (5 cycles) twice and RTS (6), ten times; the rest is reset's.
  ASSERT_TRUE(totals.contains("???:addtwo")) << annotated.output;
  EXPECT_EQ(totals.at("???:addtwo"), std::make_pair(std::uint64_t{160}, std::uint64_t{30}));
  ASSERT_TRUE(totals.contains("???:reset")) << annotated.output;
  // Together with addtwo's 160 cycles this must make up the whole run, so no cycle may be charged
  // elsewhere.
  EXPECT_EQ(totals.at("???:reset").first + 160, run->cycles);
  // Labels that are merely branched to must not become routines of their own, even though the
  // callback could name them.
  EXPECT_EQ(totals.size(), 2u) << annotated.output;
}

}  // namespace
