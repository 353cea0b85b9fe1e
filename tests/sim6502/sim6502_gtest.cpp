// quarvel-run on programs that cc65 built for its sim6502 target: what they
// print, the arguments, input, files and status they get, and the files it
// refuses to run.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;
using e2e::outcome;

constexpr std::string_view prefix = "quarvel-sim6502-";

// `text` as one word for the shell.
std::string shellWord(std::string_view text) {
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  word += '\'';
  return word;
}

// `word` quoted for the shell after the words in `args`.
void addWord(std::string& args, std::string_view word) {
  args += ' ';
  args += shellWord(word);
}

// quarvel-run with `args` (already quoted for the shell).
outcome run(const std::string& args, const fs::path& input = "/dev/null",
            const fs::path& cwd = {}) {
  return e2e::runProgram(QUARVEL_RUN_PATH, args, prefix, input, cwd);
}

// A file of the running test's own holding `text`.
fs::path writeFile(std::string_view suffix, std::string_view text) {
  fs::path path = e2e::scratch(prefix, suffix);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// An empty folder of the running test's own.
fs::path scratchFolder() {
  fs::path folder = e2e::scratch(prefix, ".d");
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    if (end == std::string::npos) {
      lines.push_back(text.substr(from));
      break;
    }
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// ---------------------------------------------------------------------------
// printf

struct printed {
  std::string_view format;
  std::string_view text;  // what C has the format print with printf.c's arguments
};

// In printf.c's order; the argument in the comment.
const printed conversions[] = {
    {"%d", "0"},                 // 0
    {"%d", "42"},                // 42
    {"%d", "-42"},               // -42
    {"%d", "32767"},             // INT_MAX
    {"%d", "-32768"},            // INT_MIN
    {"%i", "-7"},                // -7
    {"%i", "1000"},              // 1000
    {"%c", "A"},                 // 'A'
    {"%c", "0"},                 // '0'
    {"%%", "%"},                 // none used
    {"%5d", "   42"},            // 42
    {"%-5d", "42   "},           // 42
    {"%05d", "00042"},           // 42
    {"%2d", "12345"},            // 12345
    {"%+d", "+42"},              // 42
    {"%+d", "-42"},              // -42
    {"%+d", "+0"},               // 0
    {"%+5d", "  +42"},           // 42
    {"%-+5d", "+42  "},          // 42
    {"% d", " 42"},              // 42
    {"% d", "-42"},              // -42
    {"% 5d", "   42"},           // 42
    {"%+ d", "+42"},             // 42: + wins over the space
    {"%3c", "  A"},              // 'A'
    {"%-3c", "A  "},             // 'A'
    {"%hd", "-1"},               // -1
    {"[%d,%d]", "[1,2]"},        // 1, 2
    {"%u", "0"},                 // 0
    {"%u", "40000"},             // 40000u
    {"%u", "65535"},             // UINT_MAX
    {"%7u", "  65535"},          // 65535u
    {"%hu", "65535"},            // 65535u
    {"%o", "10"},                // 8
    {"%o", "77777"},             // 077777
    {"%#o", "010"},              // 8
    {"%x", "0"},                 // 0
    {"%x", "beef"},              // 0xbeef
    {"%X", "BEEF"},              // 0xbeef
    {"%x", "ffff"},              // UINT_MAX
    {"%#x", "0xff"},             // 255
    {"%#X", "0XFF"},             // 255
    {"%08X", "00000ABC"},        // 0xabc
    {"%-8x", "abc     "},        // 0xabc
    {"%ld", "0"},                // 0L
    {"%ld", "100000"},           // 100000L
    {"%ld", "-100000"},          // -100000L
    {"%ld", "2147483647"},       // LONG_MAX
    {"%ld", "-2147483648"},      // LONG_MIN
    {"%li", "-65536"},           // -65536L
    {"%12ld", "  -123456789"},   // -123456789L
    {"%-12ld", "123456789   "},  // 123456789L
    {"%+ld", "+65536"},          // 65536L
    {"% ld", " 65536"},          // 65536L
    {"%lu", "4294967295"},       // ULONG_MAX
    {"%lu", "65536"},            // 65536UL
    {"%lx", "deadbeef"},         // 0xdeadbeefUL
    {"%lX", "DEADBEEF"},         // 0xdeadbeefUL
    {"%lo", "17777777777"},      // 017777777777UL
    {"%lo", "37777777777"},      // ULONG_MAX
    {"%#lx", "0x10000"},         // 0x10000UL
    {"%s", "hello"},             // "hello"
    {"%s", ""},                  // ""
    {"%8s", "   hello"},         // "hello"
    {"%-8s", "hello   "},        // "hello"
    {"%.3s", "hel"},             // "hello"
    {"%8.3s", "     hel"},       // "hello"
    {"%-8.3s", "hel     "},      // "hello"
    {"%.10s", "hello"},          // "hello"
    {"%2s", "hello"},            // "hello"
    {"%*d 6", "    42"},         // 6, 42
    {"%-*d 6", "42    "},        // 6, 42
    {"%.*s 3", "hel"},           // 3, "hello"
    {"%*.*s 6 2", "    he"},     // 6, 2, "hello"
    // printf's count for "%s %d" of "abc", -100; then what %n stored after
    // "abc%n", and after "%5s%n" of "x".
    {"abc -100", "8"},
    {"abc", "3"},
    {"    x", "5"},
};

TEST(Sim6502Printf, PrintsEachConversionAsCHasIt) {
  const outcome r = run(shellWord(QUARVEL_SIM6502_PRINTF));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), std::size(conversions)) << r.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string expected(conversions[i].format);
    expected += '|';
    expected += conversions[i].text;
    expected += '|';
    EXPECT_EQ(lines[i], expected) << "line " << i + 1;
  }
  EXPECT_TRUE(r.out.ends_with('\n'));
}

