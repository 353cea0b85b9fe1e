// printf-style formatting of failure messages; each conversion is done by fmt.
#include "check/printf.hpp"

#include <cstddef>
#include <optional>

#include <fmt/format.h>

namespace check {

// A bool is held in unsigned_ as 0 or 1, and the last two kinds were turned into text when the
// value was captured.
std::string argument::defaultText() const {
  switch (kind_) {
    case kind::boolean:
      return unsigned_ != 0 ? "true" : "false";
    case kind::signedInt:
      return fmt::format("{}", signed_);
    case kind::unsignedInt:
      return fmt::format("{}", unsigned_);
    case kind::floating:
      return fmt::format("{}", floating_);
    case kind::text:
    case kind::other:
      return text_;
  }
  return text_;
}

// The word follows the captured kind, not the C++ type: a char counts as "string", and an enum
// goes by its underlying type.
std::string_view argument::typeName() const {
  switch (kind_) {
    case kind::boolean:
      return "bool";
    case kind::signedInt:
      return "int";
    case kind::unsignedInt:
      return "uint";
    case kind::floating:
      return "float";
    case kind::text:
      return "string";
    case kind::other:
      return "value";
  }
  return "value";
}

namespace {

// One parsed placeholder: %[flags][width][.precision]verb
struct placeholder {
  bool alternate = false;  // '#'
  bool zero = false;       // '0'
  bool left = false;       // '-'
  bool plus = false;       // '+'
  bool space = false;      // ' '
  std::optional<std::size_t> width;
  // Unset differs from 0: "%.0f" prints no decimals, while "%f" prints six.
  std::optional<std::size_t> precision;
  char verb = 0;
};

// Widths and precisions beyond this are taken as a typo, not as a request for
// megabytes of padding.
constexpr std::size_t maxWidth = 1000;

// The width is a minimum counted in bytes; a longer body is never cut.
void pad(std::string& out, std::string_view body, const placeholder& p) {
  const std::size_t width = p.width.value_or(0);
  const std::size_t fill = body.size() < width ? width - body.size() : 0;
  if (!p.left) out.append(fill, ' ');
  out.append(body);
  if (p.left) out.append(fill, ' ');
}

// Flags, width and precision play no part here, so the marker shows the value in its default form.
void marker(std::string& out, char verb, const argument& a) {
  out += fmt::format("%!{}({}={})", verb, a.typeName(), a.defaultText());
}

// Sign, prefix and digits stay apart until the zeros are in, because the zeros belong between
// prefix and digits. "%#06x" of 255 fills "ff" to "0000ff" and gives "0x0000ff". convert() passes
// only the two integer kinds.
void formatInteger(std::string& out, const placeholder& p, const argument& a) {
  bool negative = false;
  std::uint64_t magnitude = 0;
  if (a.type() == argument::kind::signedInt) {
    negative = a.asSigned() < 0;
    // Two's complement negation in unsigned arithmetic also covers INT64_MIN.
    magnitude = negative ? 0 - static_cast<std::uint64_t>(a.asSigned())
                         : static_cast<std::uint64_t>(a.asSigned());
  } else {
    magnitude = a.asUnsigned();
  }

  std::string_view prefix;
  std::string digits;
  switch (p.verb) {
    case 'x':
      prefix = p.alternate ? "0x" : "";
      digits = fmt::format("{:x}", magnitude);
      break;
    case 'X':
      prefix = p.alternate ? "0X" : "";
      digits = fmt::format("{:X}", magnitude);
      break;
    case 'o':
      prefix = p.alternate ? "0" : "";
      digits = fmt::format("{:o}", magnitude);
      break;
    case 'b':
      prefix = p.alternate ? "0b" : "";
      digits = fmt::format("{:b}", magnitude);
      break;
    default:  // 'd' and 'v'
      digits = fmt::format("{}", magnitude);
      break;
  }

  const std::string_view sign = negative ? "-" : p.plus ? "+" : p.space ? " " : "";
  // The minimum number of digits: the precision, or for a zero-padded width the
  // width less the sign. The prefix never counts.
  std::size_t minDigits = p.precision.value_or(0);
  // A precision or '-' switches zero padding off. "%05d" of -42 needs 5 - 1 = 4 digits and gives
  // "-0042", while "%08.3d" of 7 gives "007" behind five spaces.
  if (!p.precision && p.zero && !p.left && p.width) {
    minDigits = *p.width > sign.size() ? *p.width - sign.size() : 0;
  }
  if (digits.size() < minDigits) digits.insert(0, minDigits - digits.size(), '0');

  std::string body;
  body.reserve(sign.size() + prefix.size() + digits.size());
  body.append(sign).append(prefix).append(digits);
  pad(out, body, p);
}

// The placeholder is rewritten as a fmt specification: "%+08.2f" becomes "{:+08.2f}", which prints
// 3.14159 as "+0003.14".
void formatFloating(std::string& out, const placeholder& p, double v) {
  std::string spec = "{:";
  // fmt aligns numbers to the right by itself, so only '-' needs an alignment character.
  if (p.left) spec += '<';
  if (p.plus) {
    spec += '+';
  } else if (p.space) {
    spec += ' ';
  }
  if (p.zero && !p.left) spec += '0';
  if (p.width) spec += std::to_string(*p.width);
  const char verb = p.verb == 'v' ? 'g' : p.verb;
  if (p.precision) {
    spec += '.' + std::to_string(*p.precision);
  } else if (verb != 'g') {
    spec += ".6";
  }
  // A plain %g or %v gets no type letter, so fmt prints the shortest text that reads back as the
  // same value. With 'g' it would round to six significant digits, 0.1234567 to 0.123457.
  if (verb != 'g' || p.precision) spec += verb;
  spec += '}';
  // The specification exists only at run time, hence vformat instead of format with its constant
  // string.
  out += fmt::vformat(spec, fmt::make_format_args(v));
}

void formatText(std::string& out, const placeholder& p, std::string_view text) {
  // The precision is a maximum length in bytes and applies before padding: "%-6.3s" of "hello"
  // gives "hel" and three spaces.
  if (p.precision && *p.precision < text.size()) text = text.substr(0, *p.precision);
  pad(out, text, p);
}

void convert(std::string& out, const placeholder& p, const argument& a) {
  using k = argument::kind;
  const k type = a.type();
  const bool integer = type == k::signedInt || type == k::unsignedInt;
  switch (p.verb) {
    case 'v':
      if (integer) return formatInteger(out, p, a);
      if (type == k::floating) return formatFloating(out, p, a.asFloating());
      // Bools, texts and other values all take this path, so width and precision work on their
      // text form.
      return formatText(out, p, a.defaultText());
    case 'd':
    case 'x':
    case 'X':
    case 'o':
    case 'b':
      if (integer) return formatInteger(out, p, a);
      return marker(out, p.verb, a);
    case 'f':
    case 'e':
    case 'g':
      if (type == k::floating) return formatFloating(out, p, a.asFloating());
      return marker(out, p.verb, a);
    case 's':
      if (type == k::text || type == k::other) return formatText(out, p, a.asText());
      return marker(out, p.verb, a);
    default:
      // An unknown verb still uses up its value, so the placeholders after it keep theirs.
      return marker(out, p.verb, a);
  }
}

// Reads a decimal number at format[i...]; capped so that no typo asks for a
// width that fills memory.
std::size_t readNumber(std::string_view format, std::size_t& i) {
  std::size_t n = 0;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    n = n * 10 + static_cast<std::size_t>(format[i] - '0');
    // Capping at every digit keeps n * 10 from overflowing however long the number is, and the
    // remaining digits are still consumed: "99999" reads as 1000.
    if (n > maxWidth) n = maxWidth;
    ++i;
  }
  return n;
}

}  // namespace

