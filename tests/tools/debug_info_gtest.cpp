// The debug-info reader: files cc65 writes for our own programs, and bad files refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "quarvel/tools/debug_info.hpp"
#include "tools/counted_run.hpp"

// GoogleTest's ASSERT_TRUE(x) is the check before *x, which the optional-access
// analysis does not see.
// NOLINTBEGIN(bugprone-unchecked-optional-access)

namespace {

namespace fs = std::filesystem;
using quarvel::tools::debugInfo;
using quarvel::tools::debugInfoError;
using quarvel::tools::lineKind;
using quarvel::tools::sourceLine;
using quarvel::tools::storage;
using toolstest::programs;

// Reads through fileBytes, so in binary: offsets into the string are offsets into the file, and a
// file that cannot be opened throws instead of giving an empty text.
std::string textOf(const fs::path& p) {
  const auto bytes = toolstest::fileBytes(p);
  return {bytes.begin(), bytes.end()};
}

// The line of `file` whose text contains `marker`, counted from 1.
std::uint32_t lineOf(const fs::path& file, std::string_view marker) {
  // The first match wins, so a marker has to be text that does not occur earlier in the file, its
  // comments included.
  std::ifstream in(file);
  std::string line;
  for (std::uint32_t n = 1; std::getline(in, line); ++n) {
    if (line.find(marker) != std::string::npos) return n;
  }
  // ADD_FAILURE marks the test failed but lets it run on. The 0 returned then is no line number,
  // since lines count from 1.
  ADD_FAILURE() << marker << " is not in " << file;
  return 0;
}

// Gives the whole message of the refusal, or "(accepted)" when parse succeeds, so that a table row
// comparing messages fails on a file wrongly accepted. An exception of another type is not caught
// here and fails the test by itself. The name "bad.dbg" passed to parse is what the messages begin
// with.
std::string errorOf(std::string_view text) {
  try {
    debugInfo::parse(text, "bad.dbg", ".");
  } catch (const debugInfoError& e) {
    return e.what();
  }
  return "(accepted)";
}

// A small file as ld65 2.19 writes them: one segment, two lines, a function.
constexpr std::string_view small =
    "version\tmajor=2,minor=0\n"
    "info\tcsym=1,file=2,lib=0,line=2,mod=1,scope=2,seg=1,span=2,sym=1,type=1\n"
    "csym\tid=0,name=\"f\",scope=1,type=0,sc=ext,sym=0\n"
    "file\tid=0,name=\"a.c\",size=10,mtime=0x1,mod=0\n"
    "file\tid=1,name=\"a.s\",size=10,mtime=0x1,mod=0\n"
    "line\tid=0,file=0,line=3,type=1,span=0\n"
    "line\tid=1,file=1,line=7,span=1\n"
    "mod\tid=0,name=\"a.o\",file=0\n"
    "scope\tid=0,name=\"\",mod=0,size=4\n"
    "scope\tid=1,name=\"_f\",mod=0,type=scope,size=4,parent=0,sym=0,span=0\n"
    "seg\tid=0,name=\"CODE\",start=0x000300,size=0x0004,addrsize=absolute,type=ro,"
    "oname=\"a\",ooffs=12\n"
    "span\tid=0,seg=0,start=0,size=4\n"
    "span\tid=1,seg=0,start=1,size=2\n"
    "sym\tid=0,name=\"_f\",addrsize=absolute,size=4,scope=0,def=1,val=0x300,seg=0,type=lab\n"
    "type\tid=0,val=\"00\"\n";

std::string replaced(std::string_view from, std::string_view what, std::string_view with) {
  std::string s(from);
  const auto at = s.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  if (at != std::string::npos) s.replace(at, what.size(), with);
  return s;
}

// With the segment at $0300, span 0 (start 0, size 4) covers $0300 to $0303 and span 1 (start 1,
// size 2) covers $0301 and $0302. So $0301 has two lines, $0300 only the C one, and $0304, one
// past the end, has none.
TEST(DebugInfo, readsTheSmallFile) {
  const auto d = debugInfo::parse(small, "small.dbg", ".");
  ASSERT_EQ(d.files().size(), 2u);
  ASSERT_EQ(d.functions().size(), 1u);
  EXPECT_EQ(d.functions()[0].name, "f");
  EXPECT_EQ(d.functions()[0].symbol, "_f");
  EXPECT_EQ(d.functions()[0].start, 0x300);
  EXPECT_EQ(d.functions()[0].size, 4u);
  EXPECT_EQ(d.functions()[0].declared, (sourceLine{0, 3, lineKind::c}));
  // C first, then the assembler line, where both cover an address.
  const auto at301 = d.linesAt(0x301);
  ASSERT_EQ(at301.size(), 2u);
  EXPECT_EQ(at301[0], (sourceLine{0, 3, lineKind::c}));
  EXPECT_EQ(at301[1], (sourceLine{1, 7, lineKind::assembler}));
  EXPECT_EQ(d.linesAt(0x300).size(), 1u);
  EXPECT_TRUE(d.linesAt(0x304).empty());
  // One byte below the segment: the optional is empty, not the nearest line.
  EXPECT_FALSE(d.lineAt(0x2FF));
  EXPECT_EQ(d.addressOf(1, 7), 0x301);
  EXPECT_EQ(d.addressOf(0, 3), 0x300);
  EXPECT_FALSE(d.addressOf(0, 4));
  // Both lines cover $0302 too; the single-line lookup prefers the C line, as the order of linesAt
  // does.
  EXPECT_EQ(d.describe(*d.lineAt(0x302)), "a.c:3");
  // Compares addresses, not contents: functionAt and functionNamed have to return pointers into
  // the vector that functions() gives, which also lets a caller turn one into an index.
  EXPECT_EQ(d.functionAt(0x303), &d.functions()[0]);
  EXPECT_EQ(d.functionAt(0x304), nullptr);
  // A function answers to its C name and to its assembler symbol with the underscore.
  EXPECT_EQ(d.functionNamed("f"), &d.functions()[0]);
  EXPECT_EQ(d.functionNamed("_f"), &d.functions()[0]);
  EXPECT_EQ(d.functionNamed("g"), nullptr);
  EXPECT_EQ(d.fileNamed("a.s"), 1u);
  EXPECT_EQ(d.fileNamed("some/where/a.c"), 0u);  // the one file of that base name
  EXPECT_FALSE(d.fileNamed("b.c"));
}

TEST(DebugInfo, skipsTheKeysAndRecordsItDoesNotUse) {
  // Keys of its own on every kind, and in a later 2.x a record of a new kind.
  std::string text = replaced(small, "line\tid=1,file=1,line=7,span=1",
                              "line\tid=1,file=1,line=7,span=1,colour=\"red\",weight=0x12");
  // The raised minor version matters for the macro record added below: under 2.0 a record kind
  // that the reader does not know is refused, as the unknownRecord row of the table expects.
  text = replaced(text, "version\tmajor=2,minor=0", "version\tmajor=2,minor=3");
  text += "macro\tid=0,name=\"m\",file=1\n";
  const auto d = debugInfo::parse(text, "later.dbg", ".");
  EXPECT_EQ(d.addressOf(1, 7), 0x301);
  EXPECT_EQ(d.functions().size(), 1u);
}

// ld65 gives the spans of data (.byte, .word, .res) a type, and those of
// instructions none: a line of data in a code segment has no code, though its
// bytes are its own.
TEST(DebugInfo, aLineOfDataInACodeSegmentHasNoCode) {
  // The type=0 added here refers to the type record with id 0 that the small file already has, so
  // the only change is that span 1 now counts as data.
  const std::string text =
      replaced(small, "span\tid=1,seg=0,start=1,size=2", "span\tid=1,seg=0,start=1,size=2,type=0");
  const auto d = debugInfo::parse(text, "data.dbg", ".");
  EXPECT_FALSE(d.addressOf(1, 7));
  EXPECT_TRUE(d.codeOf(1, 7).empty());
  EXPECT_TRUE(d.linesWithCode(1).empty());
  // The C line keeps its address, because its own span 0 has no type. Whether a line has code
  // depends on its spans, not on other lines over the same bytes.
  EXPECT_EQ(d.addressOf(0, 3), 0x300);
  const auto at301 = d.linesAt(0x301);
  // Looking up by address still finds the data line: only the lookups from a line to its code
  // leave it out.
  ASSERT_EQ(at301.size(), 2u);
  EXPECT_EQ(at301[1], (sourceLine{1, 7, lineKind::assembler}));
}

// One row of the refusal table: a damaged variant of the small file and the exact message it has
// to produce.
struct badFile {
  // Also becomes the name of the test, so it has to be unique in the table and made of letters and
  // digits.
  const char* name;
  std::string text;
  // Starts with the number of the line at fault, counted from 1 in the damaged text.
  std::string message;  // all of it after "bad.dbg:"
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// badFile. Without it a failing row would be printed as raw bytes.
void PrintTo(const badFile& b, std::ostream* os) { *os << b.name; }

class DebugInfoRefuses : public testing::TestWithParam<badFile> {};

// The whole message is compared, line number included, so rewording an error in the reader means
// changing its row here.
TEST_P(DebugInfoRefuses, withTheLineAndWhy) {
  EXPECT_EQ(errorOf(GetParam().text), "bad.dbg:" + GetParam().message);
}

// This string and the next are defined above the table because objects in one source file are
// initialised in the order of their definitions.
const std::string cut = std::string(small.substr(0, small.size() - 1));  // no last newline
const std::string lastRecordLost = std::string(small.substr(0, small.rfind("type\t")));

// Each row but the empty one makes a single change to the small file. Rows on ranges go just past
// the limit: a span of 4 bytes at 1 ends at 5 in a segment of 4, a segment of 4 bytes at $FFFE
// ends at $10002, and 0x100000000 needs 33 bits. For noInfo, the version line with its newline
// takes 24 characters, so offset 24 starts the info line, and the length, find minus 23, includes
// its newline; 14 lines remain, hence the 14 in the message.
INSTANTIATE_TEST_SUITE_P(
    Table, DebugInfoRefuses,
    testing::Values(
        badFile{"empty", "", "1: the file is empty: not an ld65 debug file"},
        badFile{"version3", replaced(small, "major=2,minor=0", "major=3,minor=0"),
                "1: version 3.0: this reader reads ld65's version 2.x"},
        badFile{"noVersion", std::string(small.substr(small.find("info"))),
                "1: not an ld65 debug file: it does not start with a version record"},
        badFile{"noTab", replaced(small, "span\tid=1", "span id=1"),
                "13: malformed: expected a record name, a tab and key=value pairs"},
        badFile{"noEquals", replaced(small, "start=1,size=2", "start=1,size2"),
                "13: malformed: \"size2\" is not key=value"},
        badFile{"openQuote", replaced(small, "name=\"a.s\"", "name=\"a.s"),
                "5: malformed: the string of name has no closing quote"},
        badFile{"emptyValue", replaced(small, "line=7,", "line=,"),
                "7: malformed: line has no value"},
        badFile{"trailingComma", replaced(small, "type=1\n", "type=1,\n"),
                "2: malformed: a comma ends the line"},
        badFile{"unknownRecord", replaced(small, "mod\tid=0", "modul\tid=0"),
                "8: unknown record \"modul\""},
        badFile{"notANumber", replaced(small, "start=1,size=2", "start=1,size=two"),
                "13: size=two is not a number"},
        badFile{"numberTooLarge", replaced(small, "start=1,size=2", "start=1,size=0x100000000"),
                "13: size=0x100000000 is not a number"},
        badFile{"missingKey", replaced(small, "line\tid=1,file=1,line=7", "line\tid=1,file=1"),
                "7: a line record without line"},
        badFile{"danglingSpan", replaced(small, "line=7,span=1", "line=7,span=1+9"),
                "7: span=9 refers to a span record that does not exist"},
        badFile{"danglingFile", replaced(small, "line\tid=1,file=1", "line\tid=1,file=2"),
                "7: file=2 refers to a file record that does not exist"},
        badFile{"danglingSegment", replaced(small, "span\tid=1,seg=0", "span\tid=1,seg=1"),
                "13: seg=1 refers to a seg record that does not exist"},
        badFile{"danglingSymbol", replaced(small, "sc=ext,sym=0", "sc=ext,sym=5"),
                "3: sym=5 refers to a sym record that does not exist"},
        badFile{"secondId", replaced(small, "span\tid=1", "span\tid=0"),
                "13: a second span record with id 0"},
        badFile{"spanOutside", replaced(small, "start=1,size=2", "start=1,size=4"),
                "13: a span of 4 bytes at 1 lies outside its segment CODE (4 bytes)"},
        badFile{"segmentPast64K",
                replaced(small, "start=0x000300,size=0x0004", "start=0x00FFFE,size=0x0004"),
                "11: segment CODE at $FFFE of 4 bytes lies beyond 64 KiB"},
        badFile{"labelPast64K", replaced(small, "val=0x300", "val=0x10300"),
                "14: label _f at $10300 lies beyond 64 KiB"},
        badFile{"scopeLoop", replaced(small, "size=4\n", "size=4,parent=1\n"),
                "9: a scope whose parents lead back to itself"},
        badFile{"storageClass", replaced(small, "sc=ext", "sc=heap"),
                "3: unknown storage class sc=heap"},
        badFile{"cutMidRecord", cut,
                "15: the file ends inside a record, without its newline: truncated"},
        badFile{"recordsMissing", lastRecordLost,
                "14: the file ends after 0 of the 1 type records that its info record (line 2) "
                "announces: truncated"},
        badFile{"noInfo", replaced(small, small.substr(24, small.find('\n', 24) - 23), ""),
                "14: no info record: truncated, or not written by ld65"}),
    [](const testing::TestParamInfo<badFile>& i) { return std::string(i.param.name); });

// Every proper prefix of a real file is refused (cut inside a record, or missing
// the records its info line announces), and a byte changed anywhere is read or
// refused, never read past: the sanitizer build checks the second.
TEST(DebugInfo, refusesEveryCutOfARealFileAndSurvivesDamage) {
  // The macro's skip returns from the function it stands in, so it has to come before the first
  // use of a built file.
  NEED_PROGRAMS();
  const std::string text = textOf(programs / "cover.dbg");
  // The intact file has to parse first; otherwise the refusals below would prove nothing about the
  // cuts.
  ASSERT_NO_THROW(debugInfo::parse(text, "cover.dbg", programs.string()));
  // Lengths 0 to 64 are each tried, then the step grows with n: 2 from 64, 101 at 6400. This keeps
  // the number of parses low for a large file. The full length is left out, since that text is
  // valid.
  for (std::size_t n = 0; n < text.size(); n += 1 + n / 64) {
    EXPECT_THROW(debugInfo::parse(std::string_view(text).substr(0, n), "cut.dbg", "."),
                 debugInfoError)
        << "cut at " << n;
  }
  // Characters that mean something in the format: separators, quote, signs, digits and the x of a
  // hex number. There are 11 of them and the loop moves by 7, which shares no factor with 11, so
  // they all take their turn: position 0 gets the tab, 7 the digit 0, 14 the equals sign.
  const std::string damage = "\t\n,=\"+-0x9 ";
  for (std::size_t at = 0; at < text.size(); at += 7) {
    std::string changed = text;
    changed[at] = damage[at % damage.size()];
    try {
      // Parsing without an error is a pass as well, since a changed byte may leave a valid file.
      // Only debugInfoError is caught, so another exception fails the test.
      debugInfo::parse(changed, "damaged.dbg", ".");
    } catch (const debugInfoError& e) {
      // 12 is the length of "damaged.dbg:", the prefix that each refusal has to carry.
      EXPECT_EQ(std::string_view(e.what()).substr(0, 12), "damaged.dbg:") << e.what();
    }
  }
}

TEST(DebugInfo, looksUpSourcesBesideTheFileThenAsWritten) {
  const fs::path folder = fs::path(testing::TempDir()) / "quarvel-tools-lookup";
  // The folder may be left over from an earlier run, and a stale file in it could satisfy a
  // lookup.
  fs::remove_all(folder);
  fs::create_directories(folder / "sub");
  std::ofstream(folder / "sub" / "beside.s") << "; beside\n";
  std::ofstream(folder / "written.s") << "; written\n";
  // Made relative to the current directory, so the name resolves from there and not from the sub
  // folder that parse is given below.
  const std::string written = fs::relative(folder / "written.s", fs::current_path()).string();
  std::string text = replaced(small, "name=\"a.c\"", "name=\"beside.s\"");
  text = replaced(text, "name=\"a.s\"", "name=\"" + written + "\"");
  const auto d = debugInfo::parse(text, "lookup.dbg", (folder / "sub").string());
  EXPECT_EQ(d.files()[0].path, (folder / "sub" / "beside.s").string());
  EXPECT_EQ(d.files()[1].path, fs::absolute(written).lexically_normal().string());
  // The path goes through sub and back out with "..", so it matches only if fileNamed compares
  // normalised paths.
  EXPECT_EQ(d.fileNamed((folder / "sub" / ".." / "written.s").string()), 1u);
  const auto missing = debugInfo::parse(small, "missing.dbg", (folder / "sub").string());
  EXPECT_EQ(missing.files()[0].path, "");  // not found: only its text is lost
  EXPECT_EQ(missing.addressOf(0, 3), 0x300);
}

// ---------------------------------------------------------------------------
// cover.c, built by cl65 -g.

class CoverProgram : public testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so the bodies can use d without
  // checking it. The lookup of cover.c is dereferenced at once because no test of this fixture
  // makes sense without that file.
  void SetUp() override {
    NEED_PROGRAMS();
    d = std::make_unique<debugInfo>(debugInfo::read((programs / "cover.dbg").string()));
    c = *d->fileNamed("cover.c");
  }
  // Null until SetUp has read the debug file.
  std::unique_ptr<debugInfo> d;
  // Index of cover.c in files(), the file number that sourceLine and the line lookups take.
  std::uint32_t c = 0;
  // The tests look up line numbers in this file by text with lineOf, so an edit that only moves
  // lines needs no change here.
  const fs::path source = programs / "cover.c";
};

TEST_F(CoverProgram, hasItsFunctionsWithTheirRanges) {
  const auto* square = d->functionNamed("square");
  const auto* main = d->functionNamed("_main");
  // Has to be an ASSERT, since both pointers are dereferenced from here on.
  ASSERT_TRUE(square && main);
  EXPECT_EQ(square->symbol, "_square");
  EXPECT_EQ(main->name, "main");
  // Their symbols are their entries; main follows square in CODE.
  const auto& syms = d->symbols();
  // A missing symbol is reported and gives -1, which equals no address, so the comparison using it
  // fails too.
  auto value = [&](std::string_view name) {
    auto it = std::find_if(syms.begin(), syms.end(), [&](const auto& s) { return s.name == name; });
    EXPECT_NE(it, syms.end()) << name;
    return it == syms.end() ? -1 : it->value;
  };
  EXPECT_EQ(square->start, value("_square"));
  // cc65's own names, which a user's label for the same value outranks.
  for (const auto& sym : syms) EXPECT_EQ(sym.internal, sym.name == "__SIM6502__") << sym.name;
  EXPECT_EQ(main->start, value("_main"));
  // Ranges are half open: square's end is main's first byte. The three lookups below test that
  // edge from both sides, with main's last byte, the byte before main and the byte just past it.
  EXPECT_EQ(square->start + square->size, main->start);
  EXPECT_EQ(d->functionAt(static_cast<std::uint16_t>(main->start + main->size - 1)), main);
  EXPECT_EQ(d->functionAt(static_cast<std::uint16_t>(main->start - 1)), square);
  EXPECT_EQ(d->functionAt(static_cast<std::uint16_t>(main->start + main->size)), nullptr);
  ASSERT_TRUE(square->declared);
  EXPECT_EQ(*square->declared, (sourceLine{c, lineOf(source, "int square(int x)"), lineKind::c}));
}

TEST_F(CoverProgram, mapsLinesToAddressesAndBack) {
  const std::uint32_t body = lineOf(source, "total += square(i);");
  const auto at = d->addressOf(c, body);
  ASSERT_TRUE(at);
  const auto lines = d->linesAt(*at);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], (sourceLine{c, body, lineKind::c}));
  EXPECT_EQ(d->describe(lines[0]), "cover.c:" + std::to_string(body));
  // The assembler line cc65 wrote for it, in cover.s (which cl65 removed).
  EXPECT_EQ(lines[1].kind, lineKind::assembler);
  EXPECT_EQ(d->files()[lines[1].file].name, "cover.s");
  EXPECT_EQ(d->files()[lines[1].file].path, "");
  EXPECT_FALSE(d->files()[lines[1].file].library);
  // Every line with code, in order, each at its own first address.
  const auto withCode = d->linesWithCode(c);
  ASSERT_FALSE(withCode.empty());
  EXPECT_TRUE(std::is_sorted(withCode.begin(), withCode.end()));
  // Checks the round trip: each listed line gives its address, and that address gives the line
  // back, though not always alone, since several lines can cover one address.
  for (const auto& [line, address] : withCode) {
    EXPECT_EQ(d->addressOf(c, line), address);
    const auto l = d->linesAt(address);
    EXPECT_NE(std::find(l.begin(), l.end(), sourceLine{c, line, lineKind::c}), l.end()) << line;
  }
  // cc65 gives a function's entry to its first line with code: square's header, which
  // pushes its argument, and main's loop, which makes room for i.
  std::vector<std::uint32_t> numbers;
  numbers.reserve(withCode.size());
  for (const auto& [line, address] : withCode) numbers.push_back(line);
  const std::uint32_t ret = lineOf(source, "return total == 285");
  // The lines one after "return y;" and after main's return are the closing braces, which have the
  // code that leaves the function. The closing braces of the loop and of the if are not in the
  // list, nor are the declarations of total and i.
  const std::vector<std::uint32_t> expected = {lineOf(source, "int square(int x)"),
                                               lineOf(source, "int y = x * x;"),
                                               lineOf(source, "return y;"),
                                               lineOf(source, "return y;") + 1,
                                               lineOf(source, "for (i = 0"),
                                               body,
                                               lineOf(source, "if (total == 0)"),
                                               lineOf(source, "total = -1;"),
                                               ret,
                                               ret + 1};
  EXPECT_EQ(numbers, expected);
  EXPECT_FALSE(d->addressOf(c, lineOf(source, "static int total;")));  // BSS: data, no code
  // This line never runs, as total is 285 by then, but it has an address: the lookup is about code
  // that exists, not code that was executed.
  EXPECT_TRUE(d->addressOf(c, lineOf(source, "total = -1;")));
}

