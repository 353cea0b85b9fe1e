// quarvel-run --dap: the debug adapter, a loop over protocol messages that runs
// the engine between them.
#pragma once

#include <cstdint>
#include <optional>

namespace quarvel::debugger {

// Serves one debug session: over standard input and output, or, with a port, over
// the first connection to 127.0.0.1 on it. The program's standard output and
// error become output events, its standard input a launch's file or nothing.
// Returns quarvel-run's exit status: 0 after a session, 2 when it could not start.
int serveDap(std::optional<std::uint16_t> port);

}  // namespace quarvel::debugger
