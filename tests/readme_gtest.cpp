// The README and the guides in docs/ against what they describe: their C++, C and
// Python examples are the files in examples/ word for word, their output blocks are
// what they print, every command line that builds or runs a 6502 program is run as
// it stands, their links lead somewhere, and the version they and the changelog
// name is the project's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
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

// The pages checked, by their paths from the source folder: the README, then every
// guide of docs/ in name order.
std::vector<std::string> pages() {
  std::vector<std::string> found{"README.md"};
  std::vector<std::string> guides;
  if (fs::is_directory(source / "docs")) {
    for (const auto& entry : fs::directory_iterator(source / "docs")) {
      if (entry.path().extension() == ".md") {
        guides.push_back("docs/" + entry.path().filename().string());
      }
    }
  }
  std::sort(guides.begin(), guides.end());
  found.insert(found.end(), guides.begin(), guides.end());
  return found;
}

std::vector<std::string> guides() {
  std::vector<std::string> all = pages();
  all.erase(all.begin());
  return all;
}

// A fenced block of a page and the comment line just above it, which names where
// the block comes from; where is page:line of its opening fence.
struct block {
  std::string language;
  std::string marker;
  std::string text;
  std::string where;
};

std::vector<block> blocksOf(const std::string& page) {
  std::istringstream text(slurp(source / page));
  std::vector<block> blocks;
  std::string previous;
  std::string line;
  int number = 0;
  while (std::getline(text, line)) {
    ++number;
    if (line.starts_with("```")) {
      block b{line.substr(3), previous, "", page + ":" + std::to_string(number)};
      while (std::getline(text, line) && line != "```") {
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

std::vector<block> allBlocks() {
  std::vector<block> all;
  for (const std::string& page : pages()) {
    std::vector<block> some = blocksOf(page);
    all.insert(all.end(), some.begin(), some.end());
  }
  return all;
}

// A page's prose lines, page:line with each: its fenced blocks and inline code left out.
struct proseLine {
  std::string text;
  std::string where;
};

std::vector<proseLine> proseOf(const std::string& page) {
  static const std::regex code("`[^`]*`");
  std::istringstream text(slurp(source / page));
  std::vector<proseLine> lines;
  std::string line;
  bool fenced = false;
  int number = 0;
  while (std::getline(text, line)) {
    ++number;
    if (line.starts_with("```")) {
      fenced = !fenced;
      continue;
    }
    if (!fenced) {
      lines.push_back({std::regex_replace(line, code, ""), page + ":" + std::to_string(number)});
    }
  }
  return lines;
}

// The anchors of a page's headings as GitHub makes them: lower case, punctuation
// dropped, spaces as hyphens.
std::set<std::string> anchorsOf(const fs::path& page) {
  std::istringstream text(slurp(page));
  std::set<std::string> anchors;
  std::string line;
  bool fenced = false;
  while (std::getline(text, line)) {
    if (line.starts_with("```")) fenced = !fenced;
    if (fenced || !line.starts_with("#")) continue;
    const std::size_t start = line.find_first_not_of("# ");
    if (start == std::string::npos) continue;
    const std::string title = line.substr(start, line.find_last_not_of(' ') + 1 - start);
    std::string anchor;
    for (const char c : title) {
      if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-') {
        anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else if (c == ' ') {
        anchor += '-';
      }
    }
    anchors.insert(anchor);
  }
  return anchors;
}

// What a marker "<!-- KIND examples/NAME -->" names, if the line is one.
std::string markedFile(const std::string& marker, const std::string& kind) {
  static const std::regex shape(R"(<!-- (.*)examples/([A-Za-z0-9_./-]+) -->)");
  std::smatch m;
  if (!std::regex_match(marker, m, shape) || m[1] != kind) return "";
  return m[2];
}

// Quoted for the shell, so that a build folder with spaces in its path runs too.
std::string standardOutputOf(const fs::path& program) {
  std::string command = "'";
  for (const char c : program.string())
    command += c == '\'' ? std::string("'\\''") : std::string(1, c);
  command += "'";
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  return out;
}

TEST(Docs, EveryCodeExampleIsItsFileVerbatim) {
  int quoted = 0;
  for (const block& b : allBlocks()) {
    if (b.language != "cpp" && b.language != "c++" && b.language != "c" && b.language != "python") {
      continue;
    }
    SCOPED_TRACE(b.where);
    const std::string file = markedFile(b.marker, "");
    EXPECT_NE(file, "") << b.where << ": a " << b.language
                        << " block needs the line <!-- examples/FILE --> above it";
    if (file.empty()) continue;
    EXPECT_EQ(b.text, slurp(source / "examples" / file)) << b.where << ": examples/" << file;
    ++quoted;
  }
  EXPECT_GT(quoted, 0) << "no page quotes an example";
}

TEST(Docs, OutputBlocksAreWhatTheExamplesPrint) {
  int shown = 0;
  std::string notBuilt;
  for (const block& b : allBlocks()) {
    const std::string program = markedFile(b.marker, "output of ");
    if (program.empty()) continue;
    SCOPED_TRACE(b.where);
    const fs::path path = fs::path(QUARVEL_EXAMPLES_DIR) / program;
    // The quarvel-run sessions need cc65, whose absence the configure step reports.
    if (!fs::exists(path)) {
      notBuilt += " " + program;
      continue;
    }
    EXPECT_EQ(b.text, standardOutputOf(path)) << b.where << ": the output of examples/" << program;
    ++shown;
  }
  EXPECT_GT(shown, 0) << "no page shows an example's output";
  if (!notBuilt.empty()) GTEST_SKIP() << "not built:" << notBuilt;
}

// Every command line of a page that builds or runs a 6502 program (a line of a sh
// block that starts with quarvel-run, ca65, ld65 or cl65, less a closing comment)
// is run as it stands by one of the session scripts, whose output the test above
// compares with what the page shows.
TEST(Docs, EveryProgramCommandLineIsRunAsItStands) {
  std::string sessions;
  for (const auto& entry : fs::directory_iterator(QUARVEL_EXAMPLES_DIR)) {
    if (entry.path().filename().string().ends_with("-session")) sessions += slurp(entry.path());
  }
  if (sessions.empty()) GTEST_SKIP() << "no session scripts: cc65 is not installed";
  int checked = 0;
  for (const block& b : allBlocks()) {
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
          << b.where << ": no session script runs: " << command;
      ++checked;
    }
  }
  EXPECT_GE(checked, 10) << "the pages together show fewer program command lines than they did";
}

// A link to a file of the repository leads to one, and one to a heading (#anchor)
// to a heading of that page.
TEST(Docs, EveryRelativeLinkLeadsToAFileAndItsHeading) {
  static const std::regex link(R"(\]\(([^()\s]+)\))");
  int followed = 0;
  for (const std::string& page : pages()) {
    const fs::path folder = (source / page).parent_path();
    for (const proseLine& line : proseOf(page)) {
      for (std::sregex_iterator m(line.text.begin(), line.text.end(), link), end; m != end; ++m) {
        const std::string target = (*m)[1];
        if (target.starts_with("http://") || target.starts_with("https://")) continue;
        const std::size_t hash = target.find('#');
        const std::string file = target.substr(0, hash);
        const fs::path linked = file.empty() ? source / page : folder / file;
        EXPECT_TRUE(fs::exists(linked)) << line.where << ": " << target << " leads to no file";
        if (hash != std::string::npos && fs::is_regular_file(linked)) {
          EXPECT_EQ(anchorsOf(linked).count(target.substr(hash + 1)), 1U)
              << line.where << ": " << target << " leads to no heading of " << file;
        }
        ++followed;
      }
    }
  }
  EXPECT_GT(followed, 0) << "no page links to another";
}

// The README lists every guide, and every guide links back to it.
TEST(Docs, TheReadmeListsEveryGuideAndEachLinksBack) {
  const std::string readme = slurp(source / "README.md");
  ASSERT_FALSE(guides().empty()) << "docs/ holds no guide";
  for (const std::string& guide : guides()) {
    EXPECT_NE(readme.find("](" + guide + ")"), std::string::npos)
        << "README.md does not link to " << guide;
    EXPECT_NE(slurp(source / guide).find("](../README.md)"), std::string::npos)
        << guide << " does not link back to the README";
  }
}

TEST(Docs, VersionIsTheProjectsAndTheChangelogsLatest) {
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
