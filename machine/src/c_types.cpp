// A reader of C declarations (enough of C for a program's variables and
// functions), and C values as text.
#include "quarvel/machine/c_types.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

namespace quarvel::machine {

namespace {

cTypeRef integer(std::string name, std::uint16_t size, bool isSigned, bool isChar = false) {
  auto t = std::make_shared<cType>();
  t->kind = cTypeKind::integer;
  t->name = std::move(name);
  t->size = size;
  t->isSigned = isSigned;
  t->isChar = isChar;
  return t;
}

cTypeRef other(std::string name, std::uint16_t size) {
  auto t = std::make_shared<cType>();
  t->name = std::move(name);
  t->size = size;
  return t;
}

cTypeRef arrayOf(const cTypeRef& element, std::uint16_t count) {
  auto t = std::make_shared<cType>();
  t->kind = cTypeKind::array;
  // int [2][3]: the element's dimensions after this one's.
  const std::string& e = element->name;
  const std::size_t dims = element->kind == cTypeKind::array ? e.find(" [") : std::string::npos;
  t->name = dims == std::string::npos
                ? fmt::format("{} [{}]", e, count)
                : fmt::format("{} [{}]{}", e.substr(0, dims), count, e.substr(dims + 1));
  t->size = static_cast<std::uint16_t>(element->size * count);
  t->target = element;
  t->count = count;
  return t;
}

// C's text as tokens: names, numbers, literals and punctuation; comments and
// preprocessor lines gone, but object-like #defines of numbers kept.
struct token {
  std::string text;
  bool word = false;  // a name or a keyword
};

struct tokenized {
  std::vector<token> tokens;
  std::vector<std::pair<std::string, std::string>> defines;
};

std::size_t skipLiteral(std::string_view s, std::size_t i) {
  const char quote = s[i++];
  while (i < s.size() && s[i] != quote) i += s[i] == '\\' ? 2 : 1;
  return std::min(i + 1, s.size());
}

// A preprocessor line from `i` (at its '#'), with its continuations: its end, and
// the name and value of a #define of one token.
std::size_t preprocessorLine(std::string_view s, std::size_t i, tokenized& out) {
  std::size_t end = i;
  while (end < s.size() && !(s[end] == '\n' && s[end - 1] != '\\')) ++end;
  std::istringstream line{std::string(s.substr(i + 1, end - i - 1))};
  std::string directive, name, value, more;
  if (line >> directive >> name >> value && directive == "define" &&
      name.find('(') == std::string::npos && !(line >> more)) {
    out.defines.emplace_back(name, value);
  }
  return end;
}

tokenized tokenize(std::string_view s) {
  tokenized out;
  bool lineStart = true;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '\n') lineStart = true;
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++i;
    } else if (s.substr(i).starts_with("/*")) {
      const std::size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
    } else if (s.substr(i).starts_with("//")) {
      i = std::min(s.find('\n', i), s.size());
    } else if (c == '#' && lineStart) {
      i = preprocessorLine(s, i, out);
    } else if (c == '"' || c == '\'') {
      const std::size_t end = skipLiteral(s, i);
      out.tokens.push_back({std::string(s.substr(i, end - i)), false});
      i = end;
      lineStart = false;
    } else if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_') {
      std::size_t end = i;
      while (end < s.size() &&
             (std::isalnum(static_cast<unsigned char>(s[end])) != 0 || s[end] == '_')) {
        ++end;
      }
      out.tokens.push_back({std::string(s.substr(i, end - i)), std::isdigit(c) == 0});
      i = end;
      lineStart = false;
    } else {
      const bool arrow = s.substr(i).starts_with("->");
      out.tokens.push_back({std::string(s.substr(i, arrow ? 2 : 1)), false});
      i += arrow ? 2 : 1;
      lineStart = false;
    }
  }
  return out;
}

