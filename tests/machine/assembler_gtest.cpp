// The assembler against cc65's ca65 and ld65 on the same sources: the bytes, the
// labels and the messages, and every opcode of every model written as the
// disassembler writes it.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "quarvel/disassemble.hpp"
#include "quarvel/machine/assembler.hpp"
#include "quarvel/models.hpp"

namespace {

namespace fs = std::filesystem;
using quarvel::machine::assemble;
using quarvel::machine::assemblerError;
using quarvel::machine::assemblerOptions;

// The linker configuration quarvel's Python module gave ld65: zero page, then
// every other segment from start.
constexpr std::string_view linkConfig = R"(MEMORY {
    ZP:   start = $0000, size = $0100, type = rw;
    MAIN: start = %S, size = $10000 - %S, file = %O, fill = no;
}
SEGMENTS {
    ZEROPAGE: load = ZP,   type = zp,  optional = yes;
    STARTUP:  load = MAIN, type = ro,  optional = yes;
    CODE:     load = MAIN, type = rw,  optional = yes;
    RODATA:   load = MAIN, type = ro,  optional = yes;
    DATA:     load = MAIN, type = rw,  optional = yes;
    BSS:      load = MAIN, type = bss, optional = yes;
}
)";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What ca65 and ld65 make of a source: the program, ld65's labels, or ca65's messages.
struct reference {
  bool ok = false;
  std::vector<std::uint8_t> data;
  std::map<std::string, std::uint16_t> labels;
  std::string messages;  // "(LINE): Error: TEXT" lines
};

reference cc65(const std::string& source, const std::string& cpu = "6502", int start = 0x0400) {
  // ctest runs these tests as processes side by side: the process id keeps their folders apart.
  static int serial = 0;
  const fs::path dir =
      fs::temp_directory_path() / fmt::format("quarvel-assembler-{}-{}", getpid(), serial++);
  fs::create_directories(dir);
  std::ofstream(dir / "s.s") << source;
  std::ofstream(dir / "link.cfg") << linkConfig;
  const std::string d = dir.string();
  const std::string command = fmt::format(
      "cd '{0}' && ca65 --cpu {1} -g -o s.o s.s 2> errors.txt && "
      "ld65 -C link.cfg -S {2} -Ln labels.txt -o s.bin s.o 2>> errors.txt",
      d, cpu, start);
  reference r;
  r.ok = std::system(command.c_str()) == 0;
  for (const std::string& line : [&] {
         std::vector<std::string> lines;
         std::string all = readFile(dir / "errors.txt");
         std::size_t from = 0;
         for (std::size_t end; (end = all.find('\n', from)) != std::string::npos; from = end + 1)
           lines.push_back(all.substr(from, end - from));
         return lines;
       }()) {
    if (line.rfind("s.s(", 0) == 0 && line.find("Error") != std::string::npos)
      r.messages += line.substr(3) + "\n";
  }
  if (r.ok) {
    const std::string bin = readFile(dir / "s.bin");
    r.data.assign(bin.begin(), bin.end());
    std::ifstream labels(dir / "labels.txt");
    std::string al, name;
    unsigned value = 0;
    while (labels >> al >> std::hex >> value >> name) {
      if (name.rfind(".__", 0) != 0) r.labels[name.substr(1)] = static_cast<std::uint16_t>(value);
    }
  }
  fs::remove_all(dir);
  return r;
}

bool haveCc65() { return std::system("ca65 --version > /dev/null 2>&1") == 0; }

std::string ours(const std::string& source, const assemblerOptions& options,
                 std::vector<std::uint8_t>& data, std::map<std::string, std::uint16_t>& labels) {
  try {
    const auto program = assemble(source, options);
    data = program.data;
    for (const auto& label : program.labels) labels[label.name] = label.address;
    return {};
  } catch (const assemblerError& e) {
    std::string messages;
    for (const auto& m : e.messages()) messages += fmt::format("({}): Error: {}\n", m.line, m.text);
    return messages.empty() ? "no message" : messages;
  }
}