// ---------------------------------------------------------------------------
// Arguments

// What args.c prints for `argv`.
std::string argsOutput(const std::vector<std::string>& argv) {
  std::string text = "argc=" + std::to_string(argv.size()) + "\n";
  for (std::size_t i = 0; i < argv.size(); ++i) {
    text += "argv[" + std::to_string(i) + "]=[" + argv[i] + "]\n";
  }
  return text;
}

TEST(Sim6502Arguments, MainGetsTheWordsAfterThePathAsTheyAre) {
  struct row {
    std::vector<std::string> words;
  };
  const row rows[] = {
      {{}},
      {{"one"}},
      {{"two words", "", "x"}},
      {{"it's", "\"quoted\"", "$HOME", "tab\there"}},
      // quarvel-run's own options, after the path, are the program's words.
      {{"--trace", "x"}},
      {{"--profile", "--bus-trace", "--trace=out.txt"}},
      {{"--help", "-h", "--version"}},
      {{"--max-instructions", "5", "--cpu", "65c02", "--stats", "--any-path"}},
      {{"--", "x"}},
      {{"-"}},
  };
  for (const row& r : rows) {
    std::string args = shellWord(QUARVEL_SIM6502_ARGS);
    std::vector<std::string> argv{QUARVEL_SIM6502_ARGS};
    for (const std::string& w : r.words) {
      addWord(args, w);
      argv.push_back(w);
    }
    SCOPED_TRACE(args);
    const outcome o = run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, argsOutput(argv));
    EXPECT_EQ(o.err, "");
  }
}

TEST(Sim6502Arguments, ManyArgumentsAllArrive) {
  std::string args = shellWord(QUARVEL_SIM6502_ARGS);
  std::vector<std::string> argv{QUARVEL_SIM6502_ARGS};
  for (int i = 0; i < 60; ++i) {
    const std::string word = "argument-" + std::to_string(i);
    addWord(args, word);
    argv.push_back(word);
  }
  const outcome o = run(args);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, argsOutput(argv));
}

