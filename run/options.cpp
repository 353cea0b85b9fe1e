// quarvel-run's command line, read with CLI11.
#include "options.hpp"

#include <quarvel/version.hpp>

#include "quarvel/machine/names.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <memory>
#include <ostream>
#include <vector>

namespace quarvel::cli {

namespace {

// Binds an option's text and checks it with `parse`, so that a bad value is
// refused with the option's name and the value given. A vector target takes
// every use of a repeatable option.
template <typename T, typename Parse>
CLI::Option* addValue(CLI::App& app, const std::string& flags, T& target, Parse parse,
                      const std::string& what, const std::string& typeName,
                      const std::string& help) {
  const auto check = [parse, what, flags](const std::string& text) {
    const auto value = parse(text);
    if (!value) throw CLI::ValidationError(fmt::format("{}: not {}: {}", flags, what, text));
    return *value;
  };
  CLI::Option* option = nullptr;
  if constexpr (requires { target.push_back(check(std::string())); }) {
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
    "an address (0x0000 to 0xFFFF, $0000 to $FFFF, or decimal without leading zeros) or a label";
constexpr const char* countHelp = "a whole number (decimal without leading zeros, or 0x hex)";

constexpr const char* examples = R"(Examples:
  quarvel-run countdown.bin --load 0x0400 --expect done --labels countdown.lbl --trace
  quarvel-run tests.bin --reset --expect 0xF000 --cpu 65c02 --max-cycles 100000000
  quarvel-run monitor.bin --load 0xE000 --reset --putchar 0xF001 --getchar 0xF004 --exit 0xF00F
  quarvel-run lib.bin --load 0x8000 --labels lib.lbl --call multiply --set A=12 --set X=34
  quarvel-run game.bin --reset --irq-every 20000 --profile=profile.txt --max-instructions 5000000
  quarvel-run prog --verbose input.txt      (a cl65 -t sim6502 program, with its arguments)
  quarvel-run --debug-info --call 'add(2, 3)' prog   (a C function of prog, with prog.dbg: add(2, 3) = 5)
)";

constexpr const char* footer =
    "A raw image is loaded at --load (a 64 KiB image may leave it out) and runs from there or "
    "--start, or from reset. A program built by cl65 -t sim6502 is recognised by its header: "
    "everything after its path is its own arguments, it runs from reset with its host calls, "
    "and its exit status is quarvel-run's; its files are opened beneath the current directory "
    "unless --any-path. Registers start at zero but for bit 5 of P.\n\n"
    "Exit status: 0 when a raw image's run stops at a trap or the stop address (with --expect: at "
    "ADDR), or a routine of --call returns; 1 when it stops elsewhere, or a simulator program "
    "stops without exiting (at a trap or --stop-at too); 2 for a wrong command line or input, "
    "nothing run; 3 when the instruction or cycle limit runs out; 4 for an opcode with no "
    "instruction; 5 when the processor halts (JAM, STP, or WAI with no interrupt to come); "
    "the byte written, when a write to an --exit register ends the run; a simulator program's "
    "own status, when it exits.\n\n";

// The usage line for both passes: the first never declares IMAGE, since what
// follows a simulator program's path is the program's.
class usageFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* /*app*/, std::string /*name*/) const override {
    return "Usage: quarvel-run [OPTIONS] IMAGE [ARGS...]\n";
  }
  // "--trace[=FILE]", as it must be written: the file joined to the option.
  std::string make_option_opts(const CLI::Option* opt) const override {
    std::string text = CLI::Formatter::make_option_opts(opt);
    if (text.starts_with(" [=")) text.erase(0, 1);
    return text;
  }
};

// An option that takes a file only as --trace=FILE: its file, once the parse has
// said whether it was given.
struct fileOption {
  std::string file;
  CLI::Option* option = nullptr;

