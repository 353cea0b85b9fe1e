// The harness's command line, parsed with CLI11.
#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "runner_internal.hpp"

namespace check::detail {

std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  double amount = 0;
  const char* const begin = text.data();
  const char* const end = text.data() + text.size();
  // The fixed format takes no exponent, so "2e3" stops at 'e' and is refused below for its unknown
  // unit "e3". from_chars also ignores the locale and accepts neither leading blanks nor a '+'.
  const auto [rest, ec] = std::from_chars(begin, end, amount, std::chars_format::fixed);
  if (ec != std::errc() || rest == begin) return std::nullopt;

  const std::string_view unit(rest, static_cast<std::size_t>(end - rest));
  double seconds = 0;
  // A bare number means seconds, so "90" and "90s" are the same.
  if (unit.empty() || unit == "s") {
    seconds = amount;
  } else if (unit == "ms") {
    seconds = amount / 1000;
  } else if (unit == "m") {
    seconds = amount * 60;
  } else if (unit == "h") {
    seconds = amount * 3600;
  } else {
    return std::nullopt;
  }
  // A year is far beyond any run; past it the nanosecond count would overflow.
  constexpr double maxSeconds = 365.0 * 24 * 3600;
  // from_chars also reads "inf" and "nan". A NaN would pass both comparisons, so the isfinite test
  // is what stops it.
  if (!std::isfinite(seconds) || seconds < 0 || seconds > maxSeconds) return std::nullopt;
  // "250ms" arrives as 0.25 and becomes 250000000. The longest accepted duration is about 3.2e16
  // nanoseconds, well inside 64 bits.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
}

std::optional<int> parseRepeat(std::string_view text) {
  int n = 0;
  const char* const end = text.data() + text.size();
  const auto [rest, ec] = std::from_chars(text.data(), end, n);
  // The whole text must be the number: "3x" fails on the leftover 'x', and a value too large for
  // int fails through `ec`.
  if (ec != std::errc() || rest != end || n < 1) return std::nullopt;
  return n;
}

std::optional<options> parseOptions(std::span<const char* const> argv, bool withVersion,
                                    std::ostream& err) {
  options o;
  if (!argv.empty() && argv[0] != nullptr && *argv[0] != '\0') {
    const std::string_view path = argv[0];
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    o.program = path.substr(path.find_last_of('/') + 1);
  }
  const std::string& program = o.program;

  CLI::App app("Runs the check cases and reports those that fail.", program);
  app.add_option("-r,--run", o.run, "Run only the cases whose name some part of REGEX matches")
      ->type_name("REGEX");
  app.add_flag("-v,--verbose", o.verbose, "Print a line when each case starts and passes");
  // An absent --list and one without a pattern can both leave this empty; the count taken after
  // parsing tells them apart.
  std::string listPattern;
  app.add_option("--list", listPattern,
                 "List the cases (whose name REGEX matches, and -r's REGEX too when given) "
                 "and run none")
      ->type_name("[REGEX]")
      ->expected(0, 1);
  std::string repeatText;
  app.add_option("--repeat", repeatText, "Run the selection N times")
      ->type_name("N")
      ->check(
          [](const std::string& v) {
            // CLI11 takes an empty string from a check as acceptance and any other text as the
            // error message.
            if (parseRepeat(v)) return std::string();
            // Digits that are not all zeros and still fail parseRepeat() must be too large for
            // int, so 3000000000 is told the upper limit, while "0" and "-1" get the general
            // message.
            if (!v.empty() && v.find_first_not_of("0123456789") == std::string::npos &&
                v.find_first_not_of('0') != std::string::npos) {
              return fmt::format("N must be at most {}, got {}", std::numeric_limits<int>::max(),
                                 v);
            }
            return "N must be a whole number of at least 1, got " + v;
          },
          "");
  app.add_flag("--fail-fast", o.failFast, "Start no case after the first one that fails");
  app.add_option(
         "--timeout", o.timeoutText,
         "Limit for the whole run: seconds, or with a unit (250ms, 90s, 2m, 1h); 0 for none")
      ->type_name("DURATION")
      ->check(
          [](const std::string& v) {
            return parseDuration(v) ? std::string() : "not a duration such as 90s or 2m: " + v;
          },
          "");
  app.add_option("--junit-xml", o.junitXml, "Also write a JUnit XML report to FILE")
      ->type_name("FILE");
  // For a suite without a version the flag is not registered, so --version is refused like any
  // unknown option.
  if (withVersion) app.add_flag("--version", o.version, "Print the version and run nothing");

  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    // CallForHelp is itself a ParseError in CLI11, so its handler must stand first, or a request
    // for help would be reported as an error. Both handlers return nullopt with their text already
    // on `err`.
    err << app.help();
    return std::nullopt;
  } catch (const CLI::ParseError& e) {
    err << program << ": " << e.what() << "\n\n" << app.help();
    return std::nullopt;
  }

  // --list without a pattern lists every case.
  if (app.count("--list") > 0) o.list = listPattern;
  // The options' checks have already refused what is not a count or a duration.
  if (!repeatText.empty()) o.repeat = parseRepeat(repeatText).value_or(o.repeat);
  if (!o.timeoutText.empty()) o.timeout = parseDuration(o.timeoutText).value_or(o.timeout);
  return o;
}

}  // namespace check::detail
