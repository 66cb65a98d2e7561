/*
 * Runs the command-line encode, split and recover subcommands through runKestroCli against a
 * fixture configuration of 1 MiB parts and its own pass phrase. Each test gets a fresh scratch
 * folder holding a random source file, and TMPDIR points into it so any temporary left behind can
 * be seen. The tests check both round trips and that failing commands print a single prefixed
 * error line and leave every folder as it was.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "cli/kestro_cli.h"
#include "ostrel/base64_alt.h"
#include "ostrel/envelope.h"
#include "tests/support/byte_files.h"
#include "tests/support/scratch_folder.h"

namespace kestro {
namespace {

using testing::namesIn;
using testing::readBytes;

struct CliRun {
  int status;
  std::string out, err;
};

class EnvelopeCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(temporaryFolder);
    std::filesystem::create_directories(partsFolder);
    // std::filesystem::temp_directory_path reads TMPDIR, so the code under test creates its
    // temporaries here, where tests can check that none remain.
    setenv("TMPDIR", temporaryFolder.c_str(), 1);
    // A fixed seed makes the source content the same on every run.
    std::mt19937 random(9);
    // A little over 2 MiB, so with 1 MiB parts the envelope needs exactly three parts.
    content.resize(2 * 1024 * 1024 + 4321);
    for (auto& c : content) c = static_cast<char>(random());
    std::ofstream(source, std::ios::binary) << content;
    // A configuration of our own: parts of 1 MiB and an envelope pass phrase of its own.
    std::ofstream(ini) << "[advance]\nsplitsize = " << encodeB64AltChar("1") << "\n[security]\ncryptfile_password = "
                       << encodeB64AltChar("own phrase") << "\n";
  }
  void TearDown() override { unsetenv("TMPDIR"); }

  CliRun run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--config", ini.string()});
    std::ostringstream out, err;
    const int status = runKestroCli(arguments, out, err);
    return {status, out.str(), err.str()};
  }

  // split prints the path of each part it wrote, one per line, in order.
  std::vector<std::string> splitParts() {
    const CliRun split = run({"split", source.string(), partsFolder.string()});
    EXPECT_EQ(split.status, 0) << split.err;
    std::vector<std::string> parts;
    std::istringstream lines(split.out);
    for (std::string line; std::getline(lines, line);) parts.push_back(line);
    return parts;
  }

  testing::ScratchFolder folder;
  std::filesystem::path temporaryFolder = folder / "tmp";
  std::filesystem::path partsFolder = folder / "parts";
  std::filesystem::path ini = folder / "kestro.ini";
  std::filesystem::path source = folder / "source.bin";
  std::filesystem::path out = folder / "out.bin";
  std::string content;
};

TEST_F(EnvelopeCommandsTest, EncodeWritesTheEnvelopeUnderTheConfiguredPassPhrase) {
  const CliRun encode = run({"encode", source.string(), out.string()});
  ASSERT_EQ(encode.status, 0) << encode.err;
  EXPECT_EQ(encode.err, "");
  const auto restored = folder / "restored.bin";
  // Decoding under the default pass phrase has to fail, showing that the configured phrase was
  // used.
  EXPECT_FALSE(DecodeAttachement(out, restored));  // not under the default pass phrase
  ASSERT_TRUE(DecodeAttachement(out, restored, "own phrase"));
  EXPECT_EQ(readBytes(restored), content);
}

TEST_F(EnvelopeCommandsTest, SplitWritesUploadPartsThatRecoverJoinsBack) {
  const auto parts = splitParts();
  ASSERT_EQ(parts.size(), 3u);  // 2 MiB of data plus the envelope's overhead, in 1 MiB parts
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string name = std::filesystem::path(parts[i]).filename().string();
    EXPECT_EQ(name.rfind("part" + std::to_string(i + 1) + "_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 3), ".ks") << name;
  }
  EXPECT_EQ(std::filesystem::file_size(parts[0]), 1u << 20);
  EXPECT_EQ(namesIn(partsFolder).size(), 3u);

  // The parts are given in split order, the order recover joins them in.
  const CliRun recover = run({"recover", out.string(), parts[0], parts[1], parts[2]});
  ASSERT_EQ(recover.status, 0) << recover.err;
  EXPECT_EQ(readBytes(out), content);
  // recover leaves no temporary file behind.
  EXPECT_TRUE(std::filesystem::is_empty(temporaryFolder));
}

TEST_F(EnvelopeCommandsTest, SplitSizeOptionOverridesTheSetting) {
  // The option overrides the file's 1 MiB setting: 7 MiB holds the whole envelope, so split writes
  // a single part.
  const CliRun split = run({"split", source.string(), partsFolder.string(), "--split-size", "7"});
  ASSERT_EQ(split.status, 0) << split.err;
  EXPECT_EQ(namesIn(partsFolder).size(), 1u);
}

// A pass phrase setting that does not decode stops every command that would encode or
// decode, and every mailbox command before it logs in, with the reason.
TEST_F(EnvelopeCommandsTest, AnUndecodablePassPhraseSettingStopsWithAClearError) {
  // Replaces the fixture settings with a pass phrase value that is not valid alternate base64.
  std::ofstream(ini) << "[security]\ncryptfile_password = not*base64\n";
  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  for (const Case& c : std::vector<Case>{{{"encode", source.string(), (partsFolder / "out.zip").string()}, 1},
                                         {{"ls", "--user", "alice"}, 2}}) {
    const CliRun result = run(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments.front();
    EXPECT_NE(result.err.find("cryptfile_password"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Logining"), std::string::npos) << result.err;
  }
  EXPECT_TRUE(namesIn(partsFolder).empty());
}

TEST_F(EnvelopeCommandsTest, FailuresSayWhatFailedAndLeaveNothingBehind) {
  const auto parts = splitParts();
  ASSERT_EQ(parts.size(), 3u);
  const auto partsBefore = namesIn(partsFolder);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* mentions;
  };
  const std::string missing = (folder / "missing.bin").string();
  const Case cases[] = {
      {"encode of a missing file", {"encode", missing, out.string()}, "missing.bin"},
      {"encode into a missing folder", {"encode", source.string(), (folder / "no" / "out.bin").string()}, "no/out.bin"},
      {"split into a missing folder", {"split", source.string(), (folder / "nowhere").string()}, "nowhere"},
      {"split of a missing file", {"split", missing, partsFolder.string()}, "missing.bin"},
      {"split size out of range", {"split", source.string(), partsFolder.string(), "--split-size", "8"}, "split-size"},
      {"recover out of order", {"recover", out.string(), parts[1], parts[0], parts[2]}, "do not decode"},
      {"recover with a missing part", {"recover", out.string(), parts[0], missing, parts[2]}, "missing.bin"},
      {"recover without parts", {"recover", out.string()}, "PART"},
      {"no subcommand", {}, "subcommand"},
  };
  // Every case must fail with exactly one error line beginning "kestro-cli: " and naming its
  // cause, must write no output file and no temporary, and must leave the parts folder and the
  // scratch folder exactly as set up.
  for (const auto& c : cases) {
    const CliRun result = run(c.arguments);
    EXPECT_NE(result.status, 0) << c.name;
    EXPECT_EQ(result.err.rfind("kestro-cli: ", 0), 0u) << c.name << ": " << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << c.name << ": " << result.err;
    EXPECT_NE(result.err.find(c.mentions), std::string::npos) << c.name << ": " << result.err;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
    EXPECT_EQ(namesIn(partsFolder), partsBefore) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(temporaryFolder)) << c.name;
    EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"tmp", "parts", "kestro.ini", "source.bin"})) << c.name;
  }
}

}  // namespace
}  // namespace kestro
