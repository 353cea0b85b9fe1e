// The assembler: ca65's source read a line at a time into statements, sized,
// laid out in segments and written.
#include "quarvel/machine/assembler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <map>
#include <utility>

#include "quarvel/detail/table.hpp"
#include "quarvel/execute.hpp"
#include "quarvel/models.hpp"

namespace quarvel::machine {

assemblerError::assemblerError(const std::string& name, std::vector<assemblerMessage> messages)
    : std::runtime_error([&] {
        std::string text;
        for (const assemblerMessage& m : messages) {
          if (!text.empty()) text += '\n';
          text += m.line > 0 ? fmt::format("{}({}): Error: {}", name, m.line, m.text)
                             : fmt::format("{}: Error: {}", name, m.text);
        }
        return text;
      }()),
      messages_(std::move(messages)) {}

namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// ---- The instruction sets, from the core's opcode tables ----

constexpr int modeCount = 18;
using modeOpcodes = std::array<int, modeCount>;  // opcode by addressing mode, -1 for none

struct instructionSet {
  std::map<std::string, modeOpcodes, std::less<>> byName;
};

// ca65's spelling of the two undocumented instructions it names otherwise.
std::string_view ca65Name(std::string_view name) {
  if (name == "SBX") return "AXS";
  if (name == "LXA") return "LAX";
  return name;
}

// Each (mnemonic, mode) of a model gets its documented opcode, else its lowest,
// as ca65 chooses. The 65C02's NOPs in the slots without an instruction are not
// instructions to write.
instructionSet makeSet(model m) {
  instructionSet set;
  for (int pass = 0; pass < 2; ++pass) {
    for (int code = 0; code < 256; ++code) {
      const auto byte = static_cast<std::uint8_t>(code);
      const opcode& op = opcodeAt(m, byte);
      if (op.bytes == 0 || op.addressMode < 0 || op.addressMode >= modeCount) continue;
      const bool documented = opcodeAt(model::nmos6502Documented, byte).bytes != 0;
      if ((pass == 0) != (documented || m == model::wdc65c02)) continue;
      if (m == model::wdc65c02 && op.name == "NOP" && code != 0xEA) continue;
      // ca65's spelling, and the disassembler's, so that its lines assemble again.
      for (std::string_view name : {ca65Name(op.name), op.name}) {
        auto [at, added] = set.byName.try_emplace(std::string(name));
        if (added) at->second.fill(-1);
        int& slot = at->second[static_cast<std::size_t>(op.addressMode)];
        if (slot < 0) slot = code;
      }
    }
  }
  return set;
}

enum class cpuKind : std::uint8_t { nmos6502, nmos6502X, wdc65c02 };

const instructionSet& instructionsOf(cpuKind cpu) {
  static const std::array<instructionSet, 3> sets = {
      makeSet(model::nmos6502Documented), makeSet(model::nmos6502), makeSet(model::wdc65c02)};
  return sets[static_cast<std::size_t>(cpu)];
}

bool cpuNamed(std::string_view name, cpuKind& cpu) {
  const std::string u = upper(name);
  if (u == "6502") {
    cpu = cpuKind::nmos6502;
  } else if (u == "6502X") {
    cpu = cpuKind::nmos6502X;
  } else if (u == "65C02") {
    cpu = cpuKind::wdc65c02;
  } else {
    return false;
  }
  return true;
}

// ---- Tokens ----

enum class tokenKind : std::uint8_t { end, identifier, number, string, op };

struct token {
  tokenKind kind = tokenKind::end;
  std::string text;
  std::int64_t number = 0;
};

bool identifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool identifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A number of a base from its digits, or false for none.
bool readDigits(std::string_view line, std::size_t& i, int base, std::int64_t& value) {
  const std::size_t first = i;
  value = 0;
  for (; i < line.size(); ++i) {
    const int c = std::tolower(static_cast<unsigned char>(line[i]));
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      break;
    }
    if (digit >= base) break;
    value = ((value * base) + digit) & 0xFFFFFFFF;
  }
  return i > first;
}

constexpr std::array<std::string_view, 8> twoCharOperators = {
    "<<", ">>", "<=", ">=", "<>", "&&", "||", ":="};

// One token from line[i], or the message of a character that starts none.
bool readToken(std::string_view line, std::size_t& i, token& t, std::string& error) {
  const char c = line[i];
  if (identifierStart(c) ||
      ((c == '.' || c == '@') && i + 1 < line.size() && identifierStart(line[i + 1]))) {
    const std::size_t first = i++;
    while (i < line.size() && identifierChar(line[i])) ++i;
    t = {tokenKind::identifier, std::string(line.substr(first, i - first)), 0};
    return true;
  }
  const bool hex = c == '$';
  const bool binary = c == '%';
  if (hex || binary || std::isdigit(static_cast<unsigned char>(c))) {
    if (hex || binary) ++i;
    t.kind = tokenKind::number;
    if (!readDigits(line, i, hex ? 16 : binary ? 2 : 10, t.number)) {
      error = hex ? "Hexadecimal digit expected" : "Binary digit expected";
      return false;
    }
    return true;
  }
  if (c == '\'' || c == '"') {
    const std::size_t close = line.find(c, i + 1);
    if (close == std::string_view::npos) {
      error = "Newline in string constant";
      return false;
    }
    const std::string_view text = line.substr(i + 1, close - i - 1);
    i = close + 1;
    if (c == '"') {
      t = {tokenKind::string, std::string(text), 0};
    } else if (text.size() == 1) {
      t = {tokenKind::number, {}, static_cast<unsigned char>(text[0])};
    } else {
      error = "Illegal character constant";
      return false;
    }
    return true;
  }
  for (std::string_view two : twoCharOperators) {
    if (line.substr(i, 2) == two) {
      t = {tokenKind::op, std::string(two), 0};
      i += 2;
      return true;
    }
  }
  if (std::string_view("+-*/&|^~!<>=(),#:").find(c) != std::string_view::npos) {
    t = {tokenKind::op, std::string(1, c), 0};
    ++i;
    return true;
  }
  error = fmt::format("Invalid input character: 0x{:02X}", static_cast<unsigned char>(c));
  return false;
}

