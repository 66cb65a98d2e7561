/*
 * Tests the attachment envelope, which has two layers. A DES-ECB layer puts a 20-character size
 * field before the data and pads the result with filler. A ZIP layer holds that ciphertext as its
 * single deflated entry. Each layer is tested alone and through EncodeAttachement and
 * DecodeAttachement, which combine them; ciphertexts are compared with an independent DES, and odd
 * archives are built with libzip. The failure cases check that each bad input listed returns
 * false, leaves the destination's old content and adds no files to the scratch folder.
 */
#include "ostrel/envelope.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include "ostrel/des_cipher.h"
#include "tests/support/byte_files.h"
#include "tests/support/scratch_folder.h"

namespace kestro {
namespace {

using testing::namesIn;
using testing::randomBytes;
using testing::readBytes;
using testing::writeBytes;

// Lower-case hex with two digits per byte, high nibble first, so ciphertexts can be compared as
// text.
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// Builds an archive with the given entries through libzip (stored, so content is exact).
void writeArchive(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  // ZIP_TRUNCATE replaces any archive left by an earlier case.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, content] : entries) {
    // With 0 as its last argument, libzip does not free the buffer; `content` lives in `entries`,
    // which outlives zip_close.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, 0), 0);
  }
  // zip_close writes nothing for an archive without entries; an empty archive is its end record alone.
  if (entries.empty()) {
    zip_discard(archive);
    // The 4-byte signature and 18 zero bytes form the 22-byte end record of an archive with no
    // entries.
    writeBytes(path, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    return;
  }
  ASSERT_EQ(zip_close(archive), 0);
}

TEST(DesKey, MadeFromThePassPhraseAndTheFiller) {
  auto keyText = [](std::string_view passPhrase) {
    const DesKey key = makeDesKey(passPhrase);
    return std::string(key.begin(), key.end());
  };
  // A short phrase is filled from the digits 1 to 8 at the positions it leaves open, so "abcde"
  // takes "123"; a longer one is cut to 8 characters.
  EXPECT_EQ(keyText("abcde"), "abcde123");
  EXPECT_EQ(keyText("quartzfable"), "quartzfa");
  EXPECT_EQ(keyText("exactly8"), "exactly8");
  EXPECT_EQ(keyText(""), "12345678");
}

TEST(CipherLayer, LayoutAndCiphertextMatchAnIndependentDes) {
  // Expected ciphertexts computed with another DES implementation (OpenSSL, ECB, no padding).
  EXPECT_EQ(hex(EncryptStringDES("", "quartzfable")),
            "ed24eed410d08ca2ed24eed410d08ca24276ca49b8aca3d1f945d86a782e4ad4");
  EXPECT_EQ(hex(EncryptStringDES("hello", "abcde")),
            "7db5676f1493c7a97db5676f1493c7a915bd07f414c214e6f178c67c3aa5cffd");

  struct Case {
    std::size_t size, cipherLength, filler;
  };
  // The length rounds up to a multiple of 32: 20 + 0 is 20, plus 12 filler bytes gives 32; 20 + 13
  // is 33, plus 31 gives 64; 20 + 44 is exactly 64; 20 + 45 is 65, plus 31 gives 96.
  for (const Case& c : {Case{0, 32, 12}, Case{12, 32, 0}, Case{13, 64, 31}, Case{44, 64, 0}, Case{45, 96, 31}}) {
    std::string data(c.size, 'x');
    std::string plain = EncryptStringDES(data, "key");
    ASSERT_EQ(plain.size(), c.cipherLength);
    // Deciphering in place with the same key exposes the plaintext layout.
    DesEcbCipher("key").decrypt(reinterpret_cast<std::uint8_t*>(plain.data()), plain.size());
    // The size field is the decimal size, right-aligned in 20 characters with leading spaces.
    const std::string field = std::string(20 - std::to_string(c.size).size(), ' ') + std::to_string(c.size);
    EXPECT_EQ(plain, field + data + std::string(TAILPAD.substr(0, c.filler)));
  }
}

TEST(CipherLayer, StringFormRoundTripsAndRefusesBadInput) {
  const std::string data("binary\0data", 11);
  EXPECT_EQ(DecryptStringDES(EncryptStringDES(data, "pass"), "pass"), data);
  // A wrong key and a length that is not a multiple of 8 (33) both throw runtime_error.
  EXPECT_THROW(DecryptStringDES(EncryptStringDES(data, "pass"), "other"), std::runtime_error);
  EXPECT_THROW(DecryptStringDES(std::string(33, 'x'), "pass"), std::runtime_error);
}

class EnvelopeTest : public ::testing::Test {
 protected:
  testing::ScratchFolder folder;
  std::filesystem::path source = folder / "source.bin";
  std::filesystem::path packed = folder / "packed.zip";
  std::filesystem::path restored = folder / "restored.bin";
};

TEST_F(EnvelopeTest, EncodeDecodeRoundTripsAcrossChunkBoundaries) {
  const std::size_t mib = 1 << 20;
  // mib - 20 plus the 20-character field totals exactly 1 MiB; mib - 21 and mib - 19 fall one byte
  // on either side of that.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{12}, std::size_t{13}, mib - 20, mib - 21,
                           mib - 19, 3 * mib + 7}) {
    // Using the size as the seed gives each case different bytes.
    const std::string data = randomBytes(size, static_cast<unsigned>(size));
    writeBytes(source, data);
    ASSERT_TRUE(EncodeAttachement(source, packed)) << size;
    ASSERT_TRUE(DecodeAttachement(packed, restored)) << size;
    EXPECT_EQ(readBytes(restored), data) << size;
    EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"source.bin", "packed.zip", "restored.bin"}));
  }
}

