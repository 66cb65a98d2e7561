// The stream forms of the envelope against the file forms: the same archives, the same
// results and failures, nothing left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ostrel/envelope.h"
#include "tests/support/byte_files.h"
#include "tests/ostrel/old_envelopes.h"
#include "tests/support/scratch_folder.h"

namespace kestro {
namespace {

using testing::namesIn;
using testing::randomBytes;
using testing::readBytes;
using testing::writeBytes;

// One mebibyte; the test sizes fall on either side of multiples of it.
constexpr std::size_t MIB = 1 << 20;

// Gives `bytes` in pieces of at most `piece` bytes, as parts arrive.
BytePull pullOf(const std::string& bytes, std::size_t piece = SIZE_MAX) {
  // The position is held in a shared_ptr, so every copy of the returned pull advances the same
  // read position; `bytes` is captured by reference and must outlive the pull.
  auto position = std::make_shared<std::size_t>(0);
  return [&bytes, piece, position](std::uint8_t* buffer, std::size_t length) {
    // Each call gives the smallest of the buffer's room, the piece limit and what remains, so it
    // returns 0 once all bytes have been given.
    const std::size_t n = std::min({length, piece, bytes.size() - *position});
    std::copy_n(bytes.data() + *position, n, buffer);
    *position += n;
    return n;
  };
}

class EnvelopeStreamTest : public ::testing::Test {
 protected:
  testing::ScratchFolder folder;
  std::filesystem::path source = folder / "source.bin";
  std::filesystem::path packed = folder / "packed.zip";
  std::filesystem::path restored = folder / "restored.bin";

  // Appends every piece the sink receives, in order, so the string is the whole archive.
  std::string encodeToString(const std::filesystem::path& file, std::string_view passPhrase = CRYPTFILE_PASSWORD_DEFAULT) {
    std::string archive;
    EncodeAttachementToSink(
        file, [&](const std::uint8_t* data, std::size_t length) { archive.append(reinterpret_cast<const char*>(data), length); },
        passPhrase);
    return archive;
  }

  // The failure text of `decode`, or "" when it succeeded.
  static std::string failureOf(const std::function<void()>& decode) {
    // Only EnvelopeError is caught here; any other exception leaves failureOf and reaches the
    // caller.
    try {
      decode();
      return "";
    } catch (const EnvelopeError& error) {
      return error.what();
    }
  }
};

TEST_F(EnvelopeStreamTest, RoundTripsAndAgreesWithTheFileForms) {
  struct Case {
    const char* name;
    std::string data;
  };
  // 12 bytes plus the 20-character size field fill 32 bytes exactly, while 13 bytes spill into a
  // further block; the MiB cases straddle 1 MiB.
  const Case cases[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"12 bytes, no filler", randomBytes(12, 1)},
      {"13 bytes", randomBytes(13, 2)},
      {"1 MiB - 1", randomBytes(MIB - 1, 3)},
      {"1 MiB + 1", randomBytes(MIB + 1, 4)},
      {"random, a few MiB", randomBytes(3 * MIB + 5, 5)},
      {"repeated blocks, a few MiB", testing::repeatedBytes(3 * MIB)},
  };
  for (const auto& c : cases) {
    writeBytes(source, c.data);
    const std::string archive = encodeToString(source);
    // Without a piece limit, the first pull already gives the whole archive.
    DecodeAttachementFromStream(pullOf(archive), restored);
    EXPECT_EQ(readBytes(restored), c.data) << c.name;

    // The stream's archive is what the file form reads, and the other way round.
    writeBytes(packed, archive);
    ASSERT_TRUE(DecodeAttachement(packed, restored)) << c.name;
    EXPECT_EQ(readBytes(restored), c.data) << c.name;
    ASSERT_TRUE(EncodeAttachement(source, packed)) << c.name;
    const std::string fileArchive = readBytes(packed);
    // The pieces are 4093 bytes, not a multiple of 8, so they end in the middle of blocks and
    // headers.
    DecodeAttachementFromStream(pullOf(fileArchive, 4093), restored);
    EXPECT_EQ(readBytes(restored), c.data) << c.name;
    // Neither form leaves temporary files next to its output.
    EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"source.bin", "packed.zip", "restored.bin"})) << c.name;
  }
}

