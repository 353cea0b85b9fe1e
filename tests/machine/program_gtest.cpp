// The set-up of a program's machine: files read, faults named, the image placed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "quarvel/machine/program.hpp"

// GoogleTest's ASSERT_TRUE(x) is the check before *x, which the optional-access
// analysis does not see.
// NOLINTBEGIN(bugprone-unchecked-optional-access)
namespace {

using namespace quarvel::machine;

class MachineSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("quarvel_machine_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::string text(const std::string& name, const std::string& content) {
    return file(name, {content.begin(), content.end()});
  }
  // A simulator program: cc65's 12-byte header, then `bytes` at `load`.
  std::string simProgramFile(bool cmos, std::uint16_t load, std::uint16_t reset,
                             const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> b{'s',
                                'i',
                                'm',
                                '6',
                                '5',
                                2,
                                static_cast<std::uint8_t>(cmos ? 1 : 0),
                                0x02,
                                static_cast<std::uint8_t>(load),
                                static_cast<std::uint8_t>(load >> 8),
                                static_cast<std::uint8_t>(reset),
                                static_cast<std::uint8_t>(reset >> 8)};
    b.insert(b.end(), bytes.begin(), bytes.end());
    return file("sim.prg", b);
  }

  static program readOk(const programFiles& files) {
    auto read = readProgram(files);
    if (const auto* error = std::get_if<setupError>(&read)) {
      ADD_FAILURE() << "refused: " << error->message;
      return {};
    }
    return std::get<program>(std::move(read));
  }

  std::filesystem::path dir;
};

TEST_F(MachineSetup, RawImageGoesToItsLoadAddressAndStartsThere) {
  const std::string raw = file("raw.bin", {0xA9, 0x01, 0x4C, 0x02, 0x02});
  const std::string labelFile = text("raw.lbl", "al 000202 .loop\nal 00F001 .out\n");
  program p = readOk({.path = raw, .cpu = std::nullopt, .labels = labelFile});
  EXPECT_EQ(p.cpuModel, quarvel::model::nmos6502);
  EXPECT_FALSE(p.simulated());
  EXPECT_EQ(p.names.addressOf("loop"),
            (std::variant<std::uint16_t, std::string>(std::uint16_t{0x0202})));

  auto made = buildMachine(std::move(p), {.load = 0x0200, .devices = {.putchar = 0xF001}});
  ASSERT_TRUE(std::holds_alternative<builtMachine>(made));
  const builtMachine& b = std::get<builtMachine>(made);
  EXPECT_EQ(b.m->memory[0x01FF], 0x00);
  EXPECT_EQ(b.m->memory[0x0200], 0xA9);
  EXPECT_EQ(b.m->memory[0x0204], 0x02);
  EXPECT_EQ(b.m->memory[0x0205], 0x00);
  EXPECT_EQ(b.start, 0x0200);
  EXPECT_EQ(b.host, nullptr);
  EXPECT_NE(b.devices, nullptr);

  auto given = buildMachine(readOk({.path = raw}), {.load = 0x0200, .start = 0x0202});
  ASSERT_TRUE(std::holds_alternative<builtMachine>(given));
  EXPECT_EQ(std::get<builtMachine>(given).start, 0x0202);
  EXPECT_EQ(std::get<builtMachine>(given).devices, nullptr);

  auto reset = buildMachine(readOk({.path = raw}), {.load = 0x0200, .reset = true});
  ASSERT_TRUE(std::holds_alternative<builtMachine>(reset));
  EXPECT_EQ(std::get<builtMachine>(reset).start, std::nullopt);
}