struct sourceCase {
  const char* what;
  const char* source;
  const char* cpu = "6502";
  int start = 0x0400;
};

// Programs that assemble: every form of operand and directive, sizes chosen by
// what is known where, and the segments' layout.
const sourceCase programs[] = {
    {"modes",
     "lda #1\nlda $10\nlda $10,x\nldx $10,y\nlda $1234\nlda $1234,x\nlda $1234,y\n"
     "lda ($10,x)\nlda ($10),y\njmp ($1234)\nasl\nasl a\nrol A\nnop\n"},
    {"zero page by value", "lda $0010\nlda $00FF,x\nsta $0100\nstx $10,y\nlda $12,y\n"},
    {"expressions",
     ".byte 3*2+1, 1<<4|1, -1&$ff, <$1234, >$1234, 10/3, 7 .mod 3, 5=5, 1<2, ~0 & $ff\n"
     ".byte <$1234+1, >$1234+1, -1+2, 2+3*4, 1+2<<1, 3 .shl 2, 1 && 2, 0 || 0, !5, 6^3\n"
     ".byte 6&3|8, 3-1-1, %101, 5 <> 5, 3 >= 3, 2*-3+10, <-1, >-1, ^$123456, 1+1=2\n"
     ".byte -7/2+10, -7 .mod 3 + 10, 5 .xor 3, .not 1, $ff .bitxor $0f, ~1 .bitand 3, 'A'\n"},
    {"data",
     ".word $1234, t\n.addr t\n.dbyt $1234\n.lobytes $1234, $5678\n.hibytes $1234\n"
     ".res 3\n.res 2, $ea\n.asciiz \"hi\"\n.byte \"abc\", 0\nt: .byt 1\n"},
    {"labels and equates",
     "OUT = $D000\nZP = $10\nmain: lda ZP\n sta OUT\n lda later\n"
     "loop: jmp loop\nlater = $20\nvalue: .byte <main, >main\n"},
    {"cheap locals", "one: nop\n@l: bne @l\ntwo: beq @l\n@l: nop\n"},
    {"unnamed labels", ":  nop\n   bne :-\n   beq :+\n   nop\n:  nop\n:  beq :--\n bne :+\n:\n"},
    {"pc", "bne *\njmp *+3\n.word *\nhere = *\n.word here\n"},
    {"segments",
     ".zeropage\np: .res 2\nq: .res 1\n.code\nmain: lda p\n sta q+1\n lda (p),y\n"
     ".rodata\nmsg: .byte 1, 2\n.data\nd: .word msg\n.bss\nb: .res 4\n.segment \"STARTUP\"\n"
     "s: jmp main\n.code\n lda b\n"},
    {"forward zero page", "lda t\nsta zp\n.zeropage\nzp: .res 1\n.code\nt: .byte 0\n"},
    {"case", ".BYTE 1\nLDA #2\nAsl A\nLda $10,X\n.Word 3\n"},
    {"at $C000", "main: lda #<main\nldx #>main\nbne main\n", "6502", 0xC000},
    {"at zero", "lda #0\nl: bne l\n.word l\n", "6502", 0},
    {"65C02",
     "stz $10\nstz $1234,x\nbra *\nlda ($12)\njmp ($1234,x)\ninc\ndec a\n"
     "rmb3 $12\nsmb1 $12\nwai\nstp\nphx\nply\ntrb $10\n"
     "bit #1\nbit $10,x\n",
     "65C02"},
    {"setcpu", ".setcpu \"65C02\"\nstz $10\n.p02\nlda #1\n.pc02\nphy\n"},
    {"6502X",
     "lax $10\nlax #1\naxs #1\nslo ($10),y\nsha $1234,y\njam\nnop #1\nnop $10\n"
     "nop $1234,x\nsbc #1\n",
     "6502X"},
    {"export", ".export main\nmain: rts\n"},
};