TEST_F(EnvelopeTest, EncodedFileIsTheZipOfTheEncipheredFile) {
  const std::string data = randomBytes(100000, 7);
  writeBytes(source, data);
  ASSERT_TRUE(EncodeAttachement(source, packed, "pass phrase"));
  const auto cipher = folder / "cipher.bin";
  ASSERT_TRUE(DecompressFileZIP(packed, cipher));
  // The entry holds exactly envelopeLength(size) bytes of ciphertext.
  EXPECT_EQ(std::filesystem::file_size(cipher), envelopeLength(data.size()));
  ASSERT_TRUE(DecryptFileDES(cipher, restored, "pass phrase"));
  EXPECT_EQ(readBytes(restored), data);

  // The other way round: the file forms compose into what DecodeAttachement reads.
  ASSERT_TRUE(EncryptFileDES(source, cipher, "pass phrase"));
  ASSERT_TRUE(CompressFileZIP(cipher, packed));
  ASSERT_TRUE(DecodeAttachement(packed, restored, "pass phrase"));
  EXPECT_EQ(readBytes(restored), data);

  // The entry is deflated, as the format requires.
  int error = 0;
  zip_t* archive = zip_open(packed.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(archive, nullptr);
  zip_stat_t stat;
  ASSERT_EQ(zip_stat_index(archive, 0, 0, &stat), 0);
  EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE);
  EXPECT_EQ(stat.size, envelopeLength(data.size()));
  zip_discard(archive);
}

TEST_F(EnvelopeTest, DecryptTakesFewerBytesWhenThePlaintextEndsSooner) {
  // A size field larger than the data that follows it.
  std::string plain = "                 100" + std::string(12, 'd');
  DesEcbCipher("k").encrypt(reinterpret_cast<std::uint8_t*>(plain.data()), plain.size());
  writeBytes(source, plain);
  ASSERT_TRUE(DecryptFileDES(source, restored, "k"));
  // Only the 12 bytes that are present are written.
  EXPECT_EQ(readBytes(restored), std::string(12, 'd'));
}