TEST_F(MachineSetup, SimulatorProgramLoadsAsItsHeaderSays) {
  const std::string sim = simProgramFile(true, 0x0300, 0x0302, {0xEA, 0xEA, 0xDB});
  program p = readOk({.path = sim});
  EXPECT_EQ(p.cpuModel, quarvel::model::wdc65c02);  // the program's own model
  ASSERT_NE(p.simulator(), nullptr);
  EXPECT_EQ(p.simulator()->stackPointer, 0x02);

  auto made = buildMachine(std::move(p), {.args = {"one"}});
  ASSERT_TRUE(std::holds_alternative<builtMachine>(made));
  const builtMachine& b = std::get<builtMachine>(made);
  EXPECT_EQ(b.m->cpuModel, quarvel::model::wdc65c02);
  EXPECT_EQ(b.m->memory[0x0302], 0xDB);
  EXPECT_EQ(b.m->memory[0xFFFC], 0x02);
  EXPECT_EQ(b.m->memory[0xFFFD], 0x03);
  EXPECT_EQ(b.start, std::nullopt);  // the reset sequence
  EXPECT_NE(b.host, nullptr);
}

TEST_F(MachineSetup, FaultsAreNamedWithWhatTheFrontEndsSay) {
  const std::string sim = simProgramFile(true, 0x0300, 0x0300, {0xEA});
  const std::string small = file("small.bin", std::vector<std::uint8_t>(11, 0xEA));
  const std::string notLabels = text("bad.lbl", "hello\n");

  const auto readFault = [](const programFiles& files) -> std::optional<setupError> {
    auto read = readProgram(files);
    if (const auto* error = std::get_if<setupError>(&read)) return *error;
    return std::nullopt;
  };
  const auto unreadable = readFault({.path = (dir / "none.bin").string()});
  ASSERT_TRUE(unreadable.has_value());
  EXPECT_EQ(unreadable->fault, setupFault::unreadable);
  EXPECT_NE(unreadable->message.find("none.bin"), std::string::npos);

  const auto wrong = readFault({.path = sim, .cpu = quarvel::model::nmos6502});
  ASSERT_TRUE(wrong.has_value());
  EXPECT_EQ(wrong->fault, setupFault::wrongModel);
  EXPECT_EQ(wrong->cpuModel, quarvel::model::nmos6502);

  const auto labelsFault = readFault({.path = small, .cpu = std::nullopt, .labels = notLabels});
  ASSERT_TRUE(labelsFault.has_value());
  EXPECT_EQ(labelsFault->fault, setupFault::labels);
  EXPECT_NE(labelsFault->message.find("bad.lbl"), std::string::npos);

  const auto debugFault = readFault(
      {.path = small, .cpu = std::nullopt, .labels = std::nullopt, .debugInfo = notLabels});
  ASSERT_TRUE(debugFault.has_value());
  EXPECT_EQ(debugFault->fault, setupFault::debugInfo);

  struct placed {
    std::string program;
    placement where;
    setupFault fault;
    std::size_t bytes;
    std::uint16_t at;
  };
  const std::vector<placed> cases{
      {sim, {.load = 0x0300}, setupFault::simulatorPlaced, 0, 0},
      {sim, {.start = 0x0300}, setupFault::simulatorPlaced, 0, 0},
      {sim, {.reset = true}, setupFault::simulatorPlaced, 0, 0},
      {small, {}, setupFault::noLoad, 11, 0},
      {small, {.load = 0xFFF6}, setupFault::doesNotFit, 11, 0xFFF6},
  };
  for (const placed& c : cases) {
    SCOPED_TRACE(c.program);
    const program p = readOk({.path = c.program});
    const auto fault = placementFault(p, c.where);
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->fault, c.fault);
    EXPECT_EQ(fault->bytes, c.bytes);
    EXPECT_EQ(fault->at, c.at);
    auto made = buildMachine(p, c.where);
    ASSERT_TRUE(std::holds_alternative<setupError>(made));
    EXPECT_EQ(std::get<setupError>(made).fault, c.fault);
  }
  // The last byte of memory is a place like any other.
  EXPECT_FALSE(placementFault(readOk({.path = small}), {.load = 0xFFF5}).has_value());
}

}  // namespace
// NOLINTEND(bugprone-unchecked-optional-access)