TEST_F(CoverProgram, hasItsCSymbols) {
  const auto& cs = d->cSymbols();
  auto named = [&](std::string_view n) {
    auto it = std::find_if(cs.begin(), cs.end(), [&](const auto& s) { return s.name == n; });
    EXPECT_NE(it, cs.end()) << n;
    return *it;
  };
  const auto* square = d->functionNamed("square");
  const auto* main = d->functionNamed("main");
  // A C symbol names its function by index, so the pointer is turned into one by its distance from
  // the start of the vector. That holds only for pointers that came from functions().
  const auto index = [&](const auto* f) {
    return static_cast<std::size_t>(f - d->functions().data());
  };
  EXPECT_EQ(named("y").sc, storage::automatic);
  // Offsets are relative to the function's own frame: the argument x is at 0 and a local int, two
  // bytes wide in cc65, lies below it at -2. That is why i in main has -2 as well.
  EXPECT_EQ(named("y").offset, -2);
  EXPECT_EQ(named("y").function, index(square));
  EXPECT_EQ(named("x").offset, 0);
  EXPECT_EQ(named("x").function, index(square));
  EXPECT_EQ(named("i").offset, -2);
  EXPECT_EQ(named("i").function, index(main));
  EXPECT_EQ(named("main").sc, storage::external);
  EXPECT_EQ(named("main").address, main->start);
  EXPECT_EQ(named("square").address, square->start);
  // An automatic variable has no fixed address, only its offset.
  EXPECT_FALSE(named("y").address);
}

