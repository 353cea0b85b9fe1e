// quarvel-run --call on the C functions of calls.c, a cl65 -g program: each
// called alone after the startup code, its result checked against C's own
// arithmetic, and the calls it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "process.hpp"

namespace {

using e2e::outcome;

// `text` as one word for the shell.
std::string shellWord(std::string_view text) {
  // Inside single quotes the shell leaves everything alone, so $7FFF and parentheses arrive as
  // written. A single quote cannot stand there: it closes the word, adds an escaped quote and
  // opens the word again, so that a'b becomes 'a'\''b'.
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

outcome run(const std::string& args) {
  return e2e::runProgram(QUARVEL_RUN_PATH, args, "quarvel-c-call-");
}

// withLabels is built from program, so program must stay defined first: globals of one file are
// initialised in the order they are defined.
const std::string program = QUARVEL_SIM6502_CALLS;
const std::string withLabels = "--labels " + shellWord(program + ".lbl") + " ";

// The address of a label in calls.c's label file.
std::uint16_t labelAddress(std::string_view name) {
  std::ifstream in(program + ".lbl");
  std::string al, address, label;
  // Each entry is read as three words: a tag that is ignored, a hexadecimal address, and the label
  // after a one-character prefix. The substr(1) drops that prefix, so callers pass the C name with
  // its underscore, as in _sq.
  while (in >> al >> address >> label) {
    if (label.substr(1) == name)
      return static_cast<std::uint16_t>(std::stoul(address, nullptr, 16));
  }
  // ADD_FAILURE marks the test as failed but does not leave the function, so a value must still be
  // returned.
  ADD_FAILURE() << "no label " << name;
  return 0;
}

// The result line for a C int (or char, promoted) result.
std::string resultLine(const std::string& call, int value) {
  // The conversion keeps the low 16 bits, as the 6502's int does: -255 becomes 65281.
  const auto ax = static_cast<std::uint16_t>(value);
  // From 0x8000 up the bits can be read as negative or as unsigned, so the line gives both:
  // umax(40000, 3) is expected as -25536 (40000). Below that the two readings agree and one number
  // is enough.
  if (ax < 0x8000) return call + " = " + std::to_string(ax) + "\n";
  return call + " = " + std::to_string(static_cast<std::int16_t>(ax)) + " (" + std::to_string(ax) +
         ")\n";
}

// One successful call. call and shown differ only in spacing, as sq( 0x10 ) is echoed as sq(0x10)
// and add(-300,45) gains a space after the comma.
struct cCase {
  std::string call;             // as --call takes it
  std::string shown;            // as the result line names it
  int value;                    // what C makes of it
  bool needsDebugInfo = false;  // a char first or a cdecl function: the labels cannot tell
};

// A copy of the table in calls.c, from which the expected sums are worked out; the two must be
// changed together.
const int primes[] = {2, 3, 5, 7, 11, 13, 17, 19};

// A function rather than a constant table, since one case needs an address read from the label
// file when the test runs.
std::vector<cCase> cases() {
  int all = 0;
  for (const int p : primes) all += p;
  // An int takes 2 bytes on the 6502, so 2 * 3 bytes past _primes is primes[3]. Summing 2 elements
  // from there gives 7 + 11 = 18, which shows that a plain number works as a pointer argument.
  const std::string intoPrimes = std::to_string(labelAddress("_primes") + 2 * 3);
  // Expected values are computed on the host, where int is wider, so a case that overflows is cast
  // back: 0x7FFF + 1 becomes -32768. Likewise -5 passed to an unsigned char is 251, making
  // pick(-5, 1000) 1502. Each case is a run of its own, so next() finds the counter at 40 every
  // time.
  return {
      {"sq(7)", "sq(7)", 7 * 7},
      {"sq(-181)", "sq(-181)", -181 * -181},
      {"sq( 0x10 )", "sq(0x10)", 16 * 16},
      {"add(2, 3)", "add(2, 3)", 2 + 3},
      {"add(-300,45)", "add(-300, 45)", -300 + 45},
      {"add($7FFF, 1)", "add($7FFF, 1)", static_cast<std::int16_t>(0x7FFF + 1)},
      {"add(65535, 2)", "add(65535, 2)", static_cast<std::int16_t>(65535 + 2)},
      {"add3(1000, -2000, 30)", "add3(1000, -2000, 30)", 1000 - 2000 + 30},
      {"bump(41)", "bump(41)", 41 + 1},
      {"bump(255)", "bump(255)", static_cast<unsigned char>(255 + 1)},
      {"bump('a')", "bump('a')", 'a' + 1},
      {"negate(5)", "negate(5)", -5},
      {"negate(-7)", "negate(-7)", 7},
      {"umax(40000, 3)", "umax(40000, 3)", 40000},
      {"umax(3, 40000)", "umax(3, 40000)", 40000},
      {"sum(primes, 8)", "sum(primes, 8)", all},
      {"sum(&primes, 3)", "sum(&primes, 3)", 2 + 3 + 5},
      {"sum(" + intoPrimes + ", 2)", "sum(" + intoPrimes + ", 2)", primes[3] + primes[4]},
      {"prime(4)", "prime(4)", primes[4]},
      {"letters(greeting)", "letters(greeting)", 5},
      // Data as the startup code leaves it: initialised data, main's arguments
      // (argc: the path alone), and the heap's bounds.
      {"next()", "next()", 40 + 1},
      {"arguments()", "arguments()", 1},
      {"heap()", "heap()", 1},
      {"mix(2, 300, 4)", "mix(2, 300, 4)", 2 * 100 + 300 - 4, true},
      {"mix(255,-1,255)", "mix(255, -1, 255)", 255 * 100 - 1 - 255, true},
      {"sub(10, 3)", "sub(10, 3)", 10 - 3, true},
      {"pick(200, -1)", "pick(200, -1)", 200 * 2 - 1},
      {"pick(-5, 1000)", "pick(-5, 1000)", static_cast<unsigned char>(-5) * 2 + 1000},
      {"lastc(1000, 255)", "lastc(1000, 255)", 255 * 2 + 1000},
      {"onlyc(7)", "onlyc(7)", 7 * 2},
      {"firstc(9, 100)", "firstc(9, 100)", 9 * 2 + 100, true},
  };
}

// args is the whole command line after the program's name, already quoted; message need only occur
// somewhere in stderr.
struct refusal {
  std::string args;
  std::string message;
};

TEST(CCall, WithTheLabelsAnIntOrCharResultIsPrintedAsCHasIt) {
  for (const cCase& c : cases()) {
    // The label file gives names and addresses but no parameter types, so these cases are left to
    // the test with the debug file.
    if (c.needsDebugInfo) continue;
    const outcome o = run(withLabels + "--call " + shellWord(c.call) + " " + shellWord(program));
    EXPECT_EQ(o.status, 0) << c.call << "\n" << o.err;
    EXPECT_EQ(o.out, resultLine(c.shown, c.value)) << c.call;
    EXPECT_EQ(o.err, "") << c.call;
  }
}

TEST(CCall, WithTheDebugFileEveryResultIsPrintedAsItsDeclarationHasIt) {
  const std::string withDebugInfo = "--debug-info=" + shellWord(program + ".dbg") + " ";
  for (const cCase& c : cases()) {
    const outcome o = run(withDebugInfo + "--call " + shellWord(c.call) + " " + shellWord(program));
    EXPECT_EQ(o.status, 0) << c.call << "\n" << o.err;
    // The declared type alone: umax's unsigned 40000, negate's signed char -5.
    EXPECT_EQ(o.out, c.shown + " = " + std::to_string(c.value) + "\n") << c.call;
    EXPECT_EQ(o.err, "") << c.call;
  }
}

TEST(CCall, TheDebugFileBesideTheProgramTellsTheParameters) {
  const std::string path = shellWord(program);
  // A char argument may be given as signed or unsigned, so -128 to 255 is accepted, and 256 and
  // -129 are the first values refused on either side. The counts and types checked here are those
  // of the declarations in calls.c.
  const refusal refusals[] = {
      {"--debug-info --call 'add(1)' " + path, "--call: add takes 2 arguments, and 1 is given"},
      {"--debug-info --call 'next(1)' " + path, "--call: next takes 0 arguments, and 1 is given"},
      {"--debug-info --call 'bump(256)' " + path,
       "--call: argument 1 of bump, 256, is out of range for a char (-128 to 255)"},
      {"--debug-info --call 'mix(1, 2, -129)' " + path, "argument 3 of mix, -129, is out of range"},
      // A char wherever it goes: first or last, on the C stack or in A.
      {"--debug-info --call 'mix(300, 2, 3)' " + path,
       "--call: argument 1 of mix, 300, is out of range for a char (-128 to 255)"},
      {"--debug-info --call 'pick(300, 1)' " + path,
       "--call: argument 1 of pick, 300, is out of range for a char (-128 to 255)"},
      {"--debug-info --call 'pick(-129, 1)' " + path, "argument 1 of pick, -129, is out of range"},
      {"--debug-info --call 'lastc(1, 300)' " + path,
       "--call: argument 2 of lastc, 300, is out of range for a char (-128 to 255)"},
      {"--debug-info --call 'onlyc(300)' " + path,
       "--call: argument 1 of onlyc, 300, is out of range for a char (-128 to 255)"},
      {"--debug-info --call 'firstc(256, 1)' " + path,
       "--call: argument 1 of firstc, 256, is out of range for a char (-128 to 255)"},
      {"--debug-info --call 'nope()' " + path, "--call nope(): no C function nope"},
  };
  for (const refusal& r : refusals) {
    const outcome o = run(r.args);
    EXPECT_EQ(o.status, 2) << r.args << "\n" << o.err;
    EXPECT_EQ(o.out, "") << r.args;
    EXPECT_NE(o.err.find(r.message), std::string::npos) << r.args << "\n" << o.err;
  }
  // A valid call with the same option, 100 + 2 - 3 = 99, shows that the refusals above come from
  // the arguments and not from the option.
  const outcome o = run("--debug-info --call 'mix(1, 2, 3)' " + path);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, resultLine("mix(1, 2, 3)", 1 * 100 + 2 - 3));
}

// A function written in assembler, declared in C or not, has no scope of its own
// in the debug file: it is called by its label, with the debug file as without.
TEST(CCall, AFunctionInAssemblerIsCalledWithTheDebugFileAsWithTheLabels) {
  const std::string mixed = QUARVEL_SIM6502_MIXED;
  const std::string path = shellWord(mixed);
  const std::pair<std::string, int> calls[] = {
      {"twice(21)", 21 * 2},
      {"twice(-300)", -300 * 2},
      {"plus(1000, 234)", 1000 + 234},
      {"thrice(5)", 5 * 3},
  };
  for (const std::string& with :
       {std::string("--debug-info "), "--debug-info=" + shellWord(mixed + ".dbg") + " ",
        "--labels " + shellWord(mixed + ".lbl") + " "}) {
    for (const auto& [call, value] : calls) {
      std::string command = with;
      command.append("--call ").append(shellWord(call)).append(" ").append(path);
      const outcome o = run(command);
      EXPECT_EQ(o.status, 0) << with << call << "\n" << o.err;
      // With the debug file, as mixed.c declares it: an int.
      const bool declared = with.starts_with("--debug-info");
      EXPECT_EQ(o.out,
                declared ? call + " = " + std::to_string(value) + "\n" : resultLine(call, value))
          << with << call;
      EXPECT_EQ(o.err, "") << with << call;
    }
    std::string command = with;
    command.append("--call 'nope(1)' ").append(path);
    const outcome o = run(command);
    EXPECT_EQ(o.status, 2) << with;
    EXPECT_NE(o.err.find("--call nope(1): no C function nope"), std::string::npos) << o.err;
  }
}

// The trace shows the call, not the startup code before it.
TEST(CCall, TheTraceBeginsAtTheFunction) {
  const outcome o = run(withLabels + "--trace --call 'sq(3)' " + shellWord(program));
  EXPECT_EQ(o.status, 0) << o.err;
  ASSERT_GT(o.out.size(), 4U);
  // Four hexadecimal digits and the terminating null; a 16-bit address never needs more.
  char first[5];
  std::snprintf(first, sizeof first, "%04X", labelAddress("_sq"));
  // The trace goes to stdout and opens with an address, so its first four characters must be the
  // address of _sq. Any traced startup instruction would come first and fail this.
  EXPECT_EQ(o.out.substr(0, 4), first) << o.out;
  EXPECT_NE(o.out.find("sq(3) = 9\n"), std::string::npos) << o.out;
}

TEST(CCall, StatsGiveTheCallsOwnCounts) {
  const outcome o = run(withLabels + "--stats --call 'sq(3)' " + shellWord(program));
  EXPECT_EQ(o.status, 0) << o.err;
  // The statistics go to stderr, which leaves stdout with the result line alone.
  EXPECT_EQ(o.out, "sq(3) = 9\n");
  EXPECT_NE(o.err.find("stop: returned from $"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("(_sq)"), std::string::npos) << o.err;
  // The startup code, hundreds of instructions, is not counted: sq's own code and
  // the runtime's multiplication are under 300.
  std::istringstream lines(o.err);
  std::string line;
  std::uint64_t instructions = 0;
  while (std::getline(lines, line)) {
    // The prefix is 14 characters long, so substr(14) begins at the number. If no such line is
    // printed the count stays 0 and the lower bound below fails.
    if (line.starts_with("instructions: ")) instructions = std::stoull(line.substr(14));
  }
  EXPECT_GT(instructions, 5U) << o.err;
  EXPECT_LT(instructions, 300U) << o.err;
}

// Without the debug file a wrong call can run: what the callee leaves of the C
// stack then shows it.
TEST(CCall, AStackLeftOffIsReported) {
  // sub is cdecl and takes both ints, 4 bytes, from the C stack. Called by its label alone, it is
  // treated as a function whose last argument comes in registers, so only 2 bytes are pushed and
  // the pointer ends 2 too high. The status is 1, not the 2 of a refusal, because the call did
  // run.
  const outcome o = run(withLabels + "--call 'sub(10, 3)' " + shellWord(program));
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("sub left the C stack pointer 2 bytes above"), std::string::npos) << o.err;
}

TEST(CCall, RefusesWhatItCannotCallAndRunsNothing) {
  const std::string path = shellWord(program);
  // Grouped by cause: an unknown function, malformed call text, arguments that are no value or do
  // not fit 16 bits, and options that do not go together. The range is wider than a signed int's,
  // as 65535 is accepted in the table of cases, while 70000 and -32769 are not. In the last entry
  // the shell joins the quoted path and .lbl into one word, so the label file is what gets loaded
  // as an image.
  const refusal refusals[] = {
      {withLabels + "--call 'nope(1)' " + path, "--call nope(1): no C function nope"},
      {withLabels + "--call 'sq(7' " + path, "--call: not a C function's call"},
      {withLabels + "--call 'sq(1,)' " + path, "--call: argument 2 of sq(1,) is empty"},
      {withLabels + "--call 'sq(,1)' " + path, "--call: argument 1 of sq(,1) is empty"},
      {withLabels + "--call '(7)' " + path, "not a C function's name"},
      {withLabels + "--call '1sq(7)' " + path, "not a C function's name"},
      {withLabels + "--call 'sq((7))' " + path, "a parenthesis inside the arguments"},
      {withLabels + "--call 'sq(x)' " + path, "argument 1 of sq(x): no C object x"},
      {withLabels + "--call 'sq(7q)' " + path, "argument 1 of sq(7q): not a number or a C name"},
      {withLabels + "--call 'sq(70000)' " + path, "argument 1 of sq, 70000, is out of range"},
      {withLabels + "--call 'sq(-32769)' " + path, "argument 1 of sq, -32769, is out of range"},
      {withLabels + "--call sq " + path, "call a C function with its arguments, as 'sq(7)'"},
      {withLabels + "--call 'sq(7)' --set A=1 " + path, "--set: a C function's arguments"},
      {"--call 'sq(7)' " + path, "give the program's debug file"},
      {"--call 'sq(7)' --load 0x0400 " + path + ".lbl", "is a raw image"},
  };
  for (const refusal& r : refusals) {
    const outcome o = run(r.args);
    EXPECT_EQ(o.status, 2) << r.args << "\n" << o.err;
    EXPECT_EQ(o.out, "") << r.args;
    EXPECT_NE(o.err.find(r.message), std::string::npos) << r.args << "\n" << o.err;
    EXPECT_EQ(o.err.find("stop:"), std::string::npos) << r.args << ": it ran";
  }
}

}  // namespace