TEST(assembler, programsMakeCa65sBytesAndLabels) {
  if (!haveCc65()) GTEST_SKIP() << "needs cc65's ca65 and ld65";
  for (const sourceCase& c : programs) {
    SCOPED_TRACE(c.what);
    const reference want = cc65(c.source, c.cpu, c.start);
    ASSERT_TRUE(want.ok) << want.messages;
    std::vector<std::uint8_t> data;
    std::map<std::string, std::uint16_t> labels;
    assemblerOptions options;
    options.cpu = c.cpu;
    options.start = static_cast<std::uint16_t>(c.start);
    EXPECT_EQ(ours(c.source, options, data, labels), "");
    EXPECT_EQ(data, want.data);
    // ld65 lists a cheap local once, whichever of its scopes it takes.
    for (const auto& [name, address] : want.labels) {
      if (name[0] == '@') continue;
      EXPECT_EQ(labels[name], address) << name;
    }
    for (const auto& [name, address] : labels) EXPECT_TRUE(want.labels.count(name)) << name;
  }
}

// Sources that do not assemble: ca65's first message for each line, at its line.
const sourceCase wrongSources[] = {
    {"no such instruction", "  lda #1\n  bogus 5\n"},
    {"a word alone", "bogus\n"},
    {"wrong register", "  lda #1\n  lda ($10),x\n"},
    {"undefined", "  .byte 1\n  jmp nowhere\n"},
    {"defined twice", "foo: nop\nfoo: nop\n"},
    {"immediate too big", "lda #300\n"},
    {"negative byte", ".byte -1\n"},
    {"branch too far", "bne far\n.res 200\nfar: nop\n"},
    {"branch too far back", "back: .res 130\nbne back\n"},
    {"no such mode", "stx $1000,y\n"},
    {"no such mode either", "jmp #1\n"},
    {"unclosed", "lda (1\n"},
    {"no such directive", ".foo\n"},
    {"division by zero", "lda 2/0\n"},
    {"not a 6502 instruction", "stz $10\n"},
    {"not a 65C02 mode", "lda ($1234)\n", "65C02"},
    {"trailing", "nop nop\n"},
    {"word too big", ".word $10000\n"},
    {"a constant count", ".res n\nn = 2\n"},
    {"several lines", "lda #1000\nnop\nlda ($10),x\nlda #-2\n"},
};

TEST(assembler, errorsAreCa65sAtTheirLines) {
  if (!haveCc65()) GTEST_SKIP() << "needs cc65's ca65 and ld65";
  for (const sourceCase& c : wrongSources) {
    SCOPED_TRACE(c.what);
    const reference want = cc65(c.source, c.cpu);
    ASSERT_FALSE(want.ok);
    std::vector<std::uint8_t> data;
    std::map<std::string, std::uint16_t> labels;
    assemblerOptions options;
    options.cpu = c.cpu;
    const std::string got = ours(c.source, options, data, labels);
    ASSERT_NE(got, "");
    // Every line ca65 faults, with ca65's first message there among ours.
    std::map<std::string, std::string> firstByLine;
    for (std::size_t from = 0, end; (end = want.messages.find('\n', from)) != std::string::npos;
         from = end + 1) {
      const std::string line = want.messages.substr(from, end - from);
      firstByLine.try_emplace(line.substr(0, line.find(')') + 1), line);
    }
    ASSERT_FALSE(firstByLine.empty());
    for (const auto& [where, message] : firstByLine) {
      EXPECT_NE(got.find(message), std::string::npos) << "ca65: " << message << "\nours: " << got;
    }
    for (std::size_t from = 0, end; (end = got.find('\n', from)) != std::string::npos;
         from = end + 1) {
      const std::string line = got.substr(from, end - from);
      EXPECT_TRUE(firstByLine.count(line.substr(0, line.find(')') + 1))) << line;
    }
  }
}