TEST_F(CoverProgram, marksTheLibrarySources) {
  std::size_t library = 0;
  for (const auto& f : d->files()) {
    if (f.name == "cover.c") {
      EXPECT_FALSE(f.library);
      EXPECT_EQ(f.path, (programs / "cover.c").lexically_normal().string());
    }
    if (f.name.starts_with("runtime/") || f.name.starts_with("/usr/share/cc65/")) {
      EXPECT_TRUE(f.library) << f.name;
    }
    // The flag adds 0 or 1.
    library += f.library;
  }
  // A lower bound and not an exact count. It keeps the test from passing when no file at all is
  // marked as library.
  EXPECT_GE(library, 5u);
}

TEST_F(CoverProgram, hasItsSegmentsAndFitsItsImage) {
  const auto& segs = d->segments();
  auto code =
      std::find_if(segs.begin(), segs.end(), [](const auto& s) { return s.name == "CODE"; });
  ASSERT_NE(code, segs.end());
  EXPECT_EQ(code->outputName, "cover");
  ASSERT_TRUE(code->outputOffset);
  EXPECT_TRUE(code->code);
  // A sim6502 file: the header's 12 bytes, then the bytes from its load address.
  const auto image = toolstest::fileBytes(programs / "cover");
  const std::uint16_t load = static_cast<std::uint16_t>(image[8] | image[9] << 8);
  // The position in the file is the distance from the load address plus the header: with a load
  // address of $0200, a segment at $0210 would be at 12 + 16 = 28.
  EXPECT_EQ(*code->outputOffset, 12u + code->start - load);
  EXPECT_NO_THROW(d->checkImage(image, "cover"));
}

