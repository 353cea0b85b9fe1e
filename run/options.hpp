// quarvel-run's command line.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarvel/machine/c_call.hpp"
#include "quarvel/models.hpp"
#include "session.hpp"

namespace quarvel::cli {

// An address as the command line gives it: a number, or a label of --labels.
using addressRef = std::variant<std::uint16_t, std::string>;

// --set REG=VALUE: a register and its value, a number or a name whose address is a byte.
struct registerRef {
  char name;  // A, X, Y, P or S
  addressRef value;
};

struct dumpRef {
  addressRef start;
  std::uint32_t length;  // 1 to 65536
};

// What to load, how to start, when to stop and what to show.
struct options {
  std::string image;                     // IMAGE: a raw binary, or a simulator-target program
  std::vector<std::string> programArgs;  // ARGS: after a simulator-target program's path
  std::optional<addressRef> load;        // --load ADDR: where a raw image's first byte goes
  std::optional<addressRef> start;       // --start ADDR: PC to begin at
  bool reset = false;                    // --reset: begin with the reset sequence
  std::optional<addressRef> stopAt;      // --stop-at ADDR: stop before executing there
  std::uint64_t maxInstructions = 1'000'000'000;  // --max-instructions N
  std::optional<std::uint64_t> maxCycles;         // --max-cycles N
  std::vector<std::uint64_t> irqAt;               // --irq-at N: IRQ after instruction N
  std::vector<std::uint64_t> nmiAt;               // --nmi-at N: NMI after instruction N
  std::uint64_t irqEvery = 0;                     // --irq-every CYCLES
  std::uint64_t nmiEvery = 0;                     // --nmi-every CYCLES
  std::optional<model> cpu;                 // --cpu NAME; none: nmos6502 (a 65C02 program: 65c02)
  std::optional<addressRef> expect;         // --expect ADDR: success is stopping there
  std::optional<std::string> trace;         // --trace[=FILE]: "-" for standard output
  std::optional<std::string> busTrace;      // --bus-trace[=FILE]
  std::optional<std::string> profile;       // --profile[=FILE]
  std::uint64_t traceFrom = 1;              // --trace-from N: the first instruction traced
  std::optional<std::uint64_t> traceTo;     // --trace-to N: the last instruction traced
  std::vector<dumpRef> dumps;               // --dump ADDR:LEN, printed at the end
  std::optional<addressRef> putchar;        // --putchar ADDR
  std::optional<addressRef> getchar;        // --getchar ADDR
  std::optional<addressRef> exit;           // --exit ADDR
  std::optional<std::string> labels;        // --labels FILE
  std::optional<addressRef> call;           // --call ADDR
  std::optional<machine::cCallText> cCall;  // --call 'NAME(ARGS)': a C function of a cl65 program
  std::vector<registerRef> sets;            // --set REG=VALUE
  bool stats = false;                       // --stats: time and speed in the summary
  bool anyPath = false;                     // --any-path: a program's files anywhere
  // --debug-info[=FILE]: ld65's debug file; empty: the one beside the program
  std::optional<std::string> debugInfo;
  std::optional<std::string> coverage;       // --coverage[=FILE]: the lcov tracefile
  bool coverageAppend = false;               // --coverage-append: merged into the file there
  bool coverageAll = false;                  // --coverage-all: cc65's runtime and library too
  std::optional<std::string> profileFormat;  // --profile-format table|callgrind
  // How to give --trace, --bus-trace or --profile a file, when the command line
  // wrote one as the next word: for an error about the image that word may be.
  std::string fileHint;

  bool dap = false;                      // --dap: a debug adapter on standard input and output
  std::optional<std::uint16_t> dapPort;  // --dap-port PORT: one on 127.0.0.1:PORT
};

// An address, or a name: a label, a C name or a source line "file:line".
std::optional<addressRef> parseAddressRef(std::string_view text);
// A whole number, decimal or with 0x or $; nothing past 2^64 - 1.
std::optional<std::uint64_t> parseCount(std::string_view text);
// A whole number from 1.
std::optional<std::uint64_t> parsePeriod(std::string_view text);
// "ADDR:LEN", LEN 1 to 65536 (whether it runs past $FFFF is the caller's to check).
std::optional<dumpRef> parseRange(std::string_view text);
// "REG=VALUE": A, X, Y, P or S, a byte.
std::optional<registerRef> parseSet(std::string_view text);

// The outcome of reading the command line: options to run with, or an exit
// status after help (0) or a complaint (2), already written to `out` or `err`.
// `isSimProgram` tells whether the image named is a simulator-target program,
// whose arguments then follow its path.
struct parsed {
  std::optional<options> run;
  int status = 0;
};

// What to tell a user who wrote "--trace out.txt": empty when no bare --trace,
// --bus-trace or --profile is followed by a word that is no option.
std::string fileOptionHint(std::span<const char* const> argv);

parsed parseCommandLine(std::span<const char* const> argv, std::ostream& out, std::ostream& err,
                        bool (*isSimProgram)(const std::string& path));

}  // namespace quarvel::cli
