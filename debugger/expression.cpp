// A recursive-descent reader of expressions, evaluated as it reads.
#include "expression.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace quarvel::debugger {

namespace {

// Evaluates a debugger expression straight from its text, building no tree. Each precedence level
// is a method that calls the next tighter one for its operands and folds the results from left to
// right, while one shared cursor moves through the text. A value carries a number and a mark
// saying whether it is an address; the mark matters to comparisons, which read memory through it,
// while arithmetic works on the number itself. Errors are thrown from any depth as a private
// exception, which the entry function turns into a message.
struct failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Arithmetic wraps at 64 bits, as the two's complement does: "$7FFFFFFFFFFFFFFF + 1"
// is a value, not an overflow.
std::int64_t wrapped(std::uint64_t v) { return static_cast<std::int64_t>(v); }
std::uint64_t bits(std::int64_t v) { return static_cast<std::uint64_t>(v); }

class reader {
 public:
  reader(std::string_view text, const expressionScope& scope) : text_(text), scope_(scope) {}

  // Text left after a full expression is an error: "1 2" reads 1, then fails at "2".
  value whole() {
    value v = orExpression();
    skipSpace();
    if (at_ != text_.size()) fail(fmt::format("unexpected \"{}\"", text_.substr(at_)));
    return v;
  }

 private:
  [[noreturn]] static void fail(const std::string& what) { throw failure(what); }