TEST_F(CoverProgram, refusesTheImageOfAnotherBuild) {
  const auto other = toolstest::fileBytes(programs / "other");
  const std::string otherPath = (programs / "other").string();
  try {
    d->checkImage(other, otherPath);
    ADD_FAILURE() << "accepted";
  } catch (const debugInfoError& e) {
    // The message names both files before the segment that differs, so the user can see which pair
    // does not match.
    EXPECT_TRUE(std::string_view(e.what()).starts_with(d->path() + " does not belong to " +
                                                       otherPath + ": its segment "))
        << e.what();
  }
  // The other way round: a larger program than the debug file describes.
  const auto otherInfo = debugInfo::read((programs / "other.dbg").string());
  const auto image = toolstest::fileBytes(programs / "cover");
  EXPECT_THROW(otherInfo.checkImage(image, "cover"), debugInfoError);
  // Code after the last segment is another build's; fill, as ld65 pads an area, is not.
  auto grown = image;
  // Three bytes that are not zero, LDA #1 and RTS, stand for code that no segment accounts for.
  grown.insert(grown.end(), {0xA9, 0x01, 0x60});
  EXPECT_THROW(d->checkImage(grown, "cover"), debugInfoError);
  auto filled = image;
  // resize appends zero bytes, which pass as fill.
  filled.resize(filled.size() + 64);
  EXPECT_NO_THROW(d->checkImage(filled, "cover"));
  auto shortened = image;
  // With one byte gone, the last segment in the file no longer fits in the image.
  shortened.pop_back();
  EXPECT_THROW(d->checkImage(shortened, "cover"), debugInfoError);
}

