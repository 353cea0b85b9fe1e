// What the fuzz targets share: how an invariant's failure is reported, and a
// scratch folder of the process's own for readers that take a path.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace quarvel::fuzz {

// Ends the run with a report libFuzzer keeps the input of.
[[noreturn]] inline void violated(std::string_view what) {
  std::fprintf(stderr, "invariant violated: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

// An empty folder of this process's, made once, under the system's temporary folder.
inline const std::filesystem::path& scratchFolder() {
  static const std::filesystem::path folder = [] {
    auto f =
        std::filesystem::temp_directory_path() / ("quarvel-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(f);
    return f;
  }();
  return folder;
}

// Writes `bytes` to `name` in the scratch folder; returns its path.
inline std::string scratchFile(std::string_view name, std::string_view bytes) {
  std::string path = (scratchFolder() / name).string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) violated("cannot write a scratch file");
  return path;
}

}  // namespace quarvel::fuzz
