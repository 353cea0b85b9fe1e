// The README against what it describes: its C++, C and Python examples are the files in
// examples/ word for word, its output blocks are what they print, and the version
// it and the changelog name is the project's.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path source = QUARVEL_SOURCE_DIR;

std::string slurp(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fenced block of the README and the comment line just above it, which names
// where the block comes from.
struct block {
  std::string language;
  std::string marker;
  std::string text;
  int line;
};

std::vector<block> readmeBlocks() {
  std::istringstream readme(slurp(source / "README.md"));
  std::vector<block> blocks;
  std::string previous;
  std::string line;
  int number = 0;
  while (std::getline(readme, line)) {
    ++number;
    if (line.starts_with("```")) {
      block b{line.substr(3), previous, "", number};
      while (std::getline(readme, line) && line != "```") {
        ++number;
        b.text += line + '\n';
      }
      ++number;
      blocks.push_back(std::move(b));
    }
    previous = line;
  }
  return blocks;
}

// What a marker "<!-- KIND examples/NAME -->" names, if the line is one.
std::string markedFile(const std::string& marker, const std::string& kind) {
  static const std::regex shape(R"(<!-- (.*)examples/([A-Za-z0-9_./-]+) -->)");
  std::smatch m;
  if (!std::regex_match(marker, m, shape) || m[1] != kind) return "";
  return m[2];
}

std::string standardOutputOf(const fs::path& program) {
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(program.c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  return out;
}

TEST(Readme, EveryCodeExampleIsItsFileVerbatim) {
  int quoted = 0;
  for (const block& b : readmeBlocks()) {
    if (b.language != "cpp" && b.language != "c++" && b.language != "c" && b.language != "python") {
      continue;
    }
    SCOPED_TRACE("README.md:" + std::to_string(b.line));
    const std::string file = markedFile(b.marker, "");
    ASSERT_NE(file, "") << "a " << b.language
                        << " block needs the line <!-- examples/FILE --> above it";
    EXPECT_EQ(b.text, slurp(source / "examples" / file)) << "examples/" << file;
    ++quoted;
  }
  EXPECT_GT(quoted, 0) << "the README quotes no example";
}

TEST(Readme, OutputBlocksAreWhatTheExamplesPrint) {
  int shown = 0;
  std::string notBuilt;
  for (const block& b : readmeBlocks()) {
    const std::string program = markedFile(b.marker, "output of ");
    if (program.empty()) continue;
    SCOPED_TRACE("README.md:" + std::to_string(b.line));
    const fs::path path = fs::path(QUARVEL_EXAMPLES_DIR) / program;
    // The quarvel-run session needs cc65, whose absence the configure step reports.
    if (!fs::exists(path)) {
      notBuilt += " " + program;
      continue;
    }
    EXPECT_EQ(b.text, standardOutputOf(path));
    ++shown;
  }
  EXPECT_GT(shown, 0) << "the README shows no example's output";
  if (!notBuilt.empty()) GTEST_SKIP() << "not built:" << notBuilt;
}

// Every command line of the README that builds or runs a 6502 program (a line
// of a sh block that starts with quarvel-run, ca65, ld65 or cl65, less a closing
// comment) is run as it stands by one of the session scripts, whose output the
// test above compares with what the README shows.
TEST(Readme, EveryProgramCommandLineIsRunAsItStands) {
  std::string sessions;
  for (const auto& entry : fs::directory_iterator(QUARVEL_EXAMPLES_DIR)) {
    if (entry.path().filename().string().ends_with("-session")) sessions += slurp(entry.path());
  }
  if (sessions.empty()) GTEST_SKIP() << "no session scripts: cc65 is not installed";
  int checked = 0;
  for (const block& b : readmeBlocks()) {
    if (b.language != "sh") continue;
    std::istringstream lines(b.text);
    std::string line;
    while (std::getline(lines, line)) {
      std::string command = line.substr(0, line.find("  #"));
      command.erase(command.find_last_not_of(' ') + 1);
      const std::string first = command.substr(0, command.find(' '));
      if (first != "quarvel-run" && first != "ca65" && first != "ld65" && first != "cl65") {
        continue;
      }
      EXPECT_NE(sessions.find(command), std::string::npos)
          << "README.md:" << b.line << ": no session script runs: " << command;
      ++checked;
    }
  }
  EXPECT_GE(checked, 10);
}

TEST(Readme, VersionIsTheProjectsAndTheChangelogsLatest) {
  std::smatch m;
  const std::string readme = slurp(source / "README.md");
  ASSERT_TRUE(std::regex_search(readme, m, std::regex(R"(\nVersion ([0-9.]+) )")));
  EXPECT_EQ(m[1], QUARVEL_PROJECT_VERSION);
  // The first release heading below "Unreleased".
  const std::string changelog = slurp(source / "CHANGELOG.md");
  ASSERT_TRUE(std::regex_search(changelog, m, std::regex(R"(\n## \[([0-9.]+)\])")));
  EXPECT_EQ(m[1], QUARVEL_PROJECT_VERSION);
}

}  // namespace
