// The JUnit XML report, for CI systems that collect one.
#include <fmt/format.h>
#include <fmt/ostream.h>

#include <cstdint>
#include <ostream>

#include "runner_internal.hpp"

namespace check::detail {

namespace {

// Length of the well-formed UTF-8 sequence starting at text[i] and its code
// point, or 0 when the bytes there are not one.
std::size_t decodeUtf8(std::string_view text, std::size_t i, char32_t& cp) {
  // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and
  // miss every range below.
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t b0 = byte(i);
  std::size_t n = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  // 0xC0 and 0xC1 could only begin overlong forms, so like stray continuation bytes they reach the
  // return of 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused here, before the loop reads its further
  // bytes.
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: for C3 A9 the lead leaves 3, and 3 << 6 | 0x29 is
    // U+00E9.
    cp = cp << 6 | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // The table is indexed by sequence length: E0 9F BF decodes to 0x7FF, which is below smallest[3]
  // and so refused.
  if (cp < smallest[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  return n;
}

// XML 1.0 bars the remaining control characters even as references, so xmlEscape() has to leave
// them out rather than escape them.
bool allowedInXml(char32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

std::string seconds3(double seconds) { return fmt::format("{:.3f}", seconds); }

}  // namespace

// One escaping serves both attribute values and element text, which is why quotes and line breaks
// are replaced as well.
std::string xmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = decodeUtf8(text, i, cp);
    if (n == 0) {  // a stray byte: skip it alone and resynchronise
      ++i;
      continue;
    }
    if (allowedInXml(cp)) {
      switch (cp) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&apos;";
          break;
        // As references they survive attribute-value normalisation too.
        case '\t':
          out += "&#9;";
          break;
        case '\n':
          out += "&#10;";
          break;
        case '\r':
          out += "&#13;";
          break;
        default:
          out.append(text.substr(i, n));
          break;
      }
    }
    // This also steps over a well-formed character that XML forbids, dropping all its bytes
    // without a replacement.
    i += n;
  }
  return out;
}

void writeJunit(std::ostream& out, std::string_view package, std::span<const caseRecord> cases,
                double seconds) {
  // The totals are attributes of the opening testsuite tag, so they have to be counted before any
  // case is written.
  std::size_t failures = 0;
  std::size_t errors = 0;
  std::size_t skipped = 0;
  for (const caseRecord& c : cases) {
    // Error wins over failure and failure over skipped. The loop that writes the cases tests in
    // the same order, which keeps the totals equal to the elements written.
    if (c.error) {
      ++errors;
    } else if (c.failed) {
      ++failures;
    } else if (c.skipped) {
      ++skipped;
    }
  }

  const std::string name = xmlEscape(package);
  fmt::print(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n");
  fmt::print(out,
             "  <testsuite name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"{}\" skipped=\"{}\" "
             "time=\"{}\">\n",
             name, cases.size(), failures, errors, skipped, seconds3(seconds));
  for (const caseRecord& c : cases) {
    fmt::print(out, "    <testcase name=\"{}\" classname=\"{}\" time=\"{}\"", xmlEscape(c.name),
               name, seconds3(c.seconds));
    std::string body;
    // A case that ended in an error keeps the failures it recorded before; the error text follows
    // them in the element.
    for (const message& m : c.messages) body += m.decorated;
    if (c.error) {
      fmt::print(out, ">\n      <error message=\"{}\">{}</error>\n    </testcase>\n",
                 xmlEscape(*c.error), xmlEscape(body + *c.error));
    } else if (c.failed) {
      // The attribute takes the bare text of the first message, while the element body lists all
      // of them with their positions.
      const std::string first = c.messages.empty() ? std::string() : c.messages.front().text;
      fmt::print(out, ">\n      <failure message=\"{}\">{}</failure>\n    </testcase>\n",
                 xmlEscape(first), xmlEscape(body));
    } else if (c.skipped) {
      fmt::print(out,
                 ">\n      <skipped message=\"not started after an earlier failure\"/>\n"
                 "    </testcase>\n");
    } else {
      fmt::print(out, "/>\n");
    }
  }
  fmt::print(out, "  </testsuite>\n</testsuites>\n");
}

}  // namespace check::detail