bool tokenize(std::string_view line, std::vector<token>& tokens, std::string& error) {
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ';') break;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    token t;
    if (!readToken(line, i, t, error)) return false;
    tokens.push_back(std::move(t));
  }
  tokens.push_back({});
  return true;
}

// ---- Expressions, as trees in one pool ----

enum class nodeKind : std::uint8_t { number, symbol, pc, unary, binary };

struct node {
  nodeKind kind = nodeKind::number;
  std::int64_t value = 0;
  std::string op;     // the operator, upper case
  std::string key;    // a symbol's key in the table
  std::string shown;  // a symbol as the source writes it
  int a = -1;
  int b = -1;
  int depth = 1;  // of the tree under it
};

// How deep an expression's tree and its reading may go, so that no source runs
// the stack out; and how deep a value's evaluation through equates may go.
constexpr int maxNesting = 100;
constexpr int maxTreeDepth = 256;
constexpr int maxEvaluation = 2000;
// How many nodes one value's evaluation may visit: equates that use the one before
// twice each double the work with every one.
constexpr int maxSteps = 100000;

// How a statement's operand is written.
enum class operandForm : std::uint8_t {
  none,
  accumulator,
  immediate,
  direct,
  directX,
  directY,
  indirect,
  indirectX,
  indirectY,
  pair
};

enum class statementKind : std::uint8_t { label, equate, instruction, data, reserve, segment, cpu };

struct dataItem {
  int node = -1;
  std::string text;  // a string's bytes, where node is -1
};

constexpr int segmentZeroPage = 0;
constexpr std::array<std::string_view, 6> segmentNames = {"ZEROPAGE", "STARTUP", "CODE",
                                                          "RODATA",   "DATA",    "BSS"};
constexpr int segmentCode = 2;
constexpr int segmentBss = 5;

struct statement {
  statementKind kind = statementKind::instruction;
  int line = 0;
  std::string name;  // a mnemonic upper case, a directive, a symbol's key
  operandForm form = operandForm::none;
  std::vector<int> operands;
  std::vector<dataItem> items;
  int width = 1;  // data: 1 .byte, 2 .word, -2 .dbyt, 3 .lobytes, 4 .hibytes
  int segment = segmentCode;
  cpuKind cpu = cpuKind::nmos6502;
  // What sizing gives.
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  int opcode = -1;
  int mode = modeNone;
};

struct symbolEntry {
  bool isLabel = false;
  std::size_t order = 0;  // the statement that defines it
  std::string shown;
  int node = -1;  // an equate's expression
  int line = 0;
  mutable bool resolving = false;  // its value is being worked out: met again, it is circular
};

// ---- Reading the lines ----

class reader {
 public:
  reader(std::vector<node>& nodes, std::vector<statement>& statements,
         std::map<std::string, symbolEntry, std::less<>>& symbols,
         std::vector<assemblerMessage>& messages, cpuKind cpu)
      : nodes_(nodes), statements_(statements), symbols_(symbols), messages_(messages), cpu_(cpu) {}

  void readLine(int line, std::string_view text);

 private:
  const token& peek(std::size_t ahead = 0) const {
    return tokens_[std::min(at_ + ahead, tokens_.size() - 1)];
  }
  bool isOp(std::string_view op, std::size_t ahead = 0) const {
    return peek(ahead).kind == tokenKind::op && peek(ahead).text == op;
  }
  bool isKeyword(std::string_view word) const {
    return peek().kind == tokenKind::identifier && upper(peek().text) == word;
  }
  bool atEnd() const { return peek().kind == tokenKind::end; }
  void fail(std::string text) {
    messages_.push_back({line_, std::move(text)});
    failed_ = true;
  }
  int add(node n) {
    for (const int child : {n.a, n.b}) {
      if (child >= 0)
        n.depth = std::max(n.depth, nodes_[static_cast<std::size_t>(child)].depth + 1);
    }
    if (n.depth > maxTreeDepth) {
      if (!failed_) fail("Expression too complex");
      n = node{};
    }
    nodes_.push_back(std::move(n));
    return static_cast<int>(nodes_.size()) - 1;
  }
  // Counts the reader's descent into an expression, refusing one too deep.
  struct descent {
    reader& r;
    bool tooDeep;
    explicit descent(reader& owner) : r(owner), tooDeep(++owner.nesting_ > maxNesting) {
      if (tooDeep && !r.failed_) r.fail("Expression too complex");
    }
    descent(const descent&) = delete;
    descent& operator=(const descent&) = delete;
    ~descent() { --r.nesting_; }
  };
  int binary(std::string op, int a, int b) {
    return add({nodeKind::binary, 0, std::move(op), {}, {}, a, b});
  }

