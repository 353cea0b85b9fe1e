// quarvel-run's command line, read with CLI11.
#include "options.hpp"

#include <quarvel/version.hpp>

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <CLI/CLI.hpp>

#include <charconv>
#include <limits>
#include <ostream>
#include <vector>

namespace quarvel::runner {

namespace {

// Strips a "0x", "0X" or "$" prefix by hand, since std::from_chars takes no base prefix, then
// converts what is left and accepts it only if the whole text was used. "$0400" gives 1024, "400"
// gives 400, and "12z", "-1", "+1" and " 1" are refused. The upper bound `max` is inclusive.
std::optional<std::uint64_t> parseNumber(std::string_view text, std::uint64_t max) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  } else if (text.starts_with('$')) {
    text.remove_prefix(1);
    base = 16;
  }
  // "0400" is more likely meant as hex than as 400: a decimal number has no leading zero.
  if (base == 10 && text.size() > 1 && text.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  const char* const end = text.data() + text.size();
  const auto [rest, ec] = std::from_chars(text.data(), end, value, base);
  // from_chars stops at the first character that isn't a digit without calling it an error, so
  // `rest != end` is what refuses "12z". A bare "0x" or "$" leaves the text empty, and a number
  // too large for 64 bits comes back in `ec` rather than wrapped.
  if (text.empty() || ec != std::errc() || rest != end || value > max) return std::nullopt;
  return value;
}

// Binds an option's text and checks it with `parse`, so that a bad value is
// refused with the option's name and the value given. A vector target takes
// every use of a repeatable option.
template <typename T, typename Parse>
CLI::Option* addValue(CLI::App& app, const std::string& flags, T& target, Parse parse,
                      const std::string& what, const std::string& typeName,
                      const std::string& help) {
  // `parse` returns an optional, and an empty one becomes a ValidationError. That is one of
  // CLI11's ParseErrors, so the handler in parseCommandLine reports it and returns status 2.
  // `flags` and `what` are captured by value because this lambda runs during app.parse, after
  // addValue has returned.
  const auto check = [parse, what, flags](const std::string& text) {
    const auto value = parse(text);
    if (!value) throw CLI::ValidationError(fmt::format("{}: not {}: {}", flags, what, text));
    return *value;
  };
  CLI::Option* option = nullptr;
  // Chooses the repeatable form at compile time, when the target has a push_back that takes the
  // parsed value. Changing a field of `options` between a vector and a single value therefore
  // changes how its option behaves, with no edit here.
  if constexpr (requires { target.push_back(check(std::string())); }) {
    // The callback gets the collected texts together and appends them in the order given. `target`
    // is held by reference in both branches, so the object it belongs to must stay in place until
    // app.parse is done.
    option = app.add_option_function<std::vector<std::string>>(
        flags,
        [&target, check](const std::vector<std::string>& texts) {
          for (const std::string& text : texts) target.push_back(check(text));
        },
        help);
    // One value a use, as GNU options take, and every use kept.
    option->expected(1)->allow_extra_args(false)->multi_option_policy(
        CLI::MultiOptionPolicy::TakeAll);
  } else {
    option = app.add_option_function<std::string>(
        flags, [&target, check](const std::string& text) { target = check(text); }, help);
  }
  return option->type_name(typeName);
}

constexpr const char* addressHelp =
    "an address (0x0000 to 0xFFFF, $0000 to $FFFF, or decimal without leading zeros)";
constexpr const char* countHelp = "a whole number (decimal without leading zeros, or 0x hex)";

}  // namespace