// Each slot's line as the disassembler writes it, with operand bytes that give
// zero-page operands below $100 and absolute ones above, at $0400.
std::string lineOf(quarvel::model m, int code) {
  const std::array<std::uint8_t, 3> bytes = {static_cast<std::uint8_t>(code), 0x12, 0x34};
  return quarvel::disassemble(bytes, 0x0400, m);
}

struct cpuCase {
  quarvel::model model;
  const char* cpu;
};

// A line as ca65 takes it: the undocumented SBX and LXA spelt as it spells them,
// and a branch's target from *, since ca65 refuses a number in a segment placed
// only by the linker.
std::string ca65Spelling(std::string line) {
  if (line.rfind("SBX", 0) == 0) line.replace(0, 3, "AXS");
  if (line.rfind("LXA", 0) == 0) line.replace(0, 3, "LAX");
  const bool bitBranch = line.rfind("BBR", 0) == 0 || line.rfind("BBS", 0) == 0;
  const std::size_t dollar = line.rfind('$');
  const bool branch = line[0] == 'B' && line.size() > 4 && line[4] == '$' &&
                      line.find(',') == std::string::npos && line.rfind("BIT", 0) != 0;
  if (branch || bitBranch) {
    // ca65 2.19 counts BBR's and BBS's displacement from their second byte, not
    // from the next instruction as the part does: two bytes further.
    const int target = std::stoi(line.substr(dollar + 1), nullptr, 16) - (bitBranch ? 2 : 0);
    line = line.substr(0, dollar) + fmt::format("*+{}", target - 0x0400);
  }
  return line;
}

TEST(assembler, everyOpcodeAsCa65AssemblesIt) {
  if (!haveCc65()) GTEST_SKIP() << "needs cc65's ca65 and ld65";
  for (const cpuCase c :
       {cpuCase{quarvel::model::nmos6502Documented, "6502"},
        cpuCase{quarvel::model::nmos6502, "6502X"}, cpuCase{quarvel::model::wdc65c02, "65C02"}}) {
    SCOPED_TRACE(c.cpu);
    assemblerOptions options;
    options.cpu = c.cpu;
    int acceptedCount = 0;
    std::string refused;
    int refusedCount = 0;
    for (int code = 0; code < 256; ++code) {
      if (quarvel::opcodeAt(c.model, static_cast<std::uint8_t>(code)).bytes == 0) continue;
      // Each line alone at $0400, so that a branch's target is the disassembler's.
      const std::string text = lineOf(c.model, code);
      try {
        const auto program = assemble("  " + text + "\n", options);
        ++acceptedCount;
        // What it made disassembles to the same line.
        EXPECT_EQ(lineOf(c.model, program.data[0]), text);
        const auto want = cc65("  " + ca65Spelling(text) + "\n", c.cpu);
        EXPECT_TRUE(want.ok) << text << want.messages;
        EXPECT_EQ(program.data, want.data) << text;
      } catch (const assemblerError&) {
        refused += "  " + ca65Spelling(text) + "\n";
        ++refusedCount;
      }
    }
    // The only lines refused are those ca65 refuses too: the 65C02's NOPs of
    // slots without an instruction.
    if (refusedCount > 0) {
      const auto want = cc65(refused, c.cpu);
      EXPECT_FALSE(want.ok);
      int faulted = 0;
      for (int line = 1; line <= refusedCount; ++line) {
        faulted += want.messages.find(fmt::format("({}): Error", line)) != std::string::npos;
      }
      EXPECT_EQ(faulted, refusedCount) << refused << want.messages;
    }
    EXPECT_GE(acceptedCount, 151);
  }
}