  int expression();
  int orLevel();
  int andLevel();
  int compareLevel();
  int addLevel();
  int multiplyLevel();
  int unaryLevel();
  int primary();
  int symbolNode(const std::string& name);
  int unnamedNode();

  void define(const std::string& name, bool isLabel, int valueNode);
  bool labels();
  void statementOf(const std::string& word);
  void instruction(const std::string& mnemonic);
  void operand(statement& s);
  void directive(const std::string& word);
  void dataList(int width, bool terminated);
  void reserve();
  void segment(int index);
  void setCpu(cpuKind cpu);
  void push(statement s) {
    s.line = line_;
    s.segment = segment_;
    s.cpu = cpu_;
    statements_.push_back(std::move(s));
  }

  std::vector<node>& nodes_;
  std::vector<statement>& statements_;
  std::map<std::string, symbolEntry, std::less<>>& symbols_;
  std::vector<assemblerMessage>& messages_;
  cpuKind cpu_;
  int segment_ = segmentCode;
  std::string scope_;  // the last global label, the scope of cheap locals
  int unnamedCount_ = 0;
  std::vector<token> tokens_;
  std::size_t at_ = 0;
  int line_ = 0;
  bool failed_ = false;
  int nesting_ = 0;
};

int reader::expression() {
  const descent d(*this);
  if (d.tooDeep) return add({});
  if (isOp("!") || isKeyword(".NOT")) {
    ++at_;
    const int a = expression();
    return add({nodeKind::unary, 0, "!", {}, {}, a, -1});
  }
  return orLevel();
}

int reader::orLevel() {
  int a = andLevel();
  while (isOp("||") || isKeyword(".OR")) {
    ++at_;
    a = binary("||", a, andLevel());
  }
  return a;
}

int reader::andLevel() {
  int a = compareLevel();
  while (isOp("&&") || isKeyword(".AND") || isKeyword(".XOR")) {
    const std::string op = isKeyword(".XOR") ? ".XOR" : "&&";
    ++at_;
    a = binary(op, a, compareLevel());
  }
  return a;
}

int reader::compareLevel() {
  int a = addLevel();
  while (isOp("=") || isOp("<>") || isOp("<") || isOp(">") || isOp("<=") || isOp(">=")) {
    const std::string op = peek().text;
    ++at_;
    a = binary(op, a, addLevel());
  }
  return a;
}

int reader::addLevel() {
  int a = multiplyLevel();
  while (isOp("+") || isOp("-") || isOp("|") || isKeyword(".BITOR")) {
    const std::string op = isOp("|") || isKeyword(".BITOR") ? "|" : peek().text;
    ++at_;
    a = binary(op, a, multiplyLevel());
  }
  return a;
}

int reader::multiplyLevel() {
  static const std::map<std::string, std::string, std::less<>> keywords = {
      {".MOD", ".MOD"}, {".BITAND", "&"}, {".BITXOR", "^"}, {".SHL", "<<"}, {".SHR", ">>"}};
  int a = unaryLevel();
  for (;;) {
    std::string op;
    if (isOp("*") || isOp("/") || isOp("&") || isOp("^") || isOp("<<") || isOp(">>")) {
      op = peek().text;
    } else if (peek().kind == tokenKind::identifier) {
      const auto found = keywords.find(upper(peek().text));
      if (found != keywords.end()) op = found->second;
    }
    if (op.empty()) return a;
    ++at_;
    a = binary(op, a, unaryLevel());
  }
}

int reader::unaryLevel() {
  static const std::map<std::string, std::string, std::less<>> keywords = {
      {".BITNOT", "~"}, {".LOBYTE", "<"}, {".HIBYTE", ">"}, {".BANKBYTE", "^"}};
  std::string op;
  if (isOp("-") || isOp("+") || isOp("~") || isOp("<") || isOp(">") || isOp("^")) {
    op = peek().text;
  } else if (peek().kind == tokenKind::identifier) {
    const auto found = keywords.find(upper(peek().text));
    if (found != keywords.end()) op = found->second;
  }
  if (op.empty()) return primary();
  ++at_;
  const descent d(*this);
  if (d.tooDeep) return add({});
  const int a = unaryLevel();
  return add({nodeKind::unary, 0, op, {}, {}, a, -1});
}

int reader::symbolNode(const std::string& name) {
  const std::string key = name[0] == '@' ? scope_ + name : name;
  return add({nodeKind::symbol, 0, {}, key, name, -1, -1});
}

// ":+" is the next unnamed label, ":-" the last one, ":++" and ":--" one further.
int reader::unnamedNode() {
  ++at_;
  const bool forward = isOp("+");
  if (!forward && !isOp("-")) {
    fail("Syntax error");
    return add({});
  }
  int count = 0;
  const std::string sign = peek().text;
  while (isOp(sign)) {
    ++at_;
    ++count;
  }
  const int index = forward ? unnamedCount_ + count - 1 : unnamedCount_ - count;
  return add({nodeKind::symbol,
              0,
              {},
              fmt::format(":{}", index),
              ":" + std::string(static_cast<std::size_t>(count), sign[0]),
              -1,
              -1});
}

