// A resume re-encodes the local file and compares the parts it would send with the
// ones sent before: the envelope must be reproducible from the file, the pass phrase
// and the stamp alone.
#include <gtest/gtest.h>

#include "ostrel/envelope.h"
#include "tests/support/byte_files.h"
#include "tests/support/scratch_folder.h"

namespace kestro {
namespace {

std::string encode(const std::filesystem::path& file, const EnvelopeStamp& stamp,
                   std::string_view passPhrase = CRYPTFILE_PASSWORD_DEFAULT) {
  std::string packed;
  EncodeAttachementToSink(
      file, [&packed](const std::uint8_t* data, std::size_t length) { packed.append(reinterpret_cast<const char*>(data), length); },
      passPhrase, stamp);
  return packed;
}

struct SizeCase {
  const char* name;
  std::size_t size;
};

class EnvelopeStampTest : public ::testing::TestWithParam<SizeCase> {
 protected:
  testing::ScratchFolder scratch_;
};

// Sizes around the 1 MiB chunks the cipher hands to the deflate layer.
INSTANTIATE_TEST_SUITE_P(Sizes, EnvelopeStampTest,
                         ::testing::Values(SizeCase{"Empty", 0}, SizeCase{"Small", 1000},
                                           SizeCase{"OneChunkAndABit", (1u << 20) + 7},
                                           SizeCase{"SeveralChunks", 3u * (1u << 20) + 12345}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(EnvelopeStampTest, TheSameStampReproducesTheArchiveAndItStillDecodes) {
  const auto file = scratch_.path() / "plain";
  const std::string content = testing::randomBytes(GetParam().size, 7);
  testing::writeBytes(file, content);
  const EnvelopeStamp stamp{"kestro_0badf00d.tmp", (0x5A21u << 16) | 0x6C3Au};

  const std::string first = encode(file, stamp);
  EXPECT_TRUE(encode(file, stamp) == first) << "a second encode with the same stamp differs";

  // Name and time really reach the archive: another stamp gives other bytes.
  EXPECT_FALSE(encode(file, {"kestro_0badf00e.tmp", stamp.dosDateTime}) == first);
  EXPECT_FALSE(encode(file, {stamp.entryName, stamp.dosDateTime + 1}) == first);

  testing::writeBytes(scratch_.path() / "packed", first);
  ASSERT_TRUE(DecodeAttachement(scratch_.path() / "packed", scratch_.path() / "back"));
  EXPECT_TRUE(testing::readBytes(scratch_.path() / "back") == content);
}

TEST(EnvelopeStamp, FreshStampsDrawNewEntryNames) {
  const EnvelopeStamp a = newEnvelopeStamp();
  const EnvelopeStamp b = newEnvelopeStamp();
  EXPECT_NE(a.entryName, b.entryName);
  EXPECT_EQ(a.entryName.rfind("kestro_", 0), 0u) << a.entryName;
  EXPECT_NE(a.dosDateTime, 0u);
}

}  // namespace
}  // namespace kestro