// The path as it was given, relative or not.
TEST(Sim6502Arguments, ArgvZeroIsThePathAsGiven) {
  const fs::path program(QUARVEL_SIM6502_ARGS);
  const std::string name = program.filename().string();
  for (const std::string& path :
       {name, "./" + name, "../" + program.parent_path().filename().string() + "/" + name}) {
    SCOPED_TRACE(path);
    const outcome o = run(shellWord(path) + " x", "/dev/null", program.parent_path());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, argsOutput({path, "x"}));
  }
}

// quarvel-run's options go before the path, and are its own: here it traces
// nothing, though the program gets --trace.
TEST(Sim6502Arguments, OptionsBeforeThePathAreTheRunners) {
  const outcome o = run("--max-instructions 100000000 --cpu nmos6502 " +
                        shellWord(QUARVEL_SIM6502_ARGS) + " --trace x");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, argsOutput({QUARVEL_SIM6502_ARGS, "--trace", "x"}));
  EXPECT_EQ(o.err, "");
}

// As with other commands, -- ends the options: what follows is the path, even
// one that starts with a dash.
TEST(Sim6502Arguments, ADoubleDashEndsTheRunnersOptions) {
  const fs::path work = scratchFolder();
  fs::copy_file(QUARVEL_SIM6502_ARGS, work / "-args");
  for (const std::string_view path :
       {std::string_view(QUARVEL_SIM6502_ARGS), std::string_view("-args")}) {
    SCOPED_TRACE(path);
    const outcome o =
        run("--max-instructions 100000000 -- " + shellWord(path) + " a", "/dev/null", work);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, argsOutput({std::string(path), "a"}));
  }
}

// ---------------------------------------------------------------------------
// Standard input

std::string upperCased(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

TEST(Sim6502Stdin, IsReadToItsEnd) {
  std::string longText;
  for (int i = 0; i < 50; ++i) longText += "line " + std::to_string(i) + " of the long input\n";
  struct row {
    std::string_view name;
    std::string input;
    std::string output;  // a to z upper-cased
    std::string counts;
  };
  const row rows[] = {
      {"lines", "Hello, world\nsecond line z\n", "HELLO, WORLD\nSECOND LINE Z\n",
       "27 bytes, 2 lines\n"},
      {"empty", "", "", "0 bytes, 0 lines\n"},
      {"no newline at the end", "abc\ndef", "ABC\nDEF", "7 bytes, 1 lines\n"},
      // Byte FF is a byte, not the end; a zero is a byte too.
      {"bytes 00 and FF", std::string("a\0b\xFF\n", 5), std::string("A\0B\xFF\n", 5),
       "5 bytes, 1 lines\n"},
      {"blocks and more", longText, upperCased(longText),
       std::to_string(longText.size()) + " bytes, 50 lines\n"},
  };
  for (const std::string_view mode : {"getchar", "fread"}) {
    for (const row& r : rows) {
      SCOPED_TRACE(std::string(mode) + ": " + std::string(r.name));
      const fs::path input = writeFile(".in", r.input);
      const outcome o = run(shellWord(QUARVEL_SIM6502_STDIN) + " " + std::string(mode), input);
      EXPECT_EQ(o.status, 0);
      EXPECT_EQ(o.out, r.output);
      EXPECT_EQ(o.err, r.counts);
    }
  }
}

// ---------------------------------------------------------------------------
// Files

// What files.c writes to the file `name`.
std::string filesContent(const std::string& name) {
  std::string text;
  for (int i = 1; i <= 3; ++i) text += "line " + std::to_string(i) + " of " + name + "\n";
  return text + "appended\n";
}

TEST(Sim6502Files, AreWrittenAndReadBackBeneathTheWorkingDirectory) {
  const fs::path work = scratchFolder();
  fs::create_directories(work / "sub");
  // "w" truncates what was there.
  std::ofstream(work / "old.txt") << std::string(500, 'x') << '\n';
  for (const std::string name :
       {"new.txt", "old.txt", "sub/new.txt", "./dot.txt", "sub/../up.txt"}) {
    SCOPED_TRACE(name);
    const outcome o =
        run(shellWord(QUARVEL_SIM6502_FILES) + " " + shellWord(name), "/dev/null", work);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, name + ": 4 lines by fgets, same by fread\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(e2e::slurp(work / name), filesContent(name));
  }
}

// Without --any-path an absolute name, a climb out with .., and a symbolic link
// that leads out all fail as a missing file does; with it they open.
TEST(Sim6502Files, OutsideTheWorkingDirectoryOpenOnlyWithAnyPath) {
  const fs::path folder = scratchFolder();
  const fs::path work = folder / "work";
  fs::create_directories(work / "sub");
  std::ofstream(folder / "outside.txt") << "outside line\n";
  std::ofstream(work / "inside.txt") << "inside line\n";
  fs::create_symlink("../outside.txt", work / "link.txt");
  struct row {
    std::string name;
    std::string_view confined;  // what files.c prints after the name without --any-path
    std::string_view anyPath;   // and with it
  };
  const row rows[] = {
      {(folder / "outside.txt").string(), "cannot open", "outside line"},
      {"../outside.txt", "cannot open", "outside line"},
      {"sub/../../outside.txt", "cannot open", "outside line"},
      {"link.txt", "cannot open", "outside line"},
      {"missing.txt", "cannot open", "cannot open"},
      {"inside.txt", "inside line", "inside line"},
      {(work / "inside.txt").string(), "cannot open", "inside line"},
      {"sub/../inside.txt", "inside line", "inside line"},
  };
  std::string args = shellWord(QUARVEL_SIM6502_FILES) + " made.txt";
  std::string confined = "made.txt: 4 lines by fgets, same by fread\n";
  std::string anyPath = confined;
  for (const row& r : rows) {
    addWord(args, r.name);
    confined.append(r.name).append(": ").append(r.confined).append("\n");
    anyPath.append(r.name).append(": ").append(r.anyPath).append("\n");
  }
  const outcome without = run(args, "/dev/null", work);
  EXPECT_EQ(without.status, 0) << without.err;
  EXPECT_EQ(without.out, confined);
  // After the path --any-path is the program's, which tries to open it.
  const outcome after = run(args + " --any-path", "/dev/null", work);
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, confined + "--any-path: cannot open\n");
  const outcome with = run("--any-path " + args, "/dev/null", work);
  EXPECT_EQ(with.status, 0) << with.err;
  EXPECT_EQ(with.out, anyPath);
}