  [[nodiscard]] std::optional<std::string> given() const {
    return option->count() > 0 ? std::optional(file) : std::nullopt;
  }
};

// The options with a file of their own, and --trace-from and --trace-to, which
// need --trace.
struct fileOptions {
  fileOption trace;
  fileOption busTrace;
  fileOption profile;
  fileOption debugInfo;
  fileOption coverage;
  CLI::Option* traceFrom = nullptr;
  CLI::Option* traceTo = nullptr;
};

// The options of what runs and how, bound to `o`.
void describeRun(CLI::App& app, options& o) {
  app.set_version_flag("--version", "quarvel-run " QUARVEL_VERSION_STRING,
                       "Print the version and exit");
  addValue(app, "--load", o.load, parseAddressRef, addressHelp, "ADDR",
           "Where a raw image's first byte goes (a 64 KiB image may leave it out)");
  auto* start = addValue(app, "--start", o.start, parseAddressRef, addressHelp, "ADDR",
                         "Begin at ADDR (default: the load address)");
  auto* reset =
      app.add_flag("--reset", o.reset, "Begin with the reset sequence: PC from the vector at $FFFC")
          ->excludes(start);
  addValue(app, "--cpu", o.cpu, modelNamed, "one of nmos6502, nmos6502-documented, 2a03, 65c02",
           "NAME", "The processor: nmos6502 (the default), nmos6502-documented, 2a03 or 65c02");
  addValue(
      app, "--labels", o.labels, [](std::string_view t) { return std::optional(std::string(t)); },
      "a file", "FILE", "Read labels from FILE (ld65 -Ln, or VICE's al lines)");
  addValue(app, "--stop-at", o.stopAt, parseAddressRef, addressHelp, "ADDR",
           "Stop when PC reaches ADDR, before executing there");
  addValue(app, "--expect", o.expect, parseAddressRef, addressHelp, "ADDR",
           "Exit 0 when the run stops at ADDR, 1 otherwise");
  app.add_option_function<std::string>(
         "--call",
         [&o](const std::string& text) {
           // A parenthesis makes it a C function's call; else an address or a label.
           if (text.find('(') != std::string::npos) {
             auto call = machine::parseCCall(text);
             if (auto* error = std::get_if<std::string>(&call)) {
               throw CLI::ValidationError("--call: " + *error);
             }
             o.cCall = std::move(std::get<machine::cCallText>(call));
             return;
           }
           const auto ref = parseAddressRef(text);
           if (!ref) {
             throw CLI::ValidationError(
                 fmt::format("--call: not {} or a C function's call: {}", addressHelp, text));
           }
           o.call = *ref;
         },
         "Call the routine at ADDR as JSR would from S $FF (it starts with S at $FD, the "
         "return address pushed), and stop when it returns; for a cl65 sim6502 "
         "program, the C function NAME with its arguments ('add(2, 3)') after the program's "
         "startup code, printing its result")
      ->type_name("ADDR|'NAME(ARGS)'")
      ->excludes(start)
      ->excludes(reset);
  addValue(app, "--set", o.sets, parseSet,
           "a register set, as A=$12 or X=counter (A, X, Y, P or S)", "REG=VALUE",
           "Give A, X, Y, P or S a value before the run, a number or a name whose address "
           "is a byte (repeatable); P keeps bit 5 set");
  addValue(app, "--max-instructions", o.maxInstructions, parseCount, countHelp, "N",
           "Stop after N instructions (default 1000000000)");
  addValue(app, "--max-cycles", o.maxCycles, parseCount, countHelp, "N",
           "Stop at the first instruction boundary at which N or more cycles have run");
  addValue(app, "--irq-at", o.irqAt, parseCount, countHelp, "N",
           "Raise IRQ after instruction N, held until taken (repeatable)");
  addValue(app, "--nmi-at", o.nmiAt, parseCount, countHelp, "N",
           "Raise NMI after instruction N (repeatable)");
  addValue(app, "--irq-every", o.irqEvery, parsePeriod, "a number of cycles from 1", "CYCLES",
           "Raise IRQ at cycle CYCLES and every CYCLES cycles after, held until taken");
  addValue(app, "--nmi-every", o.nmiEvery, parsePeriod, "a number of cycles from 1", "CYCLES",
           "Raise NMI at cycle CYCLES and every CYCLES cycles after");
  addValue(app, "--putchar", o.putchar, parseAddressRef, addressHelp, "ADDR",
           "A write to ADDR prints the byte on standard output");
  addValue(app, "--getchar", o.getchar, parseAddressRef, addressHelp, "ADDR",
           "A read of ADDR takes a byte of standard input ($00 once it has ended)");
  addValue(app, "--exit", o.exit, parseAddressRef, addressHelp, "ADDR",
           "A write to ADDR ends the run with the byte as the exit status");
}

// The options of what a run writes and of the debug adapter, bound to `o` and `files`.
void describeOutputs(CLI::App& app, options& o, fileOptions& files) {
  files.trace.option =
      app.add_option("--trace", files.trace.file,
                     "Trace each instruction before it executes, to FILE or standard output")
          ->type_name("[=FILE]");
  files.traceFrom = addValue(app, "--trace-from", o.traceFrom, parsePeriod,
                             "an instruction's number (the first is 1)", "N",
                             "With --trace, trace from instruction N on (default 1)");
  files.traceTo = addValue(app, "--trace-to", o.traceTo, parsePeriod,
                           "an instruction's number (the first is 1)", "N",
                           "With --trace, trace up to instruction N, and run on untraced");
  files.busTrace.option =
      app.add_option("--bus-trace", files.busTrace.file,
                     "Trace each bus cycle (cycle, address, value, r or w), to FILE or "
                     "standard output")
          ->type_name("[=FILE]");
  files.profile.option =
      app.add_option("--profile", files.profile.file,
                     "Write a cycle profile of the subroutines and addresses, to FILE or "
                     "standard output (the callgrind format only to a FILE)")
          ->type_name("[=FILE]");
  addValue(
      app, "--profile-format", o.profileFormat,
      [](std::string_view t) {
        return t == "table" || t == "callgrind" ? std::optional(std::string(t)) : std::nullopt;
      },
      "table or callgrind", "FORMAT",
      "The profile's format: table (the default), or callgrind for callgrind_annotate and "
      "KCachegrind (also for a FILE ending .callgrind or starting callgrind.out)");
  files.debugInfo.option =
      app.add_option("--debug-info", files.debugInfo.file,
                     "Read ld65's debug file FILE (default: the program's name with .dbg) "
                     "for source lines and symbols")
          ->type_name("[=FILE]");
  // A bare --debug-info, as the command line's first reading rewrites it.
  app.add_flag_callback("--debug-info-beside", [&o] { o.debugInfo = ""; })->group("");
  files.coverage.option =
      app.add_option("--coverage", files.coverage.file,
                     "Write the lines, functions and branches run as an lcov tracefile "
                     "(default coverage.info), with the debug file")
          ->type_name("[=FILE]");
  app.add_flag("--coverage-append", o.coverageAppend,
               "Merge the coverage into the tracefile already there, as lcov -a does")
      ->needs(files.coverage.option);
  app.add_flag("--coverage-all", o.coverageAll, "Cover cc65's runtime and library sources too")
      ->needs(files.coverage.option);
  addValue(app, "--dump", o.dumps, parseRange, "a range ADDR:LEN (LEN 1 to 65536)", "ADDR:LEN",
           "Print LEN bytes of memory from ADDR at the end (repeatable)");
  app.add_flag("--stats", o.stats, "Add the time and speed to the summary");
  app.add_flag("--any-path", o.anyPath,
               "Let a simulator program open files outside the current directory");
  app.add_flag("--dap", o.dap,
               "Be a debug adapter (the Debug Adapter Protocol) on standard input and output: "
               "the launch request names the program");
  const auto port = [](std::string_view t) {
    const auto p = machine::parseAddress(t);
    return p && *p != 0 ? p : std::nullopt;
  };
  addValue(app, "--dap-port", o.dapPort, port, "a port (1 to 65535)", "PORT",
           "Be a debug adapter for the first connection to 127.0.0.1:PORT");
  app.footer(std::string(footer) + examples);
}

}  // namespace