// Another build of the same layout: its output file, where it is still on disk,
// holds other bytes than the image loaded.
TEST(DebugInfo, refusesAnotherBuildOfTheSameLayoutByItsOutputFile) {
  // The two programs differ only in the constant that main returns, so segment addresses and sizes
  // cannot tell them apart. What can is the output file named in the debug info, read from disk
  // and compared with the image.
  NEED_PROGRAMS();
  const fs::path three = programs / "constant";
  const fs::path four = programs / "constant4";
  const auto image = toolstest::fileBytes(three);
  const auto fourInfo = debugInfo::read((programs / "constant4.dbg").string());
  try {
    fourInfo.checkImage(image, three.string());
    ADD_FAILURE() << "accepted";
  } catch (const debugInfoError& e) {
    const std::string what = e.what();
    EXPECT_TRUE(what.starts_with(fourInfo.path() + " does not belong to " + three.string() +
                                 ": its segment "))
        << what;
    EXPECT_NE(what.find("was written to " + four.string() + ", whose bytes there differ"),
              std::string::npos)
        << what;
  }
  // Each build's own image, and a copy of it elsewhere, are its own.
  EXPECT_NO_THROW(fourInfo.checkImage(toolstest::fileBytes(four), four.string()));
  const auto threeInfo = debugInfo::read((programs / "constant.dbg").string());
  const fs::path copy = fs::path(testing::TempDir()) / "quarvel-tools-constant-copy";
  // The copy stays in the temporary folder after the test, so a later run has to be able to
  // overwrite it.
  fs::copy_file(three, copy, fs::copy_options::overwrite_existing);
  // The image's path differs from the recorded output file but its bytes are equal, so the
  // decision rests on the bytes.
  EXPECT_NO_THROW(threeInfo.checkImage(toolstest::fileBytes(copy), copy.string()));
  // An output file that is not on disk changes nothing: the layout is the same.
  std::ifstream in(programs / "constant4.dbg");
  // The extra parentheses around the first iterator keep C++ from reading this line as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Ends because the new text does not contain the one searched for. The 17 below is the length of
  // oname="constant4" with both quotes.
  for (std::size_t at; (at = text.find("oname=\"constant4\"")) != std::string::npos;) {
    text.replace(at, 17, "oname=\"gone4\"");
  }
  const auto gone = debugInfo::parse(text, "gone4.dbg", programs.string());
  EXPECT_NO_THROW(gone.checkImage(image, three.string()));
}