// The bound of 0xFFFF given to parseNumber is what makes the narrowing cast lossless; "65536" is
// refused, not wrapped to 0.
std::optional<std::uint16_t> parseAddress(std::string_view text) {
  const auto value = parseNumber(text, 0xFFFF);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// The bound is the type's own maximum, so the one upper limit left is from_chars reporting
// overflow.
std::optional<std::uint64_t> parseCount(std::string_view text) {
  return parseNumber(text, std::numeric_limits<std::uint64_t>::max());
}

// Refuses zero, which as an interval between interrupts would never advance.
std::optional<std::uint64_t> parsePeriod(std::string_view text) {
  const auto value = parseCount(text);
  if (!value || *value == 0) return std::nullopt;
  return value;
}

std::optional<range> parseRange(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto start = parseAddress(text.substr(0, colon));
  const auto length = parseNumber(text.substr(colon + 1), 0x10000);
  if (!start || !length || *length == 0 || *start + *length > 0x10000) return std::nullopt;
  return range{*start, static_cast<std::uint32_t>(*length)};
}

parsed parseCommandLine(std::span<const char* const> argv, std::ostream& out, std::ostream& err) {
  options o;
  CLI::App app(
      "Loads a 6502 program image into 64 KiB of memory, runs it until it traps "
      "(an instruction that leaves PC where it was, as JMP * does), and reports "
      "where it stopped.",
      "quarvel-run");
  app.set_version_flag("--version", "quarvel-run " QUARVEL_VERSION_STRING,
                       "Print the version and exit");
  app.add_option("IMAGE", o.image, "The raw binary to load")->required()->type_name("");
  addValue(app, "--load", o.load, parseAddress, addressHelp, "ADDR",
           "Where the image's first byte goes (default 0x0000)");
  auto* start = addValue(app, "--start", o.start, parseAddress, addressHelp, "ADDR",
                         "Begin at ADDR (default: the load address)");
  app.add_flag("--reset", o.reset, "Begin with the reset sequence: PC from the vector at $FFFC")
      ->excludes(start);
  addValue(app, "--stop-at", o.stopAt, parseAddress, addressHelp, "ADDR",
           "Stop when PC reaches ADDR, before executing there");
  addValue(app, "--max-instructions", o.maxInstructions, parseCount, countHelp, "N",
           "Stop after N instructions (default 1000000000)");
  addValue(app, "--irq-at", o.irqAt, parseCount, countHelp, "N",
           "Request an IRQ after instruction N; it is taken once I is clear (repeatable)");
  addValue(app, "--nmi-at", o.nmiAt, parseCount, countHelp, "N",
           "Raise an NMI after instruction N (repeatable)");
  addValue(app, "--irq-every", o.irqEvery, parsePeriod, "a number of cycles from 1", "CYCLES",
           "Raise IRQ at cycle CYCLES and every CYCLES cycles after, held until taken");
  addValue(app, "--nmi-every", o.nmiEvery, parsePeriod, "a number of cycles from 1", "CYCLES",
           "Raise NMI at cycle CYCLES and every CYCLES cycles after");
  addValue(app, "--cpu", o.cpu, modelNamed, "one of nmos6502, nmos6502-documented, 2a03, 65c02",
           "NAME", "The processor: nmos6502, nmos6502-documented (default), 2a03 or 65c02");
  addValue(app, "--expect", o.expect, parseAddress, addressHelp, "ADDR",
           "Exit 0 when the run stops at ADDR, 1 otherwise");
  std::string traceFile;
  auto* trace = app.add_option("--trace", traceFile,
                               "Trace each instruction before it executes, to FILE or standard "
                               "output")
                    ->type_name("[=FILE]");
  std::string busTraceFile;
  auto* busTrace =
      app.add_option("--bus-trace", busTraceFile,
                     "Trace each bus cycle (cycle, address, value, r or w), to FILE or "
                     "standard output")
          ->type_name("[=FILE]");
  addValue(app, "--trace-from", o.traceFrom, parseCount, countHelp, "N",
           "Trace from instruction N on (default 1)");
  addValue(app, "--dump", o.dumps, parseRange, "a range ADDR:LEN inside memory (LEN 1 to 65536)",
           "ADDR:LEN", "Print LEN bytes of memory from ADDR at the end (repeatable)");
  app.footer(
      "Registers start at zero but for bit 5 of P, which reads 1; --reset then runs the reset "
      "sequence (SP $FD, I set). An IRQ request is taken at the first instruction boundary "
      "with I clear. A trap ends the run unless an interrupt can still come.\n\n"
      "Exit status: 0 when the run stops at a trap or the stop address (with --expect: at "
      "ADDR), 1 when it stops elsewhere, runs out of instructions or meets an opcode with no "
      "instruction, 2 for a wrong command line or an image that cannot be loaded (missing, "
      "unreadable, empty, or too large for its load address).\n");

  // --trace takes FILE only as --trace=FILE, as a GNU option with an optional
  // value does: a bare --trace never swallows the word after it.
  std::vector<const char*> args(argv.begin(), argv.end());
  for (const char*& arg : args) {
    if (std::string_view(arg) == "--trace") arg = "--trace=-";
    if (std::string_view(arg) == "--bus-trace") arg = "--bus-trace=-";
  }
  try {
    app.parse(static_cast<int>(args.size()), args.data());
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return {std::nullopt, 0};
  } catch (const CLI::CallForVersion&) {
    out << app.version() << '\n';
    return {std::nullopt, 0};
  } catch (const CLI::ParseError& e) {
    fmt::print(err, "quarvel-run: {}\nTry 'quarvel-run --help' for more information.\n", e.what());
    return {std::nullopt, 2};
  }
  if (trace->count() > 0) o.trace = traceFile;
  if (busTrace->count() > 0) o.busTrace = busTraceFile;
  return {std::move(o), 0};
}

}  // namespace quarvel::runner