// A C integer constant: decimal, 0x hex or 0 octal, with u and l suffixes.
std::optional<std::int64_t> constantOf(std::string_view text) {
  while (!text.empty() &&
         (text.back() == 'u' || text.back() == 'U' || text.back() == 'l' || text.back() == 'L')) {
    text.remove_suffix(1);
  }
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  } else if (text.size() > 1 && text.front() == '0') {
    text.remove_prefix(1);
    base = 8;
  }
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

const cMember* cType::member(std::string_view n) const {
  const auto m =
      std::find_if(members.begin(), members.end(), [&](const cMember& x) { return x.name == n; });
  return m == members.end() ? nullptr : &*m;
}

cTypeRef guessedInt() {
  static const cTypeRef t = integer("int (guessed: its declaration was not read)", 2, true);
  return t;
}

cTypeRef pointerTo(cTypeRef target) {
  auto t = std::make_shared<cType>();
  t->kind = cTypeKind::pointer;
  t->name = target->name.ends_with('*') ? target->name + "*" : target->name + " *";
  t->size = 2;
  t->target = std::move(target);
  return t;
}

// Reads declarations token by token: at file level, globals, function
// definitions and prototypes, struct, union and enum definitions and typedefs;
// in a function's body, the declarations that begin its blocks.
class cDeclarationReader {
 public:
  cDeclarationReader(cTypes& into, std::vector<token> tokens)
      : types_(into), tokens_(std::move(tokens)) {}

  void fileLevel() {
    while (at_ < tokens_.size()) {
      const std::size_t before = at_;
      try {
        declaration("");
      } catch (const std::runtime_error&) {
        // What this reader does not know: on after the next ';' or block.
        at_ = std::max(at_, before + 1);
        skipToStatementEnd();
      }
    }
  }

 private:
  struct declared {
    std::string name;
    cTypeRef type;
    bool function = false;
    std::vector<std::pair<std::string, cTypeRef>> parameters;
  };
  // What a declarator wraps its base in, innermost first.
  struct suffix {
    char kind;  // '*', '[' or '('
    std::uint16_t count = 0;
    std::vector<std::pair<std::string, cTypeRef>> parameters;
  };

  [[noreturn]] static void unknown() { throw std::runtime_error("not read"); }
  // Nesting of declarators and structs, bounded so that no text runs the stack out.
  class nested {
   public:
    explicit nested(int& depth) : depth_(depth) {
      if (++depth_ > 64) {
        --depth_;
        unknown();
      }
    }
    ~nested() { --depth_; }
    nested(const nested&) = delete;
    nested& operator=(const nested&) = delete;

   private:
    int& depth_;
  };
  [[nodiscard]] bool is(std::string_view t) const {
    return at_ < tokens_.size() && tokens_[at_].text == t;
  }
  bool take(std::string_view t) {
    if (!is(t)) return false;
    ++at_;
    return true;
  }
  const token& next() {
    if (at_ >= tokens_.size()) unknown();
    return tokens_[at_++];
  }
  void skipToStatementEnd() {
    int depth = 0;
    while (at_ < tokens_.size()) {
      const std::string& t = tokens_[at_++].text;
      if (t == "{" || t == "(" || t == "[") ++depth;
      if (t == "}" || t == ")" || t == "]") --depth;
      if (depth <= 0 && (t == ";" || (t == "}" && depth == 0))) return;
    }
  }

  static bool ignoredWord(std::string_view w) {
    for (const std::string_view q :
         {"const",     "volatile", "auto",     "register",     "extern",
          "static",    "inline",   "__near__", "__far__",      "__fastcall__",
          "__cdecl__", "fastcall", "cdecl",    "__fastcall",   "__cdecl",
          "near",      "far",      "restrict", "__restrict__", "__inline__"}) {
      if (w == q) return true;
    }
    return false;
  }
  [[nodiscard]] bool startsDeclaration() const {
    if (at_ >= tokens_.size() || !tokens_[at_].word) return false;
    const std::string& w = tokens_[at_].text;
    for (const std::string_view k : {"void", "char", "short", "int", "long", "signed", "unsigned",
                                     "struct", "union", "enum", "typedef", "float", "double"}) {
      if (w == k) return true;
    }
    return ignoredWord(w) || types_.typedefs_.contains(w);
  }

