/*
 * Tests splitting a file into fixed-size part files and the temporary-file handling under it.
 * `countParts` rounds an envelope size up to whole parts and rejects a zero part size.
 * `cutIntoParts` writes each part as a temporary file in a target folder and passes it, with its
 * index, the total count and its size, to a handler. A part the handler does not keep is deleted
 * afterwards, and an exception from the handler stops the cut and reaches the caller.
 * `TemporaryFile` deletes its file at scope end unless kept, and moving one empties the source.
 */
#include "storage/part_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"

namespace kestro {

using testing::ScratchFolder;
namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string patternBytes(std::size_t size) {
  std::string bytes(size, '\0');
  // Each byte depends on its position, so a part joined out of order or shifted would not match
  // the original.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return bytes;
}

TEST(PartFiles, CountRoundsUp) {
  const std::uint64_t MiB = 1048576;
  struct Case { std::uint64_t envelope, partSize, parts; };
  for (const Case& c : std::vector<Case>{{0, 5 * MiB, 0},
                                         {1, 5 * MiB, 1},
                                         {5 * MiB, 5 * MiB, 1},
                                         {5 * MiB + 1, 5 * MiB, 2},
                                         {3 * MiB + MiB / 2, MiB, 4}}) {
    // For example, 3.5 MiB in 1 MiB parts leaves a half-MiB remainder, which takes a fourth part;
    // an empty envelope needs no parts.
    EXPECT_EQ(countParts(c.envelope, c.partSize), c.parts) << c.envelope << " / " << c.partSize;
  }
  EXPECT_THROW(countParts(10, 0), std::invalid_argument);
}

TEST(PartFiles, CutsIntoNamedPartsThatJoinBack) {
  ScratchFolder scratch;
  const std::string bytes = patternBytes(3500);
  writeFile(scratch.path() / "envelope", bytes);

  std::vector<std::uint64_t> sizes;
  std::string joined;
  // Cutting 3500 bytes into 1000-byte parts gives sizes 1000, 1000, 1000 and 500, a count of 4.
  const std::uint64_t count = cutIntoParts(scratch.path() / "envelope", 1000, scratch.path(), [&](EnvelopePart& part) {
    const std::string name = part.file.path().filename().string();
    // `rfind` from position 0 returns 0 only when the name begins with the part's prefix.
    EXPECT_EQ(name.rfind(partFilePrefix(part.index), 0), 0u) << name;
    // A name longer than prefix plus suffix has something between the two, so parts with the same
    // index still get different names.
    EXPECT_GT(name.size(), partFilePrefix(part.index).size() + PART_FILE_SUFFIX.size()) << "unique middle";
    EXPECT_EQ(name.substr(name.size() - 3), ".ks");
    EXPECT_EQ(part.index, sizes.size() + 1);
    EXPECT_EQ(part.count, 4u);
    sizes.push_back(part.size);
    joined += readFile(part.file.path());
  });
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{1000, 1000, 1000, 500}));
  EXPECT_EQ(joined, bytes);
  // The handler never calls `keep`, so every part file is gone once the cut returns.
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{"envelope"}) << "parts not kept are removed";
}

TEST(PartFiles, KeptPartsStayAndAFailingHandlerLeavesNothingOfItsPart) {
  ScratchFolder scratch;
  writeFile(scratch.path() / "envelope", patternBytes(30));
  const auto out = scratch.path() / "out";
  std::filesystem::create_directory(out);

  EXPECT_THROW(cutIntoParts(scratch.path() / "envelope", 10, out,
                            [&](EnvelopePart& part) {
                              // Part 1 is kept before part 2 throws, so the cut stops partway
                              // through.
                              if (part.index == 2) throw std::runtime_error("send failed");
                              part.file.keep();
                            }),
               std::runtime_error);
  const auto left = ScratchFolder::entriesOf(out);
  // A single entry shows that the failing part 2 was deleted and that no later part was written.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind("part1_", 0), 0u);
}

TEST(PartFiles, MissingEnvelopeOrFolderThrows) {
  ScratchFolder scratch;
  EXPECT_THROW(cutIntoParts(scratch.path() / "missing", 10, scratch.path(), [](EnvelopePart&) {}),
               std::filesystem::filesystem_error);
  writeFile(scratch.path() / "envelope", "abc");
  EXPECT_THROW(cutIntoParts(scratch.path() / "envelope", 10, scratch.path() / "no-such-folder", [](EnvelopePart&) {}),
               std::filesystem::filesystem_error);
  EXPECT_THROW(cutIntoParts(scratch.path() / "envelope", 0, scratch.path(), [](EnvelopePart&) {}), std::invalid_argument);
}

TEST(TemporaryFile, RemovedAtScopeEndUnlessKeptAndMovable) {
  ScratchFolder scratch;
  std::filesystem::path kept;
  {
    TemporaryFile a("a_", ".x", scratch.path());
    TemporaryFile b("b_", ".x", scratch.path());
    EXPECT_TRUE(std::filesystem::exists(a.path()));
    TemporaryFile moved(std::move(a));
    // `a` now has an empty path, so its destructor deletes nothing; `moved` deletes the file at
    // scope end.
    EXPECT_TRUE(a.path().empty());
    kept = b.keep();
  }
  // Only `b`'s kept file is left after the scope closes.
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{kept.filename().string()});
}

}  // namespace
}  // namespace kestro