int reader::primary() {
  const token& t = peek();
  if (t.kind == tokenKind::number) {
    ++at_;
    return add({nodeKind::number, t.number, {}, {}, {}, -1, -1});
  }
  if (t.kind == tokenKind::identifier && t.text[0] != '.') {
    ++at_;
    return symbolNode(t.text);
  }
  if (isOp("*")) {
    ++at_;
    return add({nodeKind::pc, 0, {}, {}, {}, -1, -1});
  }
  if (isOp(":")) return unnamedNode();
  if (isOp("(")) {
    ++at_;
    const int inner = expression();
    if (isOp(")")) {
      ++at_;
    } else {
      fail("')' expected");
    }
    return inner;
  }
  fail(t.kind == tokenKind::end ? "Unexpected end of line" : "Syntax error");
  return add({});
}

void reader::define(const std::string& name, bool isLabel, int valueNode) {
  const bool cheap = name[0] == '@';
  const std::string key = cheap ? scope_ + name : name;
  if (symbols_.count(key) != 0) {
    fail(fmt::format("Symbol '{}' is already defined", name));
    return;
  }
  symbols_[key] = {isLabel, statements_.size(), name, valueNode, line_};
  if (!cheap && isLabel) scope_ = name;
  statement s;
  s.kind = isLabel ? statementKind::label : statementKind::equate;
  s.name = key;
  push(std::move(s));
}

// The labels at the start of a line; false when the line was an equate or is wrong.
bool reader::labels() {
  for (;;) {
    if (isOp(":")) {
      ++at_;
      const std::string key = fmt::format(":{}", unnamedCount_++);
      symbols_[key] = {true, statements_.size(), {}, -1, line_};
      statement s;
      s.kind = statementKind::label;
      s.name = key;
      push(std::move(s));
      continue;
    }
    const token& t = peek();
    if (t.kind != tokenKind::identifier || t.text[0] == '.') return true;
    if (instructionsOf(cpu_).byName.count(upper(t.text)) != 0) return true;
    if (isOp(":", 1)) {
      const std::string name = t.text;
      at_ += 2;
      define(name, true, -1);
      continue;
    }
    if (isOp("=", 1) || isOp(":=", 1)) {
      const std::string name = t.text;
      const bool isLabel = isOp(":=", 1);
      at_ += 2;
      const int value = expression();
      if (!failed_) define(name, isLabel, value);
      return false;
    }
    return true;
  }
}

void reader::readLine(int line, std::string_view text) {
  line_ = line;
  failed_ = false;
  tokens_.clear();
  at_ = 0;
  std::string error;
  if (!tokenize(text, tokens_, error)) {
    fail(error);
    return;
  }
  if (labels() && !failed_ && !atEnd()) {
    const token& t = peek();
    if (t.kind != tokenKind::identifier) {
      fail("Syntax error");
    } else {
      const std::string word = t.text;
      ++at_;
      statementOf(word);
    }
  }
  if (!atEnd()) {
    messages_.push_back({line_, "Unexpected trailing garbage characters"});
  }
}

void reader::statementOf(const std::string& word) {
  if (word[0] == '.') {
    directive(upper(word));
    return;
  }
  const std::string mnemonic = upper(word);
  if (instructionsOf(cpu_).byName.count(mnemonic) != 0) {
    instruction(mnemonic);
    return;
  }
  fail("':' expected");  // ca65 reads a word that is no instruction as a label
}

void reader::instruction(const std::string& mnemonic) {
  statement s;
  s.kind = statementKind::instruction;
  s.name = mnemonic;
  operand(s);
  // An operand that went wrong before the line's end leaves the rest as garbage,
  // and no instruction; one that ran out of line is still tried for its mode.
  if (failed_ && !atEnd()) return;
  push(std::move(s));
}

bool isRegister(const token& t, char name) {
  return t.kind == tokenKind::identifier && t.text.size() == 1 &&
         std::toupper(static_cast<unsigned char>(t.text[0])) == name;
}

void reader::operand(statement& s) {
  if (atEnd()) return;
  if (isRegister(peek(), 'A') && peek(1).kind == tokenKind::end) {
    ++at_;
    s.form = operandForm::accumulator;
    return;
  }
  if (isOp("#")) {
    ++at_;
    s.form = operandForm::immediate;
    s.operands.push_back(expression());
    return;
  }
  if (!isOp("(")) {
    s.operands.push_back(expression());
    s.form = operandForm::direct;
    if (!isOp(",")) return;
    ++at_;
    if (isRegister(peek(), 'X') || isRegister(peek(), 'Y')) {
      s.form = isRegister(peek(), 'X') ? operandForm::directX : operandForm::directY;
      ++at_;
      return;
    }
    s.form = operandForm::pair;
    s.operands.push_back(expression());
    return;
  }
  ++at_;
  s.operands.push_back(expression());
  s.form = operandForm::indirect;
  if (isOp(",")) {
    ++at_;
    if (!isRegister(peek(), 'X')) return fail("'X' expected");
    ++at_;
    s.form = operandForm::indirectX;
    if (!isOp(")")) return fail("')' expected");
    ++at_;
    return;
  }
  if (!isOp(")")) return fail("')' expected");
  ++at_;
  if (!isOp(",")) return;
  ++at_;
  if (!isRegister(peek(), 'Y')) return fail("'Y' expected");
  ++at_;
  s.form = operandForm::indirectY;
}