  // The type the specifiers name: none where there are no specifiers.
  cTypeRef specifiers(bool& isTypedef) {
    int longs = 0, shorts = 0, ints = 0, chars = 0, voids = 0, floats = 0;
    bool unsignedSeen = false, signedSeen = false;
    cTypeRef named;
    while (at_ < tokens_.size() && tokens_[at_].word) {
      const std::string& w = tokens_[at_].text;
      if (w == "typedef") {
        isTypedef = true;
      } else if (ignoredWord(w)) {
      } else if (w == "long") {
        ++longs;
      } else if (w == "short") {
        ++shorts;
      } else if (w == "int") {
        ++ints;
      } else if (w == "char") {
        ++chars;
      } else if (w == "void") {
        ++voids;
      } else if (w == "float" || w == "double") {
        ++floats;
      } else if (w == "unsigned") {
        unsignedSeen = true;
      } else if (w == "signed") {
        signedSeen = true;
      } else if (w == "struct" || w == "union" || w == "enum") {
        ++at_;
        named = tagged(w);
        continue;
      } else if (!named && longs + shorts + ints + chars + voids + floats == 0 && !unsignedSeen &&
                 !signedSeen && types_.typedefs_.contains(w)) {
        named = types_.typedefs_.find(w)->second;
      } else {
        break;
      }
      ++at_;
    }
    if (named) return named;
    const std::string sign = unsignedSeen ? "unsigned " : signedSeen ? "signed " : "";
    if (chars > 0) return integer(sign + "char", 1, signedSeen, !unsignedSeen && !signedSeen);
    if (voids > 0) return other("void", 0);
    if (floats > 0) return other("float", 4);
    if (longs > 0) return integer(fmt::format("{}long", sign), 4, !unsignedSeen);
    if (shorts > 0) return integer(fmt::format("{}short", sign), 2, !unsignedSeen);
    if (ints > 0 || unsignedSeen || signedSeen) {
      return integer(unsignedSeen ? "unsigned int" : "int", 2, !unsignedSeen);
    }
    return nullptr;
  }

  // struct, union or enum, after its keyword: by its tag, with its body when it has one.
  cTypeRef tagged(const std::string& keyword) {
    const nested guard(depth_);
    std::string tag;
    if (at_ < tokens_.size() && tokens_[at_].word) tag = next().text;
    const std::string key = fmt::format("{} {}", keyword, tag);
    if (keyword == "enum") {
      if (take("{")) enumerators();
      return integer(tag.empty() ? "enum" : key, 2, true);
    }
    if (!take("{")) {
      const auto known = types_.tags_.find(key);
      if (known != types_.tags_.end()) return known->second;
      return other(key, 0);  // incomplete: only pointers to it are read
    }
    auto t = std::make_shared<cType>();
    t->kind = cTypeKind::structure;
    t->name = tag.empty() ? keyword : key;
    while (!take("}")) members(*t, keyword == "union");
    if (!tag.empty()) types_.tags_[key] = t;
    return t;
  }

  void members(cType& into, bool isUnion) {
    bool isTypedef = false;
    const cTypeRef base = specifiers(isTypedef);
    if (!base) unknown();
    do {
      const declared d = declarator(base);
      if (take(":")) unknown();  // a bit-field: not laid out
      if (!isUnion && std::uint32_t{into.size} + d.type->size > 0xFFFF) unknown();
      into.members.push_back({d.name, isUnion ? std::uint16_t{0} : into.size, d.type});
      into.size = isUnion ? std::max(into.size, d.type->size)
                          : static_cast<std::uint16_t>(into.size + d.type->size);
    } while (take(","));
    if (!take(";")) unknown();
  }