TEST_F(EnvelopeTest, BadInputFailsAndLeavesTheDestinationAndNoTemporaryFile) {
  writeBytes(source, randomBytes(5000, 1));
  ASSERT_TRUE(EncodeAttachement(source, packed));
  const std::string good = readBytes(packed);
  // A well-formed ciphertext for the hand-built archives, so those cases fail on the archive's
  // shape alone.
  const std::string validCiphertext = EncryptStringDES("payload", CRYPTFILE_PASSWORD_DEFAULT);

  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<bool()> run;
  };
  const auto damaged = folder / "damaged.zip";
  const Case cases[] = {
      {"flipped byte in the data",
       [&] {
         std::string bytes = good;
         bytes[bytes.size() / 2] ^= 0x55;
         writeBytes(damaged, bytes);
       },
       [&] { return DecodeAttachement(damaged, restored); }},
      {"truncated archive", [&] { writeBytes(damaged, good.substr(0, good.size() - 30)); },
       [&] { return DecodeAttachement(damaged, restored); }},
      {"not an archive", [&] { writeBytes(damaged, "just text"); }, [&] { return DecodeAttachement(damaged, restored); }},
      {"no entry", [&] { writeArchive(damaged, {}); }, [&] { return DecodeAttachement(damaged, restored); }},
      {"two entries, one valid",
       [&] { writeArchive(damaged, {{"a", validCiphertext}, {"b", validCiphertext}}); },
       [&] { return DecodeAttachement(damaged, restored); }},
      {"length not a multiple of 8", [&] { writeArchive(damaged, {{"a", validCiphertext + "x"}}); },
       [&] { return DecodeAttachement(damaged, restored); }},
      {"empty entry", [&] { writeArchive(damaged, {{"a", ""}}); }, [&] { return DecodeAttachement(damaged, restored); }},
      {"wrong pass phrase", [] {}, [&] { return DecodeAttachement(packed, restored, "other pass"); }},
      {"missing packed file", [] {}, [&] { return DecodeAttachement(folder / "missing.zip", restored); }},
      {"missing source", [] {}, [&] { return EncodeAttachement(folder / "missing.bin", restored); }},
      {"folder as source", [] {}, [&] { return EncodeAttachement(folder.path(), restored); }},
      {"decrypt of a wrong length", [&] { writeBytes(damaged, validCiphertext + "x"); },
       [&] { return DecryptFileDES(damaged, restored, CRYPTFILE_PASSWORD_DEFAULT); }},
      {"decompress of two entries", [&] { writeArchive(damaged, {{"a", "1"}, {"b", "2"}}); },
       [&] { return DecompressFileZIP(damaged, restored); }},
  };
  for (const auto& c : cases) {
    // Each case starts with the old destination content, and damaged.zip is removed so that
    // prepare builds it anew.
    writeBytes(restored, "old content");
    std::filesystem::remove(damaged);
    c.prepare();
    // The snapshot is taken after prepare, so files the case itself made do not count as left
    // behind.
    const auto before = namesIn(folder.path());
    EXPECT_FALSE(c.run()) << c.name;
    EXPECT_EQ(readBytes(restored), "old content") << c.name;
    EXPECT_EQ(namesIn(folder.path()), before) << c.name;
  }
}

TEST_F(EnvelopeTest, UnwritableDestinationFails) {
  writeBytes(source, "data");
  EXPECT_FALSE(EncodeAttachement(source, folder / "no-such-folder" / "packed.zip"));
  ASSERT_TRUE(EncodeAttachement(source, packed));
  EXPECT_FALSE(DecodeAttachement(packed, folder / "no-such-folder" / "out.bin"));
  const auto locked = folder / "locked";
  std::filesystem::create_directory(locked);
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // Rights that ignore folder permissions would let the write succeed, so the rest of the test is
  // skipped.
  if (::access(locked.c_str(), W_OK) == 0) GTEST_SKIP() << "running with rights that ignore folder permissions";
  EXPECT_FALSE(EncodeAttachement(source, locked / "packed.zip"));
  // The failed encode leaves no file in the read-only folder.
  EXPECT_TRUE(std::filesystem::is_empty(locked));
}

TEST_F(EnvelopeTest, EncodeReplacesTheDestinationAndMayOverwriteItsOwnSource) {
  const std::string data = randomBytes(70000, 3);
  writeBytes(source, data);
  // A 1 MiB file already at the destination does not stop the encode.
  writeBytes(packed, std::string(1 << 20, 'o'));
  ASSERT_TRUE(EncodeAttachement(source, packed));
  // Encoding over its own source path and then decoding over it again must end with the original
  // data.
  ASSERT_TRUE(EncodeAttachement(source, source));
  ASSERT_TRUE(DecodeAttachement(source, source));
  EXPECT_EQ(readBytes(source), data);
}

}  // namespace
}  // namespace kestro
