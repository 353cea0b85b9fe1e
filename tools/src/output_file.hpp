// Writing a whole file at once through a temporary beside it, renamed into place.
#pragma once

#include <string>
#include <string_view>

namespace quarvel::tools::detail {

// Writes `text` to `path`: a reader sees the old file or the whole new one, never
// part of it. Returns an empty string, or what went wrong.
std::string writeWhole(const std::string& path, std::string_view text);

}  // namespace quarvel::tools::detail