  void enumerators() {
    std::int64_t value = 0;
    while (!take("}")) {
      const std::string name = next().text;
      if (take("=")) {
        const auto c = constant(next().text);
        if (!c) unknown();
        value = *c;
      }
      types_.constants_[name] = value++;
      take(",");
    }
  }

  [[nodiscard]] std::optional<std::int64_t> constant(const std::string& text) const {
    if (const auto c = types_.constants_.find(text); c != types_.constants_.end()) return c->second;
    return constantOf(text);
  }

  declared declarator(const cTypeRef& base) {
    std::vector<suffix> wraps;
    declared d = declaratorInto(wraps);
    // Applied from the base out: int *a[3] is an array of pointers.
    cTypeRef t = base;
    for (auto w = wraps.rbegin(); w != wraps.rend(); ++w) {
      if (w->kind == '*') {
        t = pointerTo(t);
      } else if (w->kind == '[') {
        if (std::uint32_t{t->size} * w->count > 0xFFFF) unknown();  // more than memory holds
        t = arrayOf(t, w->count);
      } else if (w + 1 == wraps.rend()) {
        d.function = true;  // the declarator's outermost: a function, of what it returns
        d.parameters = w->parameters;
      } else {
        t = other(t->name + " ()", 0);  // a function that a pointer points at
      }
    }
    d.type = t;
    return d;
  }

  // The name, and the wrappings outermost first.
  declared declaratorInto(std::vector<suffix>& wraps) {
    const nested guard(depth_);
    std::size_t pointers = 0;
    for (;;) {
      if (take("*")) {
        ++pointers;
      } else if (at_ < tokens_.size() && ignoredWord(tokens_[at_].text)) {
        ++at_;
      } else {
        break;
      }
    }
    declared d;
    std::vector<suffix> inner;
    if (take("(")) {
      d = declaratorInto(inner);
      if (!take(")")) unknown();
    } else if (at_ < tokens_.size() && tokens_[at_].word) {
      d.name = next().text;
    }
    std::vector<suffix> after;
    for (;;) {
      if (take("[")) {
        std::uint16_t count = 0;
        if (!take("]")) {
          const auto c = constant(next().text);
          if (!c || *c < 0 || *c > 0xFFFF || !take("]")) unknown();
          count = static_cast<std::uint16_t>(*c);
        }
        after.push_back({'[', count, {}});
      } else if (take("(")) {
        after.push_back({'(', 0, parameterList()});
      } else {
        break;
      }
    }
    // Outermost first: what is inside the parentheses, then the suffixes, then the stars.
    wraps.insert(wraps.end(), inner.begin(), inner.end());
    wraps.insert(wraps.end(), after.begin(), after.end());
    for (std::size_t i = 0; i < pointers; ++i) wraps.push_back({'*', 0, {}});
    return d;
  }

  std::vector<std::pair<std::string, cTypeRef>> parameterList() {
    std::vector<std::pair<std::string, cTypeRef>> list;
    while (!take(")")) {
      if (take(".")) continue;  // "..." comes as three dots
      bool isTypedef = false;
      const cTypeRef base = specifiers(isTypedef);
      if (!base) unknown();
      declared d = declarator(base);
      // A parameter of array type is a pointer.
      if (d.type->kind == cTypeKind::array) d.type = pointerTo(d.type->target);
      if (!(d.type->name == "void" && d.name.empty())) list.emplace_back(d.name, d.type);
      take(",");
    }
    return list;
  }