void reader::directive(const std::string& word) {
  static const std::map<std::string, int, std::less<>> data = {
      {".BYTE", 1},  {".BYT", 1},     {".WORD", 2},    {".ADDR", 2},
      {".DBYT", -2}, {".LOBYTES", 3}, {".HIBYTES", 4}, {".ASCIIZ", 1}};
  static const std::map<std::string, int, std::less<>> segments = {
      {".ZEROPAGE", 0}, {".CODE", 2}, {".RODATA", 3}, {".DATA", 4}, {".BSS", 5}};
  if (const auto found = data.find(word); found != data.end()) {
    dataList(found->second, word == ".ASCIIZ");
  } else if (const auto named = segments.find(word); named != segments.end()) {
    segment(named->second);
  } else if (word == ".SEGMENT") {
    if (peek().kind != tokenKind::string) return fail("String constant expected");
    const std::string name = peek().text;
    ++at_;
    const auto* at = std::find(segmentNames.begin(), segmentNames.end(), name);
    if (at == segmentNames.end())
      return fail(
          fmt::format("Segment '{}' has no place here: the "
                      "segments are ZEROPAGE, STARTUP, CODE, "
                      "RODATA, DATA and BSS",
                      name));
    segment(static_cast<int>(at - segmentNames.begin()));
  } else if (word == ".RES") {
    reserve();
  } else if (word == ".SETCPU") {
    cpuKind cpu = cpu_;
    if (peek().kind != tokenKind::string) return fail("String constant expected");
    if (!cpuNamed(peek().text, cpu)) return fail(fmt::format("CPU not supported: {}", peek().text));
    ++at_;
    setCpu(cpu);
  } else if (word == ".P02" || word == ".PC02") {
    setCpu(word == ".P02" ? cpuKind::nmos6502 : cpuKind::wdc65c02);
  } else if (word == ".EXPORT" || word == ".EXPORTZP") {
    while (peek().kind == tokenKind::identifier) {
      ++at_;
      if (!isOp(",")) break;
      ++at_;
    }
  } else {
    fail(fmt::format("'{}' is not a recognized control command", word));
    at_ = tokens_.size() - 1;
  }
}

void reader::setCpu(cpuKind cpu) {
  cpu_ = cpu;
  statement s;
  s.kind = statementKind::cpu;
  push(std::move(s));
}

void reader::segment(int index) {
  segment_ = index;
  statement s;
  s.kind = statementKind::segment;
  push(std::move(s));
}

void reader::dataList(int width, bool terminated) {
  statement s;
  s.kind = statementKind::data;
  s.width = width;
  for (;;) {
    if (peek().kind == tokenKind::string && width == 1) {
      s.items.push_back({-1, peek().text});
      ++at_;
    } else {
      s.items.push_back({expression(), {}});
    }
    if (failed_ || !isOp(",")) break;
    ++at_;
  }
  if (terminated) s.items.push_back({-1, std::string(1, '\0')});
  if (!failed_) push(std::move(s));
}

void reader::reserve() {
  statement s;
  s.kind = statementKind::reserve;
  s.operands.push_back(expression());
  if (isOp(",")) {
    ++at_;
    s.operands.push_back(expression());
  }
  if (!failed_) push(std::move(s));
}

// ---- Values ----

bool arithmetic(const std::string& op, std::int64_t a, std::int64_t b, std::int64_t& out) {
  if ((op == "/" || op == ".MOD") && b == 0) return false;
  static const std::map<std::string, std::int64_t (*)(std::int64_t, std::int64_t), std::less<>>
      ops = {
          {"*", [](std::int64_t x, std::int64_t y) { return x * y; }},
          {"/", [](std::int64_t x, std::int64_t y) { return x / y; }},
          {".MOD", [](std::int64_t x, std::int64_t y) { return x % y; }},
          {"&", [](std::int64_t x, std::int64_t y) { return x & y; }},
          {"|", [](std::int64_t x, std::int64_t y) { return x | y; }},
          {"^", [](std::int64_t x, std::int64_t y) { return x ^ y; }},
          {"<<", [](std::int64_t x, std::int64_t y) { return y >= 0 && y < 32 ? x << y : 0; }},
          {">>", [](std::int64_t x, std::int64_t y) { return y >= 0 && y < 32 ? x >> y : 0; }},
          {"+", [](std::int64_t x, std::int64_t y) { return x + y; }},
          {"-", [](std::int64_t x, std::int64_t y) { return x - y; }},
          {"=", [](std::int64_t x, std::int64_t y) -> std::int64_t { return x == y; }},
          {"<>", [](std::int64_t x, std::int64_t y) -> std::int64_t { return x != y; }},
          {"<", [](std::int64_t x, std::int64_t y) -> std::int64_t { return x < y; }},
          {">", [](std::int64_t x, std::int64_t y) -> std::int64_t { return x > y; }},
          {"<=", [](std::int64_t x, std::int64_t y) -> std::int64_t { return x <= y; }},
          {">=", [](std::int64_t x, std::int64_t y) -> std::int64_t { return x >= y; }},
          {"&&", [](std::int64_t x, std::int64_t y) -> std::int64_t { return x != 0 && y != 0; }},
          {"||", [](std::int64_t x, std::int64_t y) -> std::int64_t { return x != 0 || y != 0; }},
          {".XOR",
           [](std::int64_t x, std::int64_t y) -> std::int64_t { return (x != 0) != (y != 0); }},
      };
  out = ops.at(op)(a, b);
  return true;
}

