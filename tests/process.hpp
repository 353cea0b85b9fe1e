// Running a built executable as a user does, for the end-to-end tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace e2e {

namespace fs = std::filesystem;

struct outcome {
  int status;
  std::string out;
  std::string err;
};

inline std::string slurp(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A file of the running test's own: ctest runs the tests side by side, and other
// builds may run the same tests at the same time (the process id tells them apart).
inline fs::path scratch(std::string_view prefix, std::string_view suffix) {
  std::string name(prefix);
  name += testing::UnitTest::GetInstance()->current_test_info()->name();
  name += '-';
  name += std::to_string(getpid());
  name += suffix;
  return fs::path(testing::TempDir()) / name;
}

// Runs `program` with `args` (already quoted for the shell) and standard input
// from `input` (none by default); `prefix` names the files that catch its output.
// With a `cwd` it runs there: `program` and `input` then need absolute paths.
inline outcome runProgram(std::string_view program, const std::string& args,
                          std::string_view prefix, const fs::path& input = "/dev/null",
                          const fs::path& cwd = {}) {
  const fs::path out = scratch(prefix, ".out");
  const fs::path err = scratch(prefix, ".err");
  std::string command;
  if (!cwd.empty()) command = "cd '" + cwd.string() + "' && ";
  command += "'";
  command += program;
  command +=
      "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "' <'" + input.string() + "'";
  const int raw = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(raw)) << command;
  return {WEXITSTATUS(raw), slurp(out), slurp(err)};
}

}  // namespace e2e