  // A declaration of `function`'s body, or at file level for "".
  void declaration(const std::string& function) {
    bool isTypedef = false;
    const cTypeRef base = specifiers(isTypedef);
    if (!base) unknown();
    if (take(";")) return;  // a struct's definition alone
    do {
      declared d = declarator(base);
      if (isTypedef) {
        types_.typedefs_[d.name] = d.type;
      } else if (d.function) {
        if (functionDeclared(function, d)) return;  // a definition, its body read
      } else if (!d.name.empty()) {
        variableDeclared(function, d);
      }
      if (take("=")) skipInitializer();
    } while (take(","));
    if (!take(";")) unknown();
  }

  void variableDeclared(const std::string& function, const declared& d) {
    if (function.empty()) {
      types_.globals_.try_emplace(d.name, d.type);
    } else {
      types_.locals_.try_emplace({function, d.name}, d.type);
    }
  }

  // Notes a function's types; true for a definition, once its body is read.
  bool functionDeclared(const std::string& within, const declared& d) {
    if (!within.empty()) return false;
    types_.returns_[d.name] = d.type;
    std::vector<cTypeRef> params;
    params.reserve(d.parameters.size());
    for (const auto& [name, type] : d.parameters) params.push_back(type);
    types_.parameters_[d.name] = params;
    if (!take("{")) return false;
    for (const auto& [name, type] : d.parameters) {
      if (!name.empty()) types_.locals_.insert_or_assign({d.name, name}, type);
    }
    body(d.name);
    return true;
  }

  void skipInitializer() {
    int depth = 0;
    while (at_ < tokens_.size()) {
      const std::string& t = tokens_[at_].text;
      if (depth == 0 && (t == "," || t == ";")) return;
      if (t == "{" || t == "(" || t == "[") ++depth;
      if (t == "}" || t == ")" || t == "]") --depth;
      ++at_;
    }
  }

  // A function's body after its '{', to after its '}': declarations where a
  // statement could begin.
  void body(const std::string& function) {
    int depth = 1;
    bool statementStart = true;
    while (at_ < tokens_.size() && depth > 0) {
      if (statementStart && startsDeclaration()) {
        const std::size_t before = at_;
        try {
          declaration(function);
          continue;
        } catch (const std::runtime_error&) {
          at_ = before;
        }
      }
      const std::string& t = next().text;
      if (t == "{") ++depth;
      if (t == "}") --depth;
      statementStart = t == "{" || t == "}" || t == ";";
    }
  }

  cTypes& types_;
  std::vector<token> tokens_;
  std::size_t at_ = 0;
  int depth_ = 0;
};

void cTypes::addSource(std::string_view text) {
  tokenized t = tokenize(text);
  for (const auto& [name, value] : t.defines) {
    if (const auto c = constantOf(value)) constants_.try_emplace(name, *c);
  }
  cDeclarationReader(*this, std::move(t.tokens)).fileLevel();
}

