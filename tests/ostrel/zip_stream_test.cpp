/*
 * Checks that ZipStreamWriter produces a one-entry deflated archive and hands it to a sink in
 * pieces, and that both libzip and ZipStreamReader read it back. ZipStreamReader must also accept
 * other writers' forms and refuse damaged, truncated or foreign input with a ZipError. The
 * little-endian helpers read and patch fields at fixed offsets of the ZIP records, so a test can
 * check each record or damage one field. writeArchive feeds the writer and records what the sink
 * got. streamRead drives the reader through a pull callback that may give fewer bytes than asked.
 */
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ostrel/envelope.h"
#include "ostrel/zip_archive.h"
#include "tests/support/byte_files.h"
#include "tests/ostrel/old_envelopes.h"
#include "tests/support/scratch_folder.h"

namespace kestro {
namespace {

using testing::randomBytes;
using testing::readBytes;
using testing::writeBytes;

constexpr std::size_t MIB = 1 << 20;
constexpr std::uint64_t LARGE = 5'000'000'000ull;  // an expected size that asks for ZIP64 records

// Each byte is cast to unsigned char before shifting, so bytes of 0x80 and above do not
// sign-extend into the upper bits.
std::uint32_t le16(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}
// The high half is shifted within uint32, which holds all 32 bits; le64 widens its upper half to
// 64 bits before shifting by 32.
std::uint32_t le32(const std::string& bytes, std::size_t at) { return le16(bytes, at) | le16(bytes, at + 2) << 16; }
std::uint64_t le64(const std::string& bytes, std::size_t at) {
  return le32(bytes, at) | static_cast<std::uint64_t>(le32(bytes, at + 4)) << 32;
}
void setLe32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}
void setLe64(std::string& bytes, std::size_t at, std::uint64_t value) {
  setLe32(bytes, at, static_cast<std::uint32_t>(value));
  setLe32(bytes, at + 4, static_cast<std::uint32_t>(value >> 32));
}

std::uint32_t crcOf(const std::string& bytes) {
  // crc32(0, nullptr, 0) gives zlib's initial CRC value. crc32_z takes a size_t length, so the
  // whole string is covered in one call.
  return static_cast<std::uint32_t>(
      crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

struct Written {
  std::string archive;
  std::vector<std::size_t> pieces;  // the sizes the sink was given, in order
  std::size_t handedOverBeforeClose = 0;
};

// Content goes in as pieces of at most 300,001 bytes. handedOverBeforeClose records how much
// reached the sink before close, and bytesWritten must equal everything the sink received.
Written writeArchive(const std::string& content, std::uint64_t expectedSize, const std::string& name = "entry.bin") {
  Written out;
  ZipStreamWriter writer(
      [&](const std::uint8_t* data, std::size_t length) {
        out.archive.append(reinterpret_cast<const char*>(data), length);
        out.pieces.push_back(length);
      },
      name, expectedSize);
  // Fed in uneven pieces, as the envelope's chunks and their tail arrive.
  for (std::size_t done = 0; done < content.size();) {
    const std::size_t n = std::min<std::size_t>(content.size() - done, 300'001);
    writer.write(reinterpret_cast<const std::uint8_t*>(content.data() + done), n);
    done += n;
  }
  out.handedOverBeforeClose = out.archive.size();
  writer.close();
  EXPECT_EQ(writer.bytesWritten(), out.archive.size());
  return out;
}

// The entry read by the stream reader from a pull that gives at most `piece` bytes a call.
std::string streamRead(const std::string& archive, std::size_t piece = SIZE_MAX, std::size_t bufferSize = MIB / 2 + 3) {
  std::size_t position = 0;
  ZipStreamReader reader([&](std::uint8_t* buffer, std::size_t length) {
    const std::size_t n = std::min({length, piece, archive.size() - position});
    std::copy_n(archive.data() + position, n, buffer);
    position += n;
    return n;
  });
  std::string content;
  std::vector<std::uint8_t> buffer(bufferSize);
  while (std::size_t n = reader.read(buffer.data(), buffer.size())) {
    content.append(reinterpret_cast<const char*>(buffer.data()), n);
    if (n < buffer.size()) {
      // Short only at the end: nothing more may follow.
      EXPECT_EQ(reader.read(buffer.data(), buffer.size()), 0u);
      break;
    }
  }
  EXPECT_EQ(reader.read(buffer.data(), buffer.size()), 0u);
  return content;
}

// The entry read by libzip through the central directory, with its consistency checks.
std::string libzipRead(const std::string& archive) try {
  testing::ScratchFolder folder;
  const auto path = folder / "archive.zip";
  writeBytes(path, archive);
  ZipEntryReader reader(path);
  std::string content(static_cast<std::size_t>(reader.size()), '\0');
  // The reader must deliver exactly the size it reported, and the single extra byte asked for
  // afterwards must give 0.
  EXPECT_EQ(reader.read(reinterpret_cast<std::uint8_t*>(content.data()), content.size()), content.size());
  std::uint8_t extra;
  EXPECT_EQ(reader.read(&extra, 1), 0u);
  return content;
} catch (const ZipError& error) {
  ADD_FAILURE() << error.what();
  return "";
}

// Where the records of a one-entry archive without ZIP64 records start.
struct Layout {
  std::size_t end, central, descriptor;
  // This assumes no archive comment: the end record is then the last 22 bytes, and the central
  // directory's offset sits at end+16. The signed descriptor (signature, CRC, two 32-bit sizes) is
  // 4×4 = 16 bytes directly before it.
  explicit Layout(const std::string& archive)
      : end(archive.size() - 22), central(le32(archive, end + 16)), descriptor(central - 16) {}
};

TEST(ZipStreamWriter, ArchivesReadBackByLibzipAndByTheStreamReader) {
  struct Case {
    const char* name;
    std::string content;
    std::uint64_t expectedSize;
  };
  // The ZIP64 cases pass an expected size of at least ZIP64_THRESHOLD while the content stays
  // small, so the large record layout is built around a tiny entry.
  const Case cases[] = {
      {"empty", "", 0},
      {"one byte", "x", 1},
      {"random, over one output piece", randomBytes(MIB + 1, 1), MIB + 1},
      {"repeated blocks", testing::repeatedBytes(3 * MIB), 3 * MIB},
      {"ZIP64, empty", "", LARGE},
      {"ZIP64, small", randomBytes(1000, 2), LARGE},
      {"ZIP64, just at the threshold", randomBytes(100, 3), ZIP64_THRESHOLD},
  };
  for (const auto& c : cases) {
    const Written written = writeArchive(c.content, c.expectedSize);
    EXPECT_EQ(libzipRead(written.archive), c.content) << c.name;
    EXPECT_EQ(streamRead(written.archive), c.content) << c.name;
    // The writer never hands the sink more than 1 MiB in one call, even for 3 MiB of content.
    EXPECT_TRUE(std::all_of(written.pieces.begin(), written.pieces.end(), [](std::size_t n) { return n <= MIB; }))
        << c.name;
  }
}

TEST(ZipStreamWriter, HandsBytesOverWhileTheEntryIsStillBeingWritten) {
  const Written written = writeArchive(randomBytes(4 * MIB, 4), 4 * MIB);
  // At least 3 of the 4 MiB must reach the sink before close, so the writer streams its output
  // rather than holding the entry until the end.
  EXPECT_GE(written.handedOverBeforeClose, 3 * MIB);
}

TEST(ZipStreamWriter, RecordsCarryTheDataDescriptorLayout) {
  const std::string content = randomBytes(5000, 5);
  const std::string a = writeArchive(content, content.size()).archive;
  const Layout at(a);
  // Local header: version 2.0, bit 3 set, deflate, CRC and sizes left to the descriptor.
  EXPECT_EQ(le32(a, 0), 0x04034b50u);
  EXPECT_EQ(le16(a, 4), 20u);
  // Of the general-purpose flags, bit 0 (encryption) must be clear and bit 3 (sizes in a data
  // descriptor) must be set.
  EXPECT_EQ(le16(a, 6) & 0x0009, 0x0008u);  // bit 3, not encrypted
  EXPECT_EQ(le16(a, 8), 8u);
  EXPECT_EQ(le32(a, 14), 0u);
  // One 64-bit read covers both 32-bit size fields at 18 and 22, so both must be zero.
  EXPECT_EQ(le64(a, 18), 0u);
  EXPECT_EQ(a.substr(30, le16(a, 26)), "entry.bin");
  EXPECT_EQ(le16(a, 28), 0u);
  // Data descriptor with its signature and 32-bit sizes, right before the central directory.
  const std::uint64_t compressed = at.descriptor - 39;
  EXPECT_EQ(le32(a, at.descriptor), 0x08074b50u);
  EXPECT_EQ(le32(a, at.descriptor + 4), crcOf(content));
  EXPECT_EQ(le32(a, at.descriptor + 8), compressed);
  EXPECT_EQ(le32(a, at.descriptor + 12), content.size());
  // Central directory header: the same facts, the local header at offset 0.
  EXPECT_EQ(le32(a, at.central), 0x02014b50u);
  EXPECT_EQ(le16(a, at.central + 6), 20u);
  EXPECT_EQ(le32(a, at.central + 16), crcOf(content));
  EXPECT_EQ(le32(a, at.central + 20), compressed);
  EXPECT_EQ(le32(a, at.central + 24), content.size());
  // The local header offset is 0, because the entry's header is the first record.
  EXPECT_EQ(le32(a, at.central + 42), 0u);
  // End record: one entry, the directory's size and offset, no comment.
  EXPECT_EQ(le32(a, at.end), 0x06054b50u);
  EXPECT_EQ(le16(a, at.end + 8), 1u);
  EXPECT_EQ(le16(a, at.end + 10), 1u);
  // The directory's size is the distance from its start to the end record, since nothing else lies
  // between them.
  EXPECT_EQ(le32(a, at.end + 12), at.end - at.central);
  EXPECT_EQ(le16(a, at.end + 20), 0u);
}

TEST(ZipStreamWriter, Zip64RecordsWhenTheEntryIsExpectedLarge) {
  const std::string content = randomBytes(3000, 6);
  const std::string a = writeArchive(content, LARGE).archive;
  // Local header: version 4.5, sizes marked, a ZIP64 field holding both sizes (zero until known).
  EXPECT_EQ(le16(a, 4), 45u);
  // Both 32-bit sizes are 0xFFFFFFFF, so a reader must take them from the ZIP64 field that follows
  // the name.
  EXPECT_EQ(le32(a, 18), 0xFFFFFFFFu);
  EXPECT_EQ(le32(a, 22), 0xFFFFFFFFu);
  ASSERT_EQ(le16(a, 28), 20u);
  const std::size_t extra = 30 + le16(a, 26);
  // Extra field id 1 with 16 bytes of data: the 64-bit uncompressed size at +4 and the compressed
  // size at +12, both written as zero in the local header.
  EXPECT_EQ(le16(a, extra), 1u);
  EXPECT_EQ(le16(a, extra + 2), 16u);
  EXPECT_EQ(le64(a, extra + 4), 0u);
  EXPECT_EQ(le64(a, extra + 12), 0u);

  // From the end: end record (22), locator (20), ZIP64 end record (56).
  const std::size_t end = a.size() - 22, locator = end - 20, zip64End = locator - 56;
  EXPECT_EQ(le32(a, locator), 0x07064b50u);
  EXPECT_EQ(le64(a, locator + 8), zip64End);
  EXPECT_EQ(le32(a, locator + 16), 1u);
  EXPECT_EQ(le32(a, zip64End), 0x06064b50u);
  // The record's own size excludes its 4-byte signature and this 8-byte field: 56 − 12 = 44.
  EXPECT_EQ(le64(a, zip64End + 4), 44u);
  EXPECT_EQ(le16(a, zip64End + 14), 45u);
  EXPECT_EQ(le64(a, zip64End + 24), 1u);
  EXPECT_EQ(le64(a, zip64End + 32), 1u);
  const std::size_t central = le64(a, zip64End + 48);
  EXPECT_EQ(le64(a, zip64End + 40), zip64End - central);
  // The classic end record still holds the real directory offset, because this archive is far
  // smaller than 4 GiB.
  EXPECT_EQ(le32(a, end + 16), central);

  // Data descriptor with 64-bit sizes, then the central header with its ZIP64 field.
  const std::size_t descriptor = central - 24;
  const std::uint64_t compressed = descriptor - extra - 20;
  EXPECT_EQ(le32(a, descriptor), 0x08074b50u);
  EXPECT_EQ(le32(a, descriptor + 4), crcOf(content));
  EXPECT_EQ(le64(a, descriptor + 8), compressed);
  EXPECT_EQ(le64(a, descriptor + 16), content.size());
  EXPECT_EQ(le32(a, central), 0x02014b50u);
  EXPECT_EQ(le16(a, central + 6), 45u);
  EXPECT_EQ(le32(a, central + 20), 0xFFFFFFFFu);
  EXPECT_EQ(le32(a, central + 24), 0xFFFFFFFFu);
  const std::size_t centralExtra = central + 46 + le16(a, central + 28);
  ASSERT_EQ(le16(a, central + 30), 20u);
  EXPECT_EQ(le16(a, centralExtra), 1u);
  // In the central ZIP64 field the uncompressed size comes first, at +4, and the compressed size
  // follows at +12.
  EXPECT_EQ(le64(a, centralExtra + 4), content.size());
  EXPECT_EQ(le64(a, centralExtra + 12), compressed);
}

TEST(ZipStreamWriter, ASinkFailurePassesThroughAndEndsTheArchive) {
  struct SendFailed {};
  int calls = 0;
  ZipStreamWriter writer(
      [&](const std::uint8_t*, std::size_t) {
        // The second call throws, which happens partway through the 4 MiB write.
        if (++calls == 2) throw SendFailed{};
      },
      "entry.bin", 8 * MIB);
  const std::string content = randomBytes(4 * MIB, 7);
  EXPECT_THROW(writer.write(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()), SendFailed);
  // After a sink failure the writer refuses further writes and the close with ZipError. The call
  // count stays at 2, so the sink is never called again.
  EXPECT_THROW(writer.write(reinterpret_cast<const std::uint8_t*>(content.data()), 10), ZipError);
  EXPECT_THROW(writer.close(), ZipError);
  EXPECT_EQ(calls, 2);
}

TEST(ZipStreamReader, ReadsArchivesOfOtherWritersAndForms) {
  const std::string content = randomBytes(20000, 8);
  const std::string ours = writeArchive(content, content.size()).archive;

  std::string unsignedDescriptor = ours;  // the descriptor's signature is optional
  {
    const Layout at(ours);
    unsignedDescriptor.erase(at.descriptor, 4);
    // Removing the signature moves the directory and the end record back by 4 bytes. The end
    // record's offset field, now at end − 4 + 16, is patched to central − 4 to match.
    setLe32(unsignedDescriptor, at.end - 4 + 16, static_cast<std::uint32_t>(at.central - 4));
  }
  std::string withComment = ours + "a comment";
  // The comment length is the last 2 bytes of the end record, just before the 9 appended bytes.
  // Only its low byte is set, because the high byte is already 0 when there is no comment.
  withComment[withComment.size() - 9 - 2] = 9;

  // The earlier writer's large form once an entry passed 4 GiB: local sizes marked,
  // their values in the ZIP64 field.
  std::string oldMarkedSizes = testing::OLD_ENVELOPE_ZIP64_HEADER_BYTES;
  // The real 32-bit compressed size is taken from offset 18 and the uncompressed size from 22
  // before both are overwritten with the 0xFFFFFFFF marker.
  const std::uint32_t oldCompressed = le32(oldMarkedSizes, 18), oldSize = le32(oldMarkedSizes, 22);
  setLe32(oldMarkedSizes, 18, 0xFFFFFFFF);
  setLe32(oldMarkedSizes, 22, 0xFFFFFFFF);
  const std::size_t oldExtra = 30 + le16(oldMarkedSizes, 26);
  // The sizes are moved into the 16 bytes after the 4-byte extra header that follows the name,
  // with the uncompressed size first, matching the order checked for the central ZIP64 field
  // above.
  setLe64(oldMarkedSizes, oldExtra + 4, oldSize);
  setLe64(oldMarkedSizes, oldExtra + 12, oldCompressed);

  // The entry of the earlier writer's archives holds the encrypted content, so it is compared as
  // raw bytes and not decrypted.
  const std::string oldCiphertext = EncryptStringDES(testing::OLD_CONTENT, CRYPTFILE_PASSWORD_DEFAULT);
  struct Case {
    const char* name;
    std::string archive;
    std::string content;
    // libzip's consistency check refuses the earlier writer's large form, whose
    // headers differ in the version needed; entries of 3.75 to 4 GiB were written so.
    bool libzipReads = true;
  };
  const Case cases[] = {
      {"ours", ours, content},
      {"ours, ZIP64", writeArchive(content, LARGE).archive, content},
      {"data descriptor without signature", unsignedDescriptor, content},
      {"archive comment", withComment, content},
      {"earlier writer", testing::OLD_ENVELOPE_BYTES, oldCiphertext},
      {"earlier writer, large form", testing::OLD_ENVELOPE_ZIP64_HEADER_BYTES, oldCiphertext, false},
      {"earlier writer, large form past 4 GiB", oldMarkedSizes, oldCiphertext, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.libzipReads) {
      EXPECT_EQ(libzipRead(c.archive), c.content);
    }
    // A piece size of 1 forces the reader to assemble every header field and every compressed byte
    // across separate pulls.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, SIZE_MAX}) {
      EXPECT_EQ(streamRead(c.archive, piece), c.content) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(ZipStreamReader, ReadsAStoredEntryWithSizesInItsHeader) {
  testing::ScratchFolder folder;
  const auto path = folder / "stored.zip";
  const std::string content = randomBytes(3000, 9);
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  const zip_int64_t index =
      zip_file_add(archive, "stored", zip_source_buffer(archive, content.data(), content.size(), 0), 0);
  ASSERT_GE(index, 0);
  ASSERT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0), 0);
  ASSERT_EQ(zip_close(archive), 0);
  // Pulls of 100 bytes do not line up with the 3000-byte stored entry, so the reader must bound
  // the stored data by the size in its header.
  EXPECT_EQ(streamRead(readBytes(path), 100), content);
}

TEST(ZipStreamReader, RefusesDamagedAndForeignArchives) {
  const std::string content = randomBytes(3000, 10);
  const std::string good = writeArchive(content, content.size()).archive;
  const Layout at(good);
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    // An empty reason is found in every message, so that case only requires that some ZipError is
    // thrown.
    const char* reason;  // part of the error text
  };
  const Case cases[] = {
      {"empty input", [](std::string& a) { a.clear(); }, "cut short"},
      {"not an archive", [](std::string& a) { a = "just some text, not a ZIP archive"; }, "not a ZIP"},
      {"no entry", [](std::string& a) { a = std::string("PK\x05\x06", 4) + std::string(18, '\0'); }, "no entry"},
      {"encrypted", [](std::string& a) { a[6] |= 1; }, "encrypted"},
      {"unknown method", [](std::string& a) { a[8] = 12; }, "method 12"},
      {"stored, size only in the descriptor", [&](std::string& a) { a[8] = a[at.central + 10] = 0; }, "stored"},
      {"flipped byte in the data", [](std::string& a) { a[39 + 1500] ^= 0x10; }, ""},
      {"descriptor CRC", [&](std::string& a) { a[at.descriptor + 4] ^= 1; }, "CRC"},
      {"descriptor size", [&](std::string& a) { a[at.descriptor + 12] ^= 1; }, "sizes"},
      {"central CRC", [&](std::string& a) { a[at.central + 16] ^= 1; }, "central directory"},
      {"central size", [&](std::string& a) { a[at.central + 24] ^= 1; }, "central directory"},
      {"central name", [&](std::string& a) { a[at.central + 46] ^= 1; }, "central directory"},
      {"central header offset", [&](std::string& a) { a[at.central + 42] = 4; }, "point at"},
      {"second entry",
       [&](std::string& a) { a.insert(at.central, a.substr(0, at.central)); }, "more than one entry"},
      {"second central header",
       [&](std::string& a) { a.insert(at.end, a.substr(at.central, at.end - at.central)); }, "more than one entry"},
      {"end record entry count", [&](std::string& a) { a[at.end + 10] = 2; }, "end record"},
      {"end record directory offset", [&](std::string& a) { a[at.end + 16] ^= 1; }, "end record"},
      {"end record missing", [&](std::string& a) { a.resize(at.end); }, "cut short"},
      {"trailing garbage", [](std::string& a) { a += "x"; }, "follow"},
      {"a second archive behind", [](std::string& a) { a += a; }, "follow"},
  };
  for (const auto& c : cases) {
    std::string archive = good;
    c.damage(archive);
    try {
      streamRead(archive);
      // streamRead returning at all counts as a failure: each damaged archive must raise a
      // ZipError whose text contains the reason.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const ZipError& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << c.name << ": " << error.what();
    }
  }
}

TEST(ZipStreamReader, RefusesEveryTruncation) {
  for (std::uint64_t expectedSize : {std::uint64_t{2000}, LARGE}) {
    const std::string archive = writeArchive(randomBytes(1000, 11), expectedSize).archive;
    // Every proper prefix is tried, including the empty one, for both the plain and the ZIP64
    // layout, and each must throw rather than return short content.
    for (std::size_t length = 0; length < archive.size(); ++length) {
      EXPECT_THROW(streamRead(archive.substr(0, length), SIZE_MAX, 4096), ZipError)
          << "cut at " << length << " of " << archive.size();
    }
  }
}

TEST(ZipStreamReader, KeepsRefusingAfterAFailureAndPassesPullFailuresOn) {
  struct FetchFailed {};
  const std::string archive = writeArchive(randomBytes(3000, 12), 3000).archive;
  int calls = 0;
  ZipStreamReader reader([&](std::uint8_t* buffer, std::size_t) -> std::size_t {
    if (++calls == 2) throw FetchFailed{};
    // The first pull gives the archive's first 100 bytes, and the second pull throws.
    std::copy_n(archive.data(), 100, buffer);
    return 100;
  });
  std::vector<std::uint8_t> buffer(10000);
  EXPECT_THROW(reader.read(buffer.data(), buffer.size()), FetchFailed);
  // After the pull's own exception has passed through, the next read fails with ZipError without
  // pulling again, so the call count stays at 2.
  EXPECT_THROW(reader.read(buffer.data(), buffer.size()), ZipError);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace kestro