TEST(Sim6502Files, OutsideTheWorkingDirectoryAreCreatedOnlyWithAnyPath) {
  const fs::path folder = scratchFolder();
  const fs::path work = folder / "work";
  fs::create_directories(work);
  for (const std::string& name :
       {(folder / "absolute.txt").string(), std::string("../climbed.txt")}) {
    SCOPED_TRACE(name);
    const fs::path made = name.starts_with('/') ? fs::path(name) : work / name;
    const std::string args = shellWord(QUARVEL_SIM6502_FILES) + " " + shellWord(name);
    const outcome without = run(args, "/dev/null", work);
    EXPECT_EQ(without.status, 1);
    EXPECT_EQ(without.out, name + ": cannot write\n");
    EXPECT_FALSE(fs::exists(made));
    const outcome with = run("--any-path " + args, "/dev/null", work);
    EXPECT_EQ(with.status, 0) << with.err;
    EXPECT_EQ(with.out, name + ": 4 lines by fgets, same by fread\n");
    EXPECT_EQ(e2e::slurp(made), filesContent(name));
  }
}

// ---------------------------------------------------------------------------
// Exit status

// The status is the program's, whichever way it ends, and the atexit function
// runs first. quarvel-run gives its own failures statuses 2 to 5 as well, with
// a message on standard error; a program that exits gets none.
TEST(Sim6502Status, IsTheProgramsOwn) {
  struct row {
    std::string_view number;
    int status;
  };
  const row rows[] = {
      {"0", 0}, {"1", 1},   {"2", 2},     {"3", 3},    {"4", 4},
      {"5", 5}, {"42", 42}, {"255", 255}, {"-1", 255},  // the low 8 bits, as a host status
  };
  for (const std::string_view how : {"return", "exit", "nested"}) {
    for (const row& r : rows) {
      const std::string args =
          shellWord(QUARVEL_SIM6502_STATUS) + " " + std::string(r.number) + " " + std::string(how);
      SCOPED_TRACE(args);
      const outcome o = run(args);
      EXPECT_EQ(o.status, r.status);
      EXPECT_EQ(o.out, "atexit\n");
      EXPECT_EQ(o.err, "");
    }
  }
}