TEST_F(EnvelopeStreamTest, DecodesFromAPullGivingOneByteAtATime) {
  const std::string data = randomBytes(20000, 6);
  writeBytes(source, data);
  const std::string archive = encodeToString(source);
  // With one byte per call, every header field and every block is split across pulls.
  DecodeAttachementFromStream(pullOf(archive, 1), restored);
  EXPECT_EQ(readBytes(restored), data);
}

TEST_F(EnvelopeStreamTest, DecodesEnvelopesOfTheEarlierWriter) {
  for (const std::string* archive : {&testing::OLD_ENVELOPE_BYTES, &testing::OLD_ENVELOPE_ZIP64_HEADER_BYTES}) {
    // The output is removed first, so a decode that writes nothing cannot pass on a file left from
    // the last round.
    std::filesystem::remove(restored);
    DecodeAttachementFromStream(pullOf(*archive), restored);
    EXPECT_EQ(readBytes(restored), testing::OLD_CONTENT);
    writeBytes(packed, *archive);
    std::filesystem::remove(restored);
    ASSERT_TRUE(DecodeAttachement(packed, restored));
    EXPECT_EQ(readBytes(restored), testing::OLD_CONTENT);
  }
}

TEST_F(EnvelopeStreamTest, FailsLikeTheFileFormAndLeavesTheDestination) {
  writeBytes(source, randomBytes(100000, 7));
  const std::string good = encodeToString(source);
  const std::string twoEntries = [&] {
    // The entry twice, then one directory: a second local header where the directory belongs.
    const std::size_t central = good.find("PK\x01\x02");
    return good.substr(0, central) + good;
  }();
  struct Case {
    const char* name;
    std::string archive;
    std::string passPhrase;
    const char* reason;
  };
  std::string flipped = good;
  // XOR with 0x55 changes the middle byte of the archive, which lies inside the compressed entry
  // of the 100000-byte source.
  flipped[flipped.size() / 2] ^= 0x55;
  // An empty reason matches any text, so the flipped-byte case only requires some failure, with
  // the same message from both forms.
  const Case cases[] = {
      {"wrong pass phrase", good, "other pass", "size field is not a number"},
      {"flipped byte in the data", flipped, std::string(CRYPTFILE_PASSWORD_DEFAULT), ""},
      {"truncated", good.substr(0, good.size() - 30), std::string(CRYPTFILE_PASSWORD_DEFAULT), "cut short"},
      {"truncated in the data", good.substr(0, good.size() / 3), std::string(CRYPTFILE_PASSWORD_DEFAULT), "cut short"},
      {"two entries", twoEntries, std::string(CRYPTFILE_PASSWORD_DEFAULT), "more than one entry"},
      {"trailing garbage", good + "garbage", std::string(CRYPTFILE_PASSWORD_DEFAULT), "follow"},
      {"not an archive", "just text", std::string(CRYPTFILE_PASSWORD_DEFAULT), "not a ZIP"},
  };
  for (const auto& c : cases) {
    writeBytes(restored, "old content");
    writeBytes(packed, c.archive);
    const auto before = namesIn(folder.path());
    // The pieces are 65537 bytes, one more than 65536, so reads end away from power-of-two
    // boundaries.
    const std::string fromStream = failureOf([&] { DecodeAttachementFromStream(pullOf(c.archive, 65537), restored, c.passPhrase); });
    const std::string fromFile = failureOf([&] { DecodeAttachementOrThrow(packed, restored, c.passPhrase); });
    EXPECT_NE(fromStream, "") << c.name;
    EXPECT_NE(fromStream.find(c.reason), std::string::npos) << c.name << ": " << fromStream;
    // The stream form must report exactly the message of the file form.
    EXPECT_EQ(fromStream, fromFile) << c.name;
    // On each failure the destination keeps its old content and no file is added or removed.
    EXPECT_EQ(readBytes(restored), "old content") << c.name;
    EXPECT_EQ(namesIn(folder.path()), before) << c.name;
  }
}