// ---------------------------------------------------------------------------
// count.s, assembled by ca65 -g and linked by ld65 --dbgfile.

TEST(CountProgram, hasItsProcLabelsEquatesAndMacroLines) {
  NEED_PROGRAMS();
  const auto d = debugInfo::read((programs / "count.dbg").string());
  const auto* addtwo = d.functionNamed("addtwo");
  ASSERT_TRUE(addtwo);
  // Two bytes for each INC and one for RTS.
  EXPECT_EQ(addtwo->size, 5u);  // inc zp, inc zp, rts
  const auto s = *d.fileNamed("count.s");
  EXPECT_EQ(d.files()[s].path, (programs / "count.s").lexically_normal().string());
  // An assembler procedure has no C header to point to, so its declared line is one of its
  // instructions and has the assembler kind.
  EXPECT_EQ(addtwo->declared,
            (sourceLine{s, lineOf(programs / "count.s", "inc     sum"), lineKind::assembler}));
  const auto& syms = d.symbols();
  auto find = [&](std::string_view n) {
    return std::find_if(syms.begin(), syms.end(), [&](const auto& x) { return x.name == n; });
  };
  ASSERT_NE(find("loop"), syms.end());
  EXPECT_TRUE(find("loop")->label);
  // A label's value is an address and can be looked up as one; here it leads to the instruction at
  // the label.
  EXPECT_EQ(d.lineAt(find("loop")->value),
            (sourceLine{s, lineOf(programs / "count.s", "jsr     addtwo"), lineKind::assembler}));
  ASSERT_NE(find("flagC"), syms.end());
  // An equate has a value but marks no place in the program, so 1 must not be taken for the
  // address $0001.
  EXPECT_FALSE(find("flagC")->label);
  EXPECT_EQ(find("flagC")->value, 1);
  EXPECT_FALSE(find("flagC")->internal);
  ASSERT_NE(find("fail_sum"), syms.end());
  EXPECT_EQ(find("fail_sum")->value, 0xF010);
  // The failure trap's JMP comes from program.inc's macro, expanded in count.s.
  const auto lines = d.linesAt(0xF010);
  ASSERT_FALSE(lines.empty());
  // The macro's line comes last among the lines of an address, so back() picks it whatever else
  // covers $F010.
  EXPECT_EQ(lines.back().kind, lineKind::macro);
  EXPECT_EQ(fs::path(d.files()[lines.back().file].name).filename(), "program.inc");
  EXPECT_FALSE(d.files()[lines.back().file].library);
  // A raw image loaded at 0, as the test programs are; not at another address.
  const auto image = toolstest::fileBytes(programs / "count.bin");
  EXPECT_NO_THROW(d.checkImage(image, "count.bin"));
  // The third argument is the address the image is taken to be loaded at, 0 in the call above. At
  // $0100 each byte would belong 256 addresses higher, and the segments no longer match.
  EXPECT_THROW(d.checkImage(image, "count.bin", 0x0100), debugInfoError);
}

}  // namespace
// NOLINTEND(bugprone-unchecked-optional-access)