std::int64_t unaryOf(const std::string& op, std::int64_t a) {
  if (op == "-") return -a;
  if (op == "~") return ~a;
  if (op == "<") return a & 0xFF;
  if (op == ">") return (a >> 8) & 0xFF;
  if (op == "^") return (a >> 16) & 0xFF;
  if (op == "!") return a == 0 ? 1 : 0;
  return a;
}

// What sizing knows of a value before the layout: a constant's value, or else
// whether it is a zero-page address (a label of ZEROPAGE, or a byte of one).
struct estimate {
  bool constant = false;
  std::int64_t value = 0;
  bool zeroPage = false;
};

bool fitsZeroPage(const estimate& e) {
  return e.constant ? e.value >= 0 && e.value <= 0xFF : e.zeroPage;
}

class assembler {
 public:
  assembler(std::string_view source, const assemblerOptions& options);
  assembly run();

 private:
  estimate estimateOf(int id, std::size_t at, int depth) const;
  bool evaluate(int id, const statement& s, std::int64_t& out, int depth);
  void size(statement& s, std::size_t index);
  void chooseMode(statement& s, std::size_t index);
  void layout();
  void emit(const statement& s);
  void emitInstruction(const statement& s, std::vector<std::uint8_t>& out);
  void emitData(const statement& s, std::vector<std::uint8_t>& out);
  bool inRange(const statement& s, std::int64_t value, std::int64_t low, std::int64_t high);
  std::uint32_t addressOf(const statement& s) const {
    return bases_[static_cast<std::size_t>(s.segment)] + s.offset;
  }
  void fail(int line, std::string text) { messages_.push_back({line, std::move(text)}); }

  const assemblerOptions& options_;
  std::vector<node> nodes_;
  std::vector<statement> statements_;
  std::map<std::string, symbolEntry, std::less<>> symbols_;
  std::vector<assemblerMessage> messages_;
  std::array<std::uint32_t, segmentNames.size()> sizes_{};
  std::array<std::uint32_t, segmentNames.size()> bases_{};
  std::array<std::vector<std::uint8_t>, segmentNames.size()> bytes_{};
  int currentSegment_ = segmentCode;  // the statement's, while sizing
  mutable int steps_ = 0;             // of the value being evaluated or estimated
};

assembler::assembler(std::string_view source, const assemblerOptions& options) : options_(options) {
  cpuKind cpu = cpuKind::nmos6502;
  if (!cpuNamed(options.cpu, cpu)) {
    throw std::invalid_argument(
        fmt::format("CPU not supported: {} (the cpus are 6502, 6502X and 65C02)", options.cpu));
  }
  reader lines(nodes_, statements_, symbols_, messages_, cpu);
  int line = 1;
  std::size_t from = 0;
  while (from <= source.size()) {
    std::size_t end = source.find('\n', from);
    if (end == std::string_view::npos) end = source.size();
    lines.readLine(line++, source.substr(from, end - from));
    from = end + 1;
  }
}

estimate assembler::estimateOf(int id, std::size_t at, int depth) const {
  if (depth == 0) steps_ = 0;
  if (++steps_ > maxSteps) return {};
  const node& n = nodes_[static_cast<std::size_t>(id)];
  switch (n.kind) {
    case nodeKind::number:
      return {true, n.value, false};
    case nodeKind::pc:
      return {false, 0, currentSegment_ == segmentZeroPage};
    case nodeKind::symbol: {
      const auto found = symbols_.find(n.key);
      if (found == symbols_.end() || found->second.order >= at || depth > maxEvaluation ||
          found->second.resolving)
        return {};
      const symbolEntry& s = found->second;
      if (!s.isLabel) {
        s.resolving = true;
        const estimate e = estimateOf(s.node, at, depth + 1);
        s.resolving = false;
        return e;
      }
      return {false, 0, statements_[s.order].segment == segmentZeroPage};
    }
    case nodeKind::unary: {
      const estimate a = estimateOf(n.a, at, depth + 1);
      if (a.constant) return {true, unaryOf(n.op, a.value), false};
      return {false, 0, n.op == "<" || n.op == ">" || n.op == "^" || n.op == "!"};
    }
    case nodeKind::binary: {
      const estimate a = estimateOf(n.a, at, depth + 1);
      const estimate b = estimateOf(n.b, at, depth + 1);
      std::int64_t value = 0;
      if (a.constant && b.constant && arithmetic(n.op, a.value, b.value, value)) {
        return {true, value, false};
      }
      return {false, 0, fitsZeroPage(a) && fitsZeroPage(b)};
    }
  }
  return {};
}