TEST_F(EnvelopeStreamTest, AFailingSinkOrPullStopsCleanly) {
  struct SendFailed {};
  struct FetchFailed {};
  writeBytes(source, randomBytes(6 * MIB, 8));
  // Counts sink calls; the second call throws.
  int sinkCalls = 0;
  EXPECT_THROW(EncodeAttachementToSink(source,
                                       [&](const std::uint8_t*, std::size_t) {
                                         if (++sinkCalls == 2) throw SendFailed{};
                                       }),
               SendFailed);
  // The exception comes out of EncodeAttachementToSink with its own type, and no further sink call
  // follows it.
  EXPECT_EQ(sinkCalls, 2);

  const std::string archive = encodeToString(source);
  std::size_t position = 0;
  const BytePull failing = [&](std::uint8_t* buffer, std::size_t length) -> std::size_t {
    // Throws once more than half the archive has been given, so the failure falls in the middle of
    // the data.
    if (position > archive.size() / 2) throw FetchFailed{};
    const std::size_t n = std::min(length, archive.size() - position);
    std::copy_n(archive.data() + position, n, buffer);
    position += n;
    return n;
  };
  writeBytes(restored, "old content");
  EXPECT_THROW(DecodeAttachementFromStream(failing, restored), FetchFailed);
  EXPECT_EQ(readBytes(restored), "old content");
  // The destination keeps its old content and no temporary file is left behind.
  EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"source.bin", "restored.bin"}));
}

TEST_F(EnvelopeStreamTest, MissingSourceOrUnwritableDestinationIsAnEnvelopeError) {
  // A missing source is reported as an EnvelopeError by the sink form as well.
  EXPECT_THROW(encodeToString(folder / "missing.bin"), EnvelopeError);
  writeBytes(source, "data");
  const std::string archive = encodeToString(source);
  EXPECT_THROW(DecodeAttachementFromStream(pullOf(archive), folder / "no-such-folder" / "out.bin"), EnvelopeError);
  // The missing folder is not created and no partial output appears.
  EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"source.bin"}));
}

// A write that fails half-way (a full disk, a quota; here a file size limit) is an
// EnvelopeError like any other failure, and leaves nothing behind.
TEST_F(EnvelopeStreamTest, AWriteErrorHalfWayIsAnEnvelopeError) {
  writeBytes(source, randomBytes(3 * MIB, 5));
  const std::string archive = encodeToString(source);
  writeBytes(packed, archive);
  // Kept so that the file size limit can be restored after the three operations.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Ignoring SIGXFSZ makes a write beyond the limit fail with an error instead of ending the
  // process.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // 256 KiB is far below the size of the 3 MiB outputs, so each operation fails part of the way
  // through.
  small.rlim_cur = 256 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::vector<std::string> failures;
  for (const std::function<void()>& operation : std::vector<std::function<void()>>{
           [&] { DecodeAttachementFromStream(pullOf(archive), restored); },
           [&] { DecodeAttachementOrThrow(packed, restored); },
           [&] { EncodeAttachementOrThrow(source, folder / "again.zip"); }}) {
    // Exceptions other than EnvelopeError pass through failureOf; they are recorded here with a
    // text that lacks "cannot write", so the check below fails on them.
    try {
      failures.push_back(failureOf(operation));
    } catch (const std::exception& error) {
      failures.push_back(std::string("not an EnvelopeError: ") + error.what());
    }
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  ASSERT_EQ(failures.size(), 3u);
  for (const std::string& failure : failures) EXPECT_NE(failure.find("cannot write"), std::string::npos) << failure;
  // Neither restored.bin nor again.zip exists, so each partial output was removed.
  EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"packed.zip", "source.bin"}));
}

}  // namespace
}  // namespace kestro