TEST(assembler, linesAndLabelsSayWhereEachLineWent) {
  const auto program = assemble(
      "  .zeropage\nz: .res 1\n  .code\nmain: lda #1\n\n  .byte 1, 2\n"
      "@l: sta z\n  .rodata\nr: .word 0\n  .code\n  rts\n",
      {"6502", 0x0800, "prog.s"});
  const std::vector<std::pair<int, int>> lines = {
      {4, 0x0800}, {6, 0x0802}, {7, 0x0804}, {11, 0x0806}, {9, 0x0807}};
  ASSERT_EQ(program.lines.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(program.lines[i].line, lines[i].first);
    EXPECT_EQ(program.lines[i].address, lines[i].second);
  }
  EXPECT_EQ(program.lines[1].size, 2);
  std::vector<std::pair<std::string, int>> labels;
  labels.reserve(program.labels.size());
  for (const auto& l : program.labels) labels.emplace_back(l.name, l.address);
  EXPECT_EQ(labels, (std::vector<std::pair<std::string, int>>{
                        {"z", 0}, {"main", 0x0800}, {"@l", 0x0804}, {"r", 0x0807}}));
}

TEST(assembler, refusesWhatDoesNotFitAndNamesTheSource) {
  try {
    (void)assemble(".res $100\nnop\n", {"6502", 0xFF80, "prog.s"});
    FAIL() << "assembled past $FFFF";
  } catch (const assemblerError& e) {
    EXPECT_EQ(e.messages().size(), 1U);
    EXPECT_EQ(e.messages()[0].line, 0);
    EXPECT_NE(std::string(e.what()).find("prog.s: Error: Memory area overflow"), std::string::npos)
        << e.what();
  }
  try {
    (void)assemble("nop\n.zeropage\n.res 257\n");
    FAIL() << "a zero page of 257 bytes";
  } catch (const assemblerError& e) {
    EXPECT_NE(std::string(e.what()).find("ZEROPAGE"), std::string::npos) << e.what();
  }
  try {
    (void)assemble("nop\n  lda #1000\n", {"6502", 0x0400, "prog.s"});
    FAIL() << "an immediate of 1000";
  } catch (const assemblerError& e) {
    EXPECT_STREQ(e.what(), "prog.s(2): Error: Range error (1000 not in [0..255])");
  }
  EXPECT_THROW((void)assemble("nop\n", {"z80"}), std::invalid_argument);
}

// Sources that would run the stack out or loop: a message at their line instead.
TEST(assembler, refusesExpressionsTooDeepAndCircularEquates) {
  std::string chain = ".word 1";
  for (int i = 0; i < 5000; ++i) chain += "+1";
  // Each equate uses the one before twice: the work doubles with each.
  std::string doubling = "a0 = 1\n";
  for (int i = 1; i <= 40; ++i) doubling += fmt::format("a{} = a{} + a{}\n", i, i - 1, i - 1);
  doubling += "lda a40\n.word a40\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nop\n.byte " + std::string(10000, '(') + "1" + std::string(10000, ')') + "\n",
       "source.s(2): Error: Expression too complex"},
      {"nop\nlda #" + std::string(10000, '-') + "1\n",
       "source.s(2): Error: Expression too complex"},
      {"nop\n.byte " + std::string(10000, '!') + "1\n",
       "source.s(2): Error: Expression too complex"},
      {chain + "\n", "source.s(1): Error: Expression too complex"},
      {"a1 = b1\nb1 = a1 + 1\n.word a1\n",
       "source.s(3): Error: Circular reference in symbol 'a1', or one too deep"},
      {"n = 1 << 3 | (n * 3 - 2) / 2 .mod 1 << 3 | (n * 3 - 2) / 2\nlda #n\n.res n\n",
       "source.s(2): Error: Circular reference in symbol 'n', or one too deep"},
      {doubling, "source.s(42): Error: Expression too complex"},
  };
  for (const auto& [source, message] : cases) {
    try {
      (void)assemble(source);
      ADD_FAILURE() << "assembled: " << source.substr(0, 40);
    } catch (const assemblerError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, message.size()), message) << e.what();
    }
  }
}

}  // namespace
