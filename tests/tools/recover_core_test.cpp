/*
 * Tests that recoverFromParts rebuilds uploaded content from its saved part files. The fixture
 * writes content, wraps it with EncodeAttachement into an envelope and cuts that with
 * cutIntoParts, collecting each part's path. TMPDIR points at a folder inside the scratch folder
 * for the whole test, so every test can check afterwards that recovery left nothing in it. Each
 * test checks the recovered bytes on success, and on failure that the target is unchanged or
 * absent.
 */
#include "tools/recover_core.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "storage/part_files.h"
#include "tests/support/byte_files.h"
#include "tests/support/scratch_folder.h"

namespace kestro {
namespace {

using testing::readBytes;

// Parts saved by hand, as a data upload cut them; the system's temporary folder is a
// private one so that anything left behind shows.
class RecoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(temporaryFolder);
    // The earlier TMPDIR is saved so that TearDown can put it back.
    previousTmpdir_ = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    // The last argument 1 overwrites any existing value, so temporary files from recovery land in
    // the scratch folder.
    setenv("TMPDIR", temporaryFolder.c_str(), 1);
  }
  void TearDown() override {
    if (previousTmpdir_) {
      setenv("TMPDIR", previousTmpdir_->c_str(), 1);
    } else {
      // With no earlier value, the variable is removed rather than left naming this test's folder.
      unsetenv("TMPDIR");
    }
  }

  // The envelope is removed after cutting, so only the returned parts remain in the folder.
  std::vector<std::filesystem::path> savedParts(const std::string& content, std::uint64_t partSize) {
    const auto source = folder / "source.bin";
    std::ofstream(source, std::ios::binary) << content;
    const auto envelope = folder / "envelope.zip";
    EXPECT_TRUE(EncodeAttachement(source, envelope));
    std::vector<std::filesystem::path> parts;
    cutIntoParts(envelope, partSize, folder.path(), [&](EnvelopePart& part) { parts.push_back(part.file.keep()); });
    std::filesystem::remove(envelope);
    return parts;
  }

  testing::ScratchFolder folder;
  std::filesystem::path temporaryFolder = folder / "tmp";
  std::filesystem::path target = folder / "recovered.bin";

 private:
  std::optional<std::string> previousTmpdir_;
};

// The fixed seed gives the same bytes for the same size, and the random bytes include zeros and
// every other byte value.
std::string randomContent(std::size_t size) {
  std::mt19937 random(42);
  std::string content(size, '\0');
  for (auto& c : content) c = static_cast<char>(random());
  return content;
}

TEST_F(RecoverTest, SinglePartGivesTheUploadedContent) {
  const std::string content = randomContent(3000);
  // A 1 MiB part size is far above the envelope of 3000 bytes of content, so a single part is
  // expected.
  const auto parts = savedParts(content, 1 << 20);
  ASSERT_EQ(parts.size(), 1u);
  // rfind at position 0 tests for a prefix: the name must start with "part1_".
  EXPECT_EQ(parts[0].filename().string().rfind("part1_", 0), 0u);
  ASSERT_TRUE(recoverFromParts(parts, target));
  EXPECT_EQ(readBytes(target), content);
  EXPECT_TRUE(std::filesystem::is_empty(temporaryFolder));
}

TEST_F(RecoverTest, PartsOutOfOrderFailUntilPutInOrder) {
  const std::string content = randomContent(250000);
  const auto parts = savedParts(content, 100000);
  ASSERT_EQ(parts.size(), 3u);
  // A target that already exists must survive a failed recovery unchanged.
  std::ofstream(target) << "earlier file";
  EXPECT_FALSE(recoverFromParts({parts[1], parts[0], parts[2]}, target));
  EXPECT_EQ(readBytes(target), "earlier file");
  EXPECT_TRUE(std::filesystem::is_empty(temporaryFolder));

  ASSERT_TRUE(recoverFromParts({parts[0], parts[1], parts[2]}, target));
  EXPECT_EQ(readBytes(target), content);
  EXPECT_TRUE(std::filesystem::is_empty(temporaryFolder));
}

TEST_F(RecoverTest, MissingUnreadableOrForeignPartsFailWithTheirReason) {
  const auto parts = savedParts(randomContent(250000), 100000);
  const auto foreign = folder / "notes.txt";
  std::ofstream(foreign) << "not a part";
  struct Case {
    const char* name;
    std::vector<std::filesystem::path> parts;
    const char* reason;
  };
  // Each case names a substring that the error text must contain.
  const Case cases[] = {
      {"no parts", {}, "no part files"},
      {"a part missing", {parts[0], parts[2]}, "do not decode"},
      {"an unreadable part", {parts[0], folder / "gone.ks", parts[2]}, "gone.ks"},
      {"a foreign file", {foreign}, "do not decode"},
      {"a part listed twice", {parts[0], parts[1], parts[1], parts[2]}, "do not decode"},
  };
  for (const auto& c : cases) {
    try {
      recoverFromPartsOrThrow(c.parts, target);
      ADD_FAILURE() << c.name << " succeeded";
    } catch (const RecoverError& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << c.name << ": " << error.what();
    }
    // The target never existed in this test, so a failed recovery must not create it.
    EXPECT_FALSE(std::filesystem::exists(target)) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(temporaryFolder)) << c.name;
  }
}

}  // namespace
}  // namespace kestro
