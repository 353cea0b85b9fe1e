// What quarvel-run's command line asks of a run, every address resolved with the
// program's names; the words in which it refuses one, and the status a run exits with.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "options.hpp"
#include "quarvel/machine/line_ends.hpp"
#include "quarvel/machine/names.hpp"
#include "quarvel/machine/program.hpp"
#include "report.hpp"
#include "session.hpp"

namespace quarvel::cli {

// Says what is wrong on standard error, as "quarvel-run: WHAT"; the usage status.
int complain(const std::string& what);
// The same for what may be a file meant for --trace, --bus-trace or --profile: where
// "--trace out.txt" made out.txt the image, it says how a file is given.
int refuse(const options& o, const std::string& what);
// What stops the program's set-up, in quarvel-run's words.
int refuseSetup(const options& o, const machine::setupError& e);

// The program's files as the command line names them: the debug file is read for
// --debug-info and for --coverage.
machine::programFiles filesOf(const options& o);

// What --call and --set cannot be given with, for the kind of program it is.
std::optional<std::string> callFault(const options& o, bool simulated);

// What the command line asks of a run, every address resolved with the program's names.
struct runPlan {
  plan run;
  machine::placement where;
  std::vector<range> dumps;
};

// The plan, or what is wrong with an address the command line gives.
std::variant<runPlan, std::string> planRun(const options& o, const machine::names& known,
                                           machine::lineEnds* lines);

// The status a run under plan `p` exits with.
int statusOf(const plan& p, const outcome& o, bool simulated);

}  // namespace quarvel::cli