TEST(Sim6502Status, IsTheSameWithTheSummaryOfStats) {
  const outcome o = run("--stats " + shellWord(QUARVEL_SIM6502_STATUS) + " 42 exit");
  EXPECT_EQ(o.status, 42);
  EXPECT_EQ(o.out, "atexit\n");
  EXPECT_NE(o.err.find("instructions: "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("time: "), std::string::npos) << o.err;
}

TEST(Sim6502Status, IsThreeWithASummaryWhenTheInstructionsRunOut) {
  const outcome o = run("--max-instructions 100 " + shellWord(QUARVEL_SIM6502_STATUS) + " 0 exit");
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("instruction limit"), std::string::npos) << o.err;
}

// A simulator program ends by exiting: stopped anywhere else, at --stop-at
// too (and with --expect there), it has failed.
TEST(Sim6502Status, IsOneWhenTheRunStopsAtTheStopAddress) {
  std::ifstream in(QUARVEL_SIM6502_STATUS, std::ios::binary);
  std::array<unsigned char, 12> header{};
  in.read(reinterpret_cast<char*>(header.data()), header.size());
  const unsigned start = header[10] | static_cast<unsigned>(header[11]) << 8U;  // the reset address
  const std::string stop = "--stop-at " + std::to_string(start);
  const std::string expect = " --expect " + std::to_string(start);
  for (const std::string& options : {stop, stop + expect}) {
    std::string args = options;
    args += " ";
    args += shellWord(QUARVEL_SIM6502_STATUS);
    args += " 0 exit";
    const outcome o = run(args);
    EXPECT_EQ(o.status, 1) << options;
    EXPECT_EQ(o.out, "") << options;
    EXPECT_NE(o.err.find("stop: stop address $"), std::string::npos) << options << o.err;
  }
}

// ---------------------------------------------------------------------------
// main in assembler

TEST(Sim6502Assembler, MainWritesToBothStreamsAndReturnsItsStatus) {
  const outcome o = run(shellWord(QUARVEL_SIM6502_SIM));
  EXPECT_EQ(o.status, 42);
  EXPECT_EQ(o.out, "sim.s to standard output\n");
  EXPECT_EQ(o.err, "sim.s to standard error\n");
}

// ---------------------------------------------------------------------------
// The header

bytes readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path writeBytes(const bytes& b, std::string_view suffix) {
  fs::path path = e2e::scratch(prefix, suffix);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return path;
}