bool assembler::evaluate(int id, const statement& s, std::int64_t& out, int depth) {
  if (depth == 0) steps_ = 0;
  if (++steps_ > maxSteps) {
    if (steps_ == maxSteps + 1) fail(s.line, "Expression too complex");
    return false;
  }
  const node& n = nodes_[static_cast<std::size_t>(id)];
  switch (n.kind) {
    case nodeKind::number:
      out = n.value;
      return true;
    case nodeKind::pc:
      out = addressOf(s);
      return true;
    case nodeKind::symbol: {
      const auto found = symbols_.find(n.key);
      if (found == symbols_.end()) {
        fail(s.line, fmt::format("Symbol '{}' is undefined", n.shown));
        return false;
      }
      const symbolEntry& symbol = found->second;
      if (depth > maxEvaluation || symbol.resolving) {
        fail(s.line, fmt::format("Circular reference in symbol '{}', or one too deep", n.shown));
        return false;
      }
      if (!symbol.isLabel) {
        symbol.resolving = true;
        const bool known = evaluate(symbol.node, s, out, depth + 1);
        symbol.resolving = false;
        return known;
      }
      out = addressOf(statements_[symbol.order]);
      return true;
    }
    case nodeKind::unary:
      if (!evaluate(n.a, s, out, depth + 1)) return false;
      out = unaryOf(n.op, out);
      return true;
    case nodeKind::binary: {
      std::int64_t a = 0;
      std::int64_t b = 0;
      if (!evaluate(n.a, s, a, depth + 1) || !evaluate(n.b, s, b, depth + 1)) return false;
      if (!arithmetic(n.op, a, b, out)) {
        fail(s.line, "Division by zero");
        return false;
      }
      out &= 0xFFFFFFFF;  // ca65's values are 32 bits wide
      if (out >= 0x80000000) out -= 0x100000000;
      return true;
    }
  }
  return false;
}

// The opcode of an instruction's operand form, the zero-page mode where the value
// is known to fit and the instruction has one.
void assembler::chooseMode(statement& s, std::size_t index) {
  const modeOpcodes& modes = instructionsOf(s.cpu).byName.find(s.name)->second;
  const auto has = [&modes](int mode) { return modes[static_cast<std::size_t>(mode)] >= 0; };
  const bool small = !s.operands.empty() && fitsZeroPage(estimateOf(s.operands[0], index, 0));
  const auto either = [&](int zeroPage, int absolute) {
    if (has(zeroPage) && small) return zeroPage;
    return has(absolute) ? absolute : modeNone;
  };
  int mode = modeNone;
  switch (s.form) {
    case operandForm::none:
      for (int m : {modeImplied, modeAccumulator, modeRegisterX, modeRegisterY}) {
        if (has(m)) mode = m;
      }
      break;
    case operandForm::accumulator:
      mode = has(modeAccumulator) ? modeAccumulator : modeNone;
      break;
    case operandForm::immediate:
      mode = has(modeImmediate) ? modeImmediate : modeNone;
      break;
    case operandForm::direct:
      mode = has(modeRelative) ? modeRelative : either(modeZeroPage, modeAbsolute);
      break;
    case operandForm::directX:
      mode = either(modeZeroPageX, modeAbsoluteX);
      break;
    case operandForm::directY:
      mode = either(modeZeroPageY, modeAbsoluteY);
      break;
    case operandForm::indirect:
      mode = either(modeZeroPageIndirect, modeIndirect);
      break;
    case operandForm::indirectX:
      mode = either(modeIndexedIndirectX, modeAbsoluteIndexedIndirect);
      break;
    case operandForm::indirectY:
      mode = has(modeIndirectIndexedY) ? modeIndirectIndexedY : modeNone;
      break;
    case operandForm::pair:
      mode = has(modeZeroPageRelative) ? modeZeroPageRelative : modeNone;
      break;
  }
  if (mode == modeNone) {
    fail(s.line, "Illegal addressing mode");
    return;
  }
  s.mode = mode;
  s.opcode = modes[static_cast<std::size_t>(mode)];
  s.size = static_cast<std::uint32_t>(detail::lineLength(mode));
}

void assembler::size(statement& s, std::size_t index) {
  currentSegment_ = s.segment;
  if (s.kind == statementKind::instruction) {
    chooseMode(s, index);
  } else if (s.kind == statementKind::data) {
    const std::uint32_t width = s.width == 2 || s.width == -2 ? 2 : 1;
    for (const dataItem& item : s.items) {
      s.size += item.node < 0 ? static_cast<std::uint32_t>(item.text.size()) : width;
    }
    if (s.segment == segmentZeroPage || s.segment == segmentBss) {
      fail(s.line, fmt::format("Segment '{}' holds only .res: data there is not loaded",
                               segmentNames[static_cast<std::size_t>(s.segment)]));
    }
  } else if (s.kind == statementKind::reserve) {
    const estimate count = estimateOf(s.operands[0], index, 0);
    if (!count.constant) {
      fail(s.line, "Constant expression expected");
    } else if (count.value < 0 || count.value > 0x10000) {
      fail(s.line, fmt::format("Range error ({} not in [0..65536])", count.value));
    } else {
      s.size = static_cast<std::uint32_t>(count.value);
    }
  }
}