  void skipSpace() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_])) != 0) ++at_;
  }
  bool take(std::string_view token) {
    skipSpace();
    if (text_.substr(at_).starts_with(token)) {
      at_ += token.size();
      return true;
    }
    return false;
  }
  // The byte an operand stands for in a comparison: the memory at an address.
  std::int64_t operand(const value& v) const {
    return v.isAddress ? scope_.peek(static_cast<std::uint16_t>(v.number)) : v.number;
  }
  static value plain(std::int64_t n) { return {n, false, nullptr, std::nullopt}; }

  value orExpression() {
    value v = andExpression();
    while (take("||")) {
      const value r = andExpression();
      v = plain(v.number != 0 || r.number != 0);
    }
    return v;
  }
  value andExpression() {
    value v = comparison();
    while (take("&&")) {
      const value r = comparison();
      v = plain(v.number != 0 && r.number != 0);
    }
    return v;
  }
  value comparison() {
    value v = bitOr();
    for (;;) {
      std::string_view op;
      for (const std::string_view o : {"==", "!=", "<=", ">=", "<", ">"}) {
        skipSpace();
        // "<" and ">" are not the start of "<<" or ">>".
        if (text_.substr(at_).starts_with(o) &&
            !((o == "<" || o == ">") && text_.substr(at_ + 1).starts_with(o))) {
          op = o;
          break;
        }
      }
      if (op.empty()) return v;
      at_ += op.size();
      const value r = bitOr();
      const std::int64_t a = operand(v), b = operand(r);
      const bool result = op == "=="   ? a == b
                          : op == "!=" ? a != b
                          : op == "<=" ? a <= b
                          : op == ">=" ? a >= b
                          : op == "<"  ? a < b
                                       : a > b;
      v = plain(result);
    }
  }
  value bitOr() {
    value v = bitXor();
    while (!text_.substr(at_).starts_with("||") && take("|")) v = plain(v.number | bitXor().number);
    return v;
  }
  value bitXor() {
    value v = bitAnd();
    while (take("^")) v = plain(v.number ^ bitAnd().number);
    return v;
  }
  value bitAnd() {
    value v = shift();
    for (;;) {
      skipSpace();
      if (text_.substr(at_).starts_with("&&") || !take("&")) return v;
      v = plain(v.number & shift().number);
    }
  }
  value shift() {
    value v = sum();
    for (;;) {
      if (take("<<")) {
        v = plain(wrapped(bits(v.number) << (sum().number & 31)));
      } else if (take(">>")) {
        v = plain(v.number >> (sum().number & 31));
      } else {
        return v;
      }
    }
  }
  value sum() {
    value v = product();
    for (;;) {
      // A C pointer moves by its pointee's size.
      const bool pointer = v.type && v.type->kind == machine::cTypeKind::pointer && v.type->target;
      const std::int64_t step = pointer ? std::max<std::int64_t>(1, v.type->target->size) : 1;
      std::int64_t by = 0;
      if (take("+")) {
        by = product().number;
      } else if (!text_.substr(at_).starts_with("->") && take("-")) {
        by = wrapped(0 - bits(product().number));
      } else {
        return v;
      }
      // Wrapping at 64 bits, as every operator does, rather than overflowing.
      v = pointer ? value{wrapped(bits(v.number) + bits(by) * bits(step)) & 0xFFFF, false, v.type,
                          std::nullopt}
                  : plain(wrapped(bits(v.number) + bits(by)));
    }
  }
  value product() {
    value v = unary();
    for (;;) {
      if (take("*")) {
        v = plain(wrapped(bits(v.number) * bits(unary().number)));
      } else if (take("/") || take("%")) {
        const bool divide = text_[at_ - 1] == '/';
        const std::int64_t d = unary().number;
        if (d == 0) fail("division by zero");
        if (d == -1) {  // the one quotient past the range: the lowest value's negation
          v = plain(divide ? wrapped(0 - bits(v.number)) : 0);
        } else {
          v = plain(divide ? v.number / d : v.number % d);
        }
      } else {
        return v;
      }
    }
  }
  value unary() {
    // Every nesting (a parenthesis, brackets, a unary operator) comes through here:
    // deeper than any expression a person writes, it would overflow the stack.
    if (depth_ == deepest) fail(fmt::format("nested more than {} deep", deepest));
    ++depth_;
    struct leave {
      int& depth;
      ~leave() { --depth; }
    } const left{depth_};
    if (take("-")) return plain(wrapped(0 - bits(unary().number)));
    if (take("!")) return plain(unary().number == 0);
    if (take("~")) return plain(~unary().number & 0xFFFF);
    if (take("*")) return dereference(unary());
    if (take("&")) return addressOf(unary());
    return postfix(primary());
  }
  // A C object's value at `address` as `type` reads it: a scalar's number, an
  // array's or a struct's address.
  value load(std::uint16_t address, const machine::cTypeRef& type) {
    if (!type->scalar()) return {address, false, type, address};
    std::array<std::uint8_t, 4> bytes{};
    for (std::size_t i = 0; i < std::min<std::size_t>(type->size, bytes.size()); ++i) {
      bytes[i] = scope_.peek(static_cast<std::uint16_t>(address + i));
    }
    return {machine::cScalarValue(*type, bytes), false, type, address};
  }
  value dereference(const value& v) {
    const bool indirect = v.type && (v.type->kind == machine::cTypeKind::pointer ||
                                     v.type->kind == machine::cTypeKind::array);
    if (!indirect || !v.type->target || v.type->target->size == 0) {
      fail("* takes a C pointer or array");
    }
    return load(static_cast<std::uint16_t>(v.number), v.type->target);
  }
  value addressOf(const value& v) {
    if (v.type && v.object) return {*v.object, false, machine::pointerTo(v.type), std::nullopt};
    if (v.isAddress) return plain(v.number);
    fail("& takes a C variable or a label");
  }
  // What follows an operand: [index], .member, ->member.
  value postfix(value v) {
    for (;;) {
      if (take("[")) {
        const std::int64_t i = orExpression().number;
        if (!take("]")) fail("\"]\" is missing");
        const value element = dereference(v);
        v = load(static_cast<std::uint16_t>(v.number + i * element.type->size), element.type);
      } else if (take("->")) {
        v = member(dereference(v));
      } else if (take(".")) {
        v = member(v);
      } else {
        return v;
      }
    }
  }
  value member(const value& of) {
    skipSpace();
    std::size_t end = at_;
    while (end < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[end])) != 0 || text_[end] == '_')) {
      ++end;
    }
    const std::string_view name = text_.substr(at_, end - at_);
    at_ = end;
    if (!of.type || of.type->kind != machine::cTypeKind::structure || !of.object) {
      fail(fmt::format("not a C struct, which has a member {}", name));
    }
    const machine::cMember* m = of.type->member(name);
    if (m == nullptr) fail(fmt::format("{} has no member {}", of.type->name, name));
    return load(static_cast<std::uint16_t>(*of.object + m->offset), m->type);
  }
  std::int64_t number(int base, std::size_t from) {
    std::size_t end = from;
    while (end < text_.size() && std::isalnum(static_cast<unsigned char>(text_[end])) != 0) ++end;
    const std::string_view digits = text_.substr(from, end - from);
    std::int64_t n = 0;
    const auto [rest, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, base);
    if (digits.empty() || ec != std::errc() || rest != digits.data() + digits.size()) {
      fail(fmt::format("not a number: {}", text_.substr(at_, end - at_)));
    }
    at_ = end;
    return n;
  }
  std::int64_t character() {
    const std::string_view rest = text_.substr(at_);
    // Each escape's letter, then what it stands for; the NUL inside needs the length.
    static constexpr std::string_view escapes{"n\nr\rt\t0\0\\\\''", 12};
    if (rest.size() >= 3 && rest[1] != '\\' && rest[2] == '\'') {
      at_ += 3;
      return static_cast<unsigned char>(rest[1]);
    }
    if (rest.size() >= 4 && rest[1] == '\\' && rest[3] == '\'') {
      for (std::size_t i = 0; i + 1 < escapes.size(); i += 2) {
        if (escapes[i] == rest[2]) {
          at_ += 4;
          return static_cast<unsigned char>(escapes[i + 1]);
        }
      }
    }
    fail(fmt::format("not a character: {}", rest.substr(0, 4)));
  }
  std::uint16_t address(const value& v) {
    if (v.number < 0 || v.number > 0xFFFF) fail(fmt::format("not an address: {}", v.number));
    return static_cast<std::uint16_t>(v.number);
  }
  value primary() {
    skipSpace();
    if (at_ >= text_.size()) fail("an expression is missing");
    if (take("(")) {
      const value v = orExpression();
      if (!take(")")) fail("\")\" is missing");
      return v.type ? v : plain(v.number);
    }
    const char c = text_[at_];
    if (c == '$') return {number(16, at_ + 1), true, nullptr, std::nullopt};
    // A C character constant: 'A', or one escape of \n \r \t \0 \\ \'.
    if (c == '\'') return plain(character());
    if (c == '%') return plain(number(2, at_ + 1));
    if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
      if (text_.substr(at_).starts_with("0x") || text_.substr(at_).starts_with("0X")) {
        return plain(number(16, at_ + 2));
      }
      return plain(number(10, at_));
    }
    const auto isNameChar = [](char ch) {
      return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '_' || ch == '.' ||
             ch == '@';
    };
    if (!isNameChar(c)) fail(fmt::format("unexpected \"{}\"", text_.substr(at_)));
    std::size_t end = at_;
    while (end < text_.size() && isNameChar(text_[end])) ++end;
    // "s.field": a C variable before the dot, whose member follows.
    if (const std::size_t dot = text_.substr(at_, end - at_).find('.');
        dot != std::string_view::npos && dot > 0 && scope_.cName &&
        scope_.cName(text_.substr(at_, dot))) {
      end = at_ + dot;
    }
    const std::string_view word = text_.substr(at_, end - at_);
    at_ = end;
    if (word == "mem" || word == "word") {
      if (!take("[")) fail(fmt::format("{} takes an address in brackets: {}[ADDR]", word, word));
      const std::uint16_t a = address(orExpression());
      if (!take("]")) fail("\"]\" is missing");
      const std::int64_t low = scope_.peek(a);
      if (word == "mem") return plain(low);
      return plain(low | scope_.peek(static_cast<std::uint16_t>(a + 1)) << 8);
    }
    if (scope_.regs != nullptr) {
      const registers& r = *scope_.regs;
      // Capitals only: a C program's locals are often named x, y or a.
      if (word == "A") return plain(r.getA());
      if (word == "X") return plain(r.getX());
      if (word == "Y") return plain(r.getY());
      if (word == "P") return plain(r.getP());
      if (word == "S" || word == "SP") return plain(r.getSP());
      if (word == "PC") return plain(r.getPC());
    }
    if (scope_.cName) {
      if (const auto object = scope_.cName(word)) return load(object->address, object->type);
    }
    if (scope_.name) {
      if (const auto a = scope_.name(word)) return {*a, true, nullptr, std::nullopt};
    }
    fail(fmt::format("no register or name {}", word));
  }

  static constexpr int deepest = 200;
  std::string_view text_;
  const expressionScope& scope_;
  std::size_t at_ = 0;
  int depth_ = 0;
};

}  // namespace

// Only failure is caught; any other exception passes to the caller.
std::variant<value, std::string> evaluate(std::string_view text, const expressionScope& scope) {
  try {
    return reader(text, scope).whole();
  } catch (const failure& f) {
    return std::string(f.what());
  }
}

}  // namespace quarvel::debugger
