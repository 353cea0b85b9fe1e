// quarvel-run's command line.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarvel/models.hpp"

namespace quarvel::runner {

// A memory range for --dump.
struct range {
  std::uint16_t start;
  std::uint32_t length;  // 1 to 65536 - start
};

// What to load, how to start, when to stop and what to show.
struct options {
  std::string image;                              // IMAGE: a raw binary
  std::uint16_t load = 0;                         // --load ADDR: where the image's first byte goes
  std::optional<std::uint16_t> start;             // --start ADDR: PC to begin at
  bool reset = false;                             // --reset: begin with the reset sequence
  std::optional<std::uint16_t> stopAt;            // --stop-at ADDR: stop before executing there
  std::uint64_t maxInstructions = 1'000'000'000;  // --max-instructions N
  std::vector<std::uint64_t> irqAt;               // --irq-at N: an IRQ request after instruction N
  std::vector<std::uint64_t> nmiAt;               // --nmi-at N: an NMI after instruction N
  std::uint64_t irqEvery = 0;             // --irq-every CYCLES: IRQ at cycle CYCLES, 2 CYCLES...
  std::uint64_t nmiEvery = 0;             // --nmi-every CYCLES
  model cpu = model::nmos6502Documented;  // --cpu NAME
  std::optional<std::uint16_t> expect;    // --expect ADDR: success is stopping there
  std::optional<std::string> trace;       // --trace [FILE]: "-" for standard output
  std::optional<std::string> busTrace;    // --bus-trace [FILE]: "-" for standard output
  std::uint64_t traceFrom = 1;            // --trace-from N: the first instruction traced
  std::vector<range> dumps;               // --dump ADDR:LEN, printed at the end
};

// "0x0400", "$0400" or "1024"; nothing for anything else or a value past 0xFFFF.
std::optional<std::uint16_t> parseAddress(std::string_view text);
// A whole number, decimal or with 0x or $; nothing past 2^64 - 1.
std::optional<std::uint64_t> parseCount(std::string_view text);
// A whole number from 1.
std::optional<std::uint64_t> parsePeriod(std::string_view text);
// "ADDR:LEN" with the range inside memory.
std::optional<range> parseRange(std::string_view text);

// The outcome of reading the command line: options to run with, or an exit
// status after help (0) or a complaint (2), already written to `out` or `err`.
struct parsed {
  std::optional<options> run;
  int status = 0;
};

parsed parseCommandLine(std::span<const char* const> argv, std::ostream& out, std::ostream& err);

}  // namespace quarvel::runner