// ld65's layout: ZEROPAGE from $0000, the others one after another from start.
void assembler::layout() {
  for (std::size_t i = 0; i < statements_.size(); ++i) {
    statement& s = statements_[i];
    size(s, i);
    auto& used = sizes_[static_cast<std::size_t>(s.segment)];
    s.offset = used;
    used += s.size;
  }
  if (sizes_[segmentZeroPage] > 0x100) {
    fail(0, fmt::format("Memory area overflow in ZEROPAGE: {} bytes, 256 at most",
                        sizes_[segmentZeroPage]));
  }
  std::uint32_t next = options_.start;
  for (std::size_t i = 1; i < segmentNames.size(); ++i) {
    bases_[i] = next;
    next += sizes_[i];
  }
  if (next > 0x10000) {
    fail(0, fmt::format("Memory area overflow: the program's {} bytes from ${:04X} pass $FFFF",
                        next - options_.start, options_.start));
  }
}

bool assembler::inRange(const statement& s, std::int64_t value, std::int64_t low,
                        std::int64_t high) {
  if (value >= low && value <= high) return true;
  fail(s.line, fmt::format("Range error ({} not in [{}..{}])", value, low, high));
  return false;
}

void assembler::emitInstruction(const statement& s, std::vector<std::uint8_t>& out) {
  out.push_back(static_cast<std::uint8_t>(s.opcode));
  if (s.size == 1) return;
  std::int64_t value = 0;
  if (!evaluate(s.operands[0], s, value, 0)) return;
  const std::int64_t next = addressOf(s) + s.size;
  if (s.mode == modeRelative) {
    if (inRange(s, value - next, -128, 127)) out.push_back(static_cast<std::uint8_t>(value - next));
    return;
  }
  if (s.mode == modeZeroPageRelative) {
    std::int64_t target = 0;
    if (!inRange(s, value, 0, 0xFF) || !evaluate(s.operands[1], s, target, 0)) return;
    if (!inRange(s, target - next, -128, 127)) return;
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(target - next));
    return;
  }
  if (!inRange(s, value, 0, s.size == 2 ? 0xFF : 0xFFFF)) return;
  out.push_back(static_cast<std::uint8_t>(value));
  if (s.size == 3) out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void assembler::emitData(const statement& s, std::vector<std::uint8_t>& out) {
  for (const dataItem& item : s.items) {
    if (item.node < 0) {
      out.insert(out.end(), item.text.begin(), item.text.end());
      continue;
    }
    std::int64_t value = 0;
    if (!evaluate(item.node, s, value, 0)) continue;
    if (s.width == 3 || s.width == 4) {
      out.push_back(static_cast<std::uint8_t>(s.width == 3 ? value : value >> 8));
    } else if (s.width == 1) {
      if (inRange(s, value, 0, 0xFF)) out.push_back(static_cast<std::uint8_t>(value));
    } else if (inRange(s, value, 0, 0xFFFF)) {
      const auto low = static_cast<std::uint8_t>(value);
      const auto high = static_cast<std::uint8_t>(value >> 8);
      out.push_back(s.width == 2 ? low : high);
      out.push_back(s.width == 2 ? high : low);
    }
  }
}

void assembler::emit(const statement& s) {
  std::vector<std::uint8_t>& out = bytes_[static_cast<std::size_t>(s.segment)];
  const std::size_t before = out.size();
  if (s.kind == statementKind::instruction && s.opcode >= 0) {
    emitInstruction(s, out);
  } else if (s.kind == statementKind::data) {
    emitData(s, out);
  } else if (s.kind == statementKind::reserve) {
    std::int64_t fill = 0;
    if (s.operands.size() > 1 && evaluate(s.operands[1], s, fill, 0)) inRange(s, fill, 0, 0xFF);
    out.insert(out.end(), s.size, static_cast<std::uint8_t>(fill));
  }
  // A value that went wrong leaves its place, so that the next line's stays right.
  out.resize(before + s.size);
}

assembly assembler::run() {
  layout();
  // Every line's values are checked, also after others went wrong, as ca65 does.
  for (const statement& s : statements_) emit(s);
  if (!messages_.empty()) {
    std::stable_sort(messages_.begin(), messages_.end(),
                     [](const assemblerMessage& a, const assemblerMessage& b) {
                       return (a.line == 0 ? 1 << 30 : a.line) < (b.line == 0 ? 1 << 30 : b.line);
                     });
    throw assemblerError(options_.name, std::move(messages_));
  }
  assembly result;
  result.start = options_.start;
  for (std::size_t i = 1; i < segmentBss; ++i) {
    result.data.insert(result.data.end(), bytes_[i].begin(), bytes_[i].end());
  }
  for (const statement& s : statements_) {
    if (s.kind == statementKind::label && s.name[0] != ':') {
      result.labels.push_back(
          {symbols_.find(s.name)->second.shown, static_cast<std::uint16_t>(addressOf(s))});
    }
    if (s.size > 0 && s.kind != statementKind::reserve) {
      result.lines.push_back(
          {s.line, static_cast<std::uint16_t>(addressOf(s)), static_cast<std::uint16_t>(s.size)});
    }
  }
  std::stable_sort(
      result.lines.begin(), result.lines.end(),
      [](const assembledLine& a, const assembledLine& b) { return a.address < b.address; });
  return result;
}

}  // namespace

assembly assemble(std::string_view source, const assemblerOptions& options) {
  assembler a(source, options);
  return a.run();
}

}  // namespace quarvel::machine