void setWord(bytes& b, std::size_t at, unsigned value) {
  b[at] = static_cast<std::uint8_t>(value);
  b[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

constexpr std::size_t headerSize = 12;
constexpr std::size_t versionByte = 5;
constexpr std::size_t cpuByte = 6;
constexpr std::size_t loadWord = 8;

// status.c with its header changed; what runs prints "atexit", so a refused
// file prints nothing.
TEST(Sim6502Header, ABrokenOneIsRefusedBeforeAnythingRuns) {
  const bytes program = readBytes(QUARVEL_SIM6502_STATUS);
  ASSERT_GT(program.size(), headerSize);
  const std::size_t imageSize = program.size() - headerSize;
  const auto with = [&](std::size_t at, std::uint8_t value) {
    bytes b = program;
    b[at] = value;
    return b;
  };
  const auto cut = [&](std::size_t size) {
    return bytes(program.begin(), program.begin() + static_cast<std::ptrdiff_t>(size));
  };
  const auto loadAt = [&](unsigned load) {
    bytes b = program;
    setWord(b, loadWord, load);
    return b;
  };
  struct row {
    std::string_view name;
    bytes file;
    std::string_view options = "";
  };
  const row rows[] = {
      {"the signature alone", cut(5)},
      {"a header of 11 bytes", cut(headerSize - 1)},
      {"version 0", with(versionByte, 0)},
      {"version 1", with(versionByte, 1)},
      {"version 3", with(versionByte, 3)},
      {"CPU type 2", with(cpuByte, 2)},
      {"CPU type FF", with(cpuByte, 0xFF)},
      {"CPU type 2 on the 65C02", with(cpuByte, 2), "--cpu 65c02"},
      {"a 65C02 program on the NMOS 6502", with(cpuByte, 1), "--cpu nmos6502"},
      {"a 65C02 program on the documented NMOS 6502", with(cpuByte, 1),
       "--cpu nmos6502-documented"},
      {"a 65C02 program on the 2A03", with(cpuByte, 1), "--cpu 2a03"},
      {"an image a byte past FFFF", loadAt(static_cast<unsigned>(0x10001 - imageSize))},
      {"an image at FFFF", loadAt(0xFFFF)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const fs::path file = writeBytes(r.file, ".prg");
    const outcome o = run(std::string(r.options) + " " + shellWord(file.string()) + " 42 exit");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err, "");
    EXPECT_EQ(o.err.find("stop:"), std::string::npos) << o.err;
  }
}

TEST(Sim6502Header, A65C02ProgramRunsOnThe65C02AndA6502ProgramOnAny) {
  bytes marked = readBytes(QUARVEL_SIM6502_STATUS);
  ASSERT_GT(marked.size(), headerSize);
  marked[cpuByte] = 1;
  const fs::path markedFile = writeBytes(marked, ".prg");
  struct row {
    std::string_view name;
    std::string program;
    std::string_view options;
  };
  const row rows[] = {
      {"built for the 65C02", QUARVEL_SIM65C02_STATUS, "--cpu 65c02"},
      {"marked for the 65C02", markedFile.string(), "--cpu 65c02"},
      {"built for the 6502, on the 65C02", QUARVEL_SIM6502_STATUS, "--cpu 65c02"},
      {"built for the 6502, on the NMOS 6502", QUARVEL_SIM6502_STATUS, "--cpu nmos6502"},
      {"built for the 6502, on the 2A03", QUARVEL_SIM6502_STATUS, "--cpu 2a03"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const outcome o = run(std::string(r.options) + " " + shellWord(r.program) + " 42 exit");
    EXPECT_EQ(o.status, 42) << o.err;
    EXPECT_EQ(o.out, "atexit\n");
    EXPECT_EQ(o.err, "");
  }
}

// An image that ends at $FFFF loads; one a byte longer does not. It starts at
// $FFE8 with LDA #$2A; JMP $FFF9, the exit call, so the status is $2A.
TEST(Sim6502Header, AnImageMayEndAtFFFF) {
  const auto image = [](std::size_t size) {
    bytes b{'s', 'i', 'm', '6', '5', 2, 0, 0, 0, 0, 0, 0};
    const unsigned load = static_cast<unsigned>(0x10000 - size);
    setWord(b, loadWord, load);
    setWord(b, 10, load);
    const bytes code{0xA9, 0x2A, 0x4C, 0xF9, 0xFF};
    b.insert(b.end(), code.begin(), code.end());
    b.resize(headerSize + size, 0);
    return b;
  };
  const outcome fits = run(shellWord(writeBytes(image(0x18), ".prg").string()));
  EXPECT_EQ(fits.status, 0x2A) << fits.err;
  EXPECT_EQ(fits.err, "");
  // The same at the same address with a byte more.
  bytes over = image(0x18);
  over.push_back(0);
  const outcome past = run(shellWord(writeBytes(over, ".prg").string()));
  EXPECT_EQ(past.status, 2);
  EXPECT_NE(past.err, "");
}

}  // namespace