std::string formatPrintf(std::string_view format, std::span<const argument> args) {
  std::string out;
  out.reserve(format.size());
  std::size_t next = 0;  // index of the next unused argument
  std::size_t i = 0;
  while (i < format.size()) {
    const std::size_t percent = format.find('%', i);
    if (percent == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, percent - i));
    i = percent + 1;

    placeholder p;
    // Flags may come in any order and repeat. A '0' here is always a flag, which is why the width
    // below must start with 1 to 9.
    for (; i < format.size(); ++i) {
      const char c = format[i];
      if (c == '#') {
        p.alternate = true;
      } else if (c == '0') {
        p.zero = true;
      } else if (c == '-') {
        p.left = true;
      } else if (c == '+') {
        p.plus = true;
      } else if (c == ' ') {
        p.space = true;
      } else {
        break;
      }
    }
    if (i < format.size() && format[i] >= '1' && format[i] <= '9') p.width = readNumber(format, i);
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A '.' without digits reads as precision 0.
      p.precision = readNumber(format, i);
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      // Leaving the loop instead of returning lets the check for leftover values below still run.
      break;
    }
    p.verb = format[i++];
    // "%%" takes no value, and any flags or width read before the second '%' are dropped.
    if (p.verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += fmt::format("%!{}(MISSING)", p.verb);
      continue;
    }
    convert(out, p, args[next++]);
  }

  // Unused values are listed once, after the text: "%d" with 1 and 2 gives "1%!(EXTRA int=2)".
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t j = next; j < args.size(); ++j) {
      if (j > next) out += ", ";
      out += fmt::format("{}={}", args[j].typeName(), args[j].defaultText());
    }
    out += ')';
  }
  return out;
}

}  // namespace check
