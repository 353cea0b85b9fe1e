// printf-style formatting of failure messages.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "check/argument.hpp"

namespace check {

// Formats `format` with `args`, printf style. Placeholders: %v (default text form),
// %s, %d, %x, %X, %o, %b, %f, %e, %g and %% for a percent sign, with the flags
// '#', '0', '-', '+' and ' ', a width and a precision. A zero-padded width counts
// digits only, never the "0x" of '#', so "%#02x" of 0 is "0x00".
//
// Formatting never fails: a misused placeholder becomes a visible marker in the
// text: "%!d(string=hi)" for a value of the wrong kind, "%!d(MISSING)" for a
// missing value, "%!z(int=1)" for an unknown verb, "%!(NOVERB)" for a '%' at the
// end and "%!(EXTRA int=1)" for values left over.
std::string formatPrintf(std::string_view format, std::span<const argument> args);

}  // namespace check