std::optional<addressRef> parseAddressRef(std::string_view text) {
  if (const auto a = machine::parseAddress(text)) return addressRef{*a};
  if (machine::isNameText(text)) return addressRef{std::string(text)};
  return std::nullopt;
}

std::optional<std::uint64_t> parseCount(std::string_view text) {
  return machine::parseNumber(text, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::uint64_t> parsePeriod(std::string_view text) {
  const auto value = parseCount(text);
  if (!value || *value == 0) return std::nullopt;
  return value;
}

std::optional<dumpRef> parseRange(std::string_view text) {
  const std::size_t colon = text.rfind(':');  // a scoped label has its own: main::table:16
  if (colon == std::string_view::npos) return std::nullopt;
  const auto start = parseAddressRef(text.substr(0, colon));
  const auto length = machine::parseNumber(text.substr(colon + 1), 0x10000);
  // Whether the range runs past $FFFF is checked once a label's address is known,
  // for a number too, so that it says so.
  if (!start || !length || *length == 0) return std::nullopt;
  return dumpRef{*start, static_cast<std::uint32_t>(*length)};
}

std::optional<registerRef> parseSet(std::string_view text) {
  if (text.size() < 3 || text[1] != '=') return std::nullopt;
  const char name = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (name != 'A' && name != 'X' && name != 'Y' && name != 'P' && name != 'S') return std::nullopt;
  const std::string_view value = text.substr(2);
  if (const auto number = machine::parseNumber(value, 0xFF)) {
    return registerRef{name, static_cast<std::uint16_t>(*number)};
  }
  // A name's address is known with the program's names, and must then be a byte.
  if (machine::isNameText(value)) return registerRef{name, std::string(value)};
  return std::nullopt;
}

std::string fileOptionHint(std::span<const char* const> argv) {
  for (std::size_t i = 1; i + 1 < argv.size(); ++i) {
    const std::string_view a(argv[i]);
    if (a == "--") break;
    const std::string_view next(argv[i + 1]);
    if ((a == "--trace" || a == "--bus-trace" || a == "--profile") && !next.starts_with('-')) {
      return fmt::format("{0} takes its file as {0}=FILE: for {1} as its file, write {0}={1}", a,
                         next);
    }
  }
  return "";
}

namespace {

// The command line as both readings take it.
struct commandLine {
  std::span<const char* const> argv;  // as given
  // Word for word as given, but that --trace, --bus-trace, --profile, --debug-info
  // and --coverage take FILE only as --trace=FILE, as a GNU option with an optional
  // value does: a bare one never swallows the word after it.
  std::vector<const char*> args;
  std::size_t optionsEnd;  // where "--" is: the next word is the program's path
  std::string hint;        // fileOptionHint's
  std::ostream& out;
  std::ostream& err;
};

std::vector<const char*> withBareFiles(std::span<const char* const> argv) {
  std::vector<const char*> args(argv.begin(), argv.end());
  for (const char*& arg : args) {
    const std::string_view a(arg);
    if (a == "--trace") arg = "--trace=-";
    if (a == "--bus-trace") arg = "--bus-trace=-";
    if (a == "--profile") arg = "--profile=-";
    if (a == "--debug-info") arg = "--debug-info-beside";
    if (a == "--coverage") arg = "--coverage=coverage.info";
  }
  return args;
}

// Parses the first `count` words; what to exit with when they ask for help or the
// version, or are wrong.
// What is wrong with the traced range: --trace-from and --trace-to without
// --trace, or a range that ends before it starts.
std::optional<std::string> traceRangeRefused(const options& o, const fileOptions& files) {
  const bool traced = files.trace.option->count() > 0;
  if (files.traceFrom->count() > 0 && !traced) {
    return "--trace-from needs --trace: it says where the trace starts";
  }
  if (files.traceTo->count() > 0 && !traced) {
    return "--trace-to needs --trace: it says where the trace ends";
  }
  if (o.traceTo && *o.traceTo < o.traceFrom) {
    return fmt::format("--trace-to {} comes before --trace-from {}: nothing would be traced",
                       *o.traceTo, o.traceFrom);
  }
  return std::nullopt;
}

std::optional<parsed> parseWords(CLI::App& app, std::size_t count, const commandLine& line) {
  try {
    app.parse(static_cast<int>(count), line.args.data());
  } catch (const CLI::CallForHelp&) {
    line.out << app.help();
    return parsed{std::nullopt, 0};
  } catch (const CLI::CallForVersion&) {
    line.out << app.version() << '\n';
    return parsed{std::nullopt, 0};
  } catch (const CLI::ParseError& e) {
    fmt::print(line.err, "quarvel-run: {}\n", e.what());
    if (!line.hint.empty()) fmt::print(line.err, "quarvel-run: {}\n", line.hint);
    fmt::print(line.err, "Try 'quarvel-run --help' for more information.\n");
    return parsed{std::nullopt, 2};
  }
  return std::nullopt;
}

// After the options before the program's path: the path and the words after it, as
// given; the path is the first word that is no option's, or the word after "--". A
// debug adapter, told its program by the launch request, is done.
std::optional<parsed> takeProgram(const CLI::App& app, std::size_t count, const commandLine& line,
                                  options& o) {
  if (o.dap || o.dapPort) {
    if (app.remaining_size() > 0 || line.optionsEnd + 1 < line.argv.size()) {
      fmt::print(line.err,
                 "quarvel-run: --dap and --dap-port take no IMAGE: the launch request "
                 "names the program\n");
      return parsed{std::nullopt, 2};
    }
    return parsed{std::move(o), 0};
  }
  const std::size_t first =
      app.remaining_size() > 0 ? count - app.remaining_size() : line.optionsEnd + 1;
  if (first >= line.argv.size()) {
    fmt::print(line.err,
               "quarvel-run: IMAGE is required\nTry 'quarvel-run --help' for more "
               "information.\n");
    return parsed{std::nullopt, 2};
  }
  o.image = line.argv[first];
  o.programArgs.assign(line.argv.begin() + static_cast<std::ptrdiff_t>(first) + 1, line.argv.end());
  return std::nullopt;
}

// The hint for an image refused: when the image is the word after a bare --trace.
std::string imageHint(const commandLine& line, std::size_t count, const std::string& image) {
  std::string hint;
  for (std::size_t i = 1; i + 1 < count; ++i) {
    const std::string_view a(line.args[i]);
    if (std::string_view(line.argv[i + 1]) == image &&
        (a == "--trace=-" || a == "--bus-trace=-" || a == "--profile=-")) {
      hint = fileOptionHint(line.argv.subspan(i - 1));
    }
  }
  return hint;
}

// One reading of the command line: with programArgs, the options up to the
// program's path, after which the words are the program's; else every word, for a
// raw image, which has no arguments.
parsed attempt(const commandLine& line, bool programArgs) {
  options o;
  fileOptions files;
  CLI::App app(
      "Loads a 6502 program, runs it until it traps (an instruction that leaves PC where it "
      "was, as JMP * does), stops or exits, and reports where it stopped.",
      "quarvel-run");
  app.formatter(std::make_shared<usageFormatter>());
  describeRun(app, o);
  describeOutputs(app, o, files);
  if (programArgs) {
    // Options up to the program's path; the path and its arguments are what remain.
    app.prefix_command();
  } else {
    app.add_option("IMAGE", o.image, "The program: a raw binary, or a cl65 -t sim6502 program")
        ->required()
        ->type_name("");
  }
  // The first pass reads the options before "--" alone.
  const std::size_t count =
      programArgs ? std::min(line.optionsEnd, line.args.size()) : line.args.size();
  if (auto done = parseWords(app, count, line)) return std::move(*done);
  if (programArgs) {
    if (auto done = takeProgram(app, count, line, o)) return std::move(*done);
  }
  if (auto refused = traceRangeRefused(o, files)) {
    fmt::print(line.err, "quarvel-run: {}\nTry 'quarvel-run --help' for more information.\n",
               *refused);
    return {std::nullopt, 2};
  }
  if (!line.hint.empty()) o.fileHint = imageHint(line, count, o.image);
  o.trace = files.trace.given();
  o.busTrace = files.busTrace.given();
  o.profile = files.profile.given();
  if (auto debug = files.debugInfo.given()) o.debugInfo = std::move(debug);
  o.coverage = files.coverage.given();
  return {std::move(o), 0};
}

}  // namespace

parsed parseCommandLine(std::span<const char* const> argv, std::ostream& out, std::ostream& err,
                        bool (*isSimProgram)(const std::string& path)) {
  const auto dashes = std::find_if(argv.begin() + (argv.empty() ? 0 : 1), argv.end(),
                                   [](const char* a) { return std::string_view(a) == "--"; });
  const commandLine line{argv,
                         withBareFiles(argv),
                         static_cast<std::size_t>(dashes - argv.begin()),
                         fileOptionHint(argv),
                         out,
                         err};
  // First the options before the program's path. A simulator-target program's
  // arguments follow it; a raw image has none, so what follows it is options too.
  parsed first = attempt(line, true);
  if (!first.run || first.run->dap || first.run->dapPort || isSimProgram(first.run->image)) {
    return first;
  }
  return attempt(line, false);
}

}  // namespace quarvel::cli