cTypes cTypes::read(const tools::debugInfo& info) {
  cTypes types;
  // Headers first, for the types that the C files use.
  for (const bool header : {true, false}) {
    for (const tools::sourceFile& f : info.files()) {
      const bool isC = f.name.ends_with(".c");
      if (f.path.empty() || (header ? !f.name.ends_with(".h") : !isC)) continue;
      std::ifstream in(f.path, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      if (in) types.addSource(text.str());
    }
  }
  return types;
}

cTypeRef cTypes::variable(std::string_view function, std::string_view name) const {
  if (!function.empty()) {
    const auto local = locals_.find(std::pair{std::string(function), std::string(name)});
    if (local != locals_.end()) return local->second;
  }
  const auto global = globals_.find(name);
  return global == globals_.end() ? nullptr : global->second;
}

cTypeRef cTypes::returns(std::string_view function) const {
  const auto r = returns_.find(function);
  return r == returns_.end() ? nullptr : r->second;
}

std::vector<cTypeRef> cTypes::parameters(std::string_view function) const {
  const auto p = parameters_.find(function);
  return p == parameters_.end() ? std::vector<cTypeRef>{} : p->second;
}

std::int64_t cScalarValue(const cType& t, std::span<const std::uint8_t> bytes) {
  std::uint64_t v = 0;
  const std::size_t n = std::min<std::size_t>({t.size, bytes.size(), 8});
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{bytes[i]} << (8 * i);
  if (t.isSigned && n > 0 && n < 8 && (v >> (8 * n - 1) & 1) != 0)
    v |= ~std::uint64_t{0} << (8 * n);
  return static_cast<std::int64_t>(v);
}

namespace {

std::string charText(std::int64_t v) {
  const auto c = static_cast<unsigned char>(v);
  switch (c) {
    case 0:
      return "'\\0'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    case '\'':
      return "'\\''";
    case '\\':
      return "'\\\\'";
    default:
      break;
  }
  if (c >= 0x20 && c < 0x7F) return fmt::format("'{}'", static_cast<char>(c));
  return fmt::format("'\\x{:02X}'", c);
}

// The characters a char pointer points at, as C writes a string: up to 32 of them.
std::string stringAt(std::span<const std::uint8_t, 0x10000> memory, std::uint16_t from) {
  std::string s = "\"";
  for (unsigned i = 0; i < 32; ++i) {
    const std::uint8_t c = memory[static_cast<std::uint16_t>(from + i)];
    if (c == 0) return s + "\"";
    const std::string one = charText(c);
    s += one == "'\"'" ? "\\\"" : one.substr(1, one.size() - 2);
  }
  return s + "\"...";
}

}  // namespace

std::string cScalarText(const cType& t, std::int64_t value) {
  if (t.kind == cTypeKind::pointer) return fmt::format("0x{:04X}", value & 0xFFFF);
  if (t.isChar) return charText(value);
  return fmt::format("{}", value);
}

std::string cHexText(const cType& t, std::int64_t value) {
  const unsigned digits = std::max<unsigned>(2, t.size * 2u);
  const std::uint64_t mask =
      digits >= 16 ? ~std::uint64_t{0} : (std::uint64_t{1} << (4 * digits)) - 1;
  return fmt::format("0x{:0{}X}", static_cast<std::uint64_t>(value) & mask, digits);
}

std::int64_t cScalarAt(const cType& t, std::span<const std::uint8_t, 0x10000> memory,
                       std::uint16_t address) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < std::min<std::size_t>(t.size, bytes.size()); ++i) {
    bytes[i] = memory[static_cast<std::uint16_t>(address + i)];
  }
  return cScalarValue(t, bytes);
}

std::string cValueText(const cType& t, std::span<const std::uint8_t, 0x10000> memory,
                       std::uint16_t address) {
  if (t.scalar()) {
    const std::int64_t v = cScalarAt(t, memory, address);
    std::string text = cScalarText(t, v);
    if (t.kind == cTypeKind::pointer && t.target && t.target->isChar && v != 0) {
      text += " " + stringAt(memory, static_cast<std::uint16_t>(v));
    }
    return text;
  }
  if (t.kind == cTypeKind::array && t.target) {
    std::string text = "{";
    for (unsigned i = 0; i < t.count && i < 16; ++i) {
      if (i > 0) text += ", ";
      text +=
          cValueText(*t.target, memory, static_cast<std::uint16_t>(address + i * t.target->size));
    }
    return text + (t.count > 16 ? ", ...}" : "}");
  }
  if (t.kind == cTypeKind::structure) {
    std::string text = "{";
    for (const cMember& m : t.members) {
      if (text.size() > 1) text += ", ";
      text +=
          fmt::format("{} = {}", m.name,
                      cValueText(*m.type, memory, static_cast<std::uint16_t>(address + m.offset)));
    }
    return text + "}";
  }
  std::string text;
  for (unsigned i = 0; i < t.size && i < 8; ++i) {
    text +=
        fmt::format("{}{:02X}", i == 0 ? "" : " ", memory[static_cast<std::uint16_t>(address + i)]);
  }
  return text.empty() ? "?" : text;
}

}  // namespace quarvel::machine
