#pragma once
// The ZIP layer of the envelope: an archive with exactly one deflated entry, written
// and read as a stream (bounded memory, ZIP64 where sizes need it).
//
// The writer uses raw deflate with Huffman-only blocks: the entry is DES ciphertext,
// which LZ77 matching can rarely shrink yet would cost more than the cipher itself.
// Any reader accepts such a stream; the reader here accepts any method it knows.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace kestro {

class ZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Creates (replaces) `archive` with one entry named `entryName`. `expectedSize`, the
// entry's content size, decides whether ZIP64 records are written (an entry that
// outgrows a small expectation past 4 GiB fails at close). Every operation throws ZipError on
// failure. Destroying an unclosed writer leaves an incomplete archive for the caller
// to discard. One thread at a time.
class ZipEntryWriter {
 public:
  ZipEntryWriter(const std::filesystem::path& archive, std::string_view entryName, std::uint64_t expectedSize);
  ~ZipEntryWriter();
  ZipEntryWriter(const ZipEntryWriter&) = delete;
  ZipEntryWriter& operator=(const ZipEntryWriter&) = delete;

  void write(const std::uint8_t* data, std::size_t length);
  // Ends the entry and writes the central directory.
  void close();

 private:
  void* zip_ = nullptr;
  bool entryOpen_ = false;
};

// Opens `archive` and its single entry; throws ZipError when the archive cannot be
// read, is damaged, or holds zero or several entries. read fills the buffer fully
// except at the end and throws ZipError on damaged data (including a CRC mismatch,
// which shows at the end of the entry). One thread at a time.
class ZipEntryReader {
 public:
  explicit ZipEntryReader(const std::filesystem::path& archive);
  ~ZipEntryReader();
  ZipEntryReader(const ZipEntryReader&) = delete;
  ZipEntryReader& operator=(const ZipEntryReader&) = delete;

  // The entry's uncompressed size as the archive states it.
  std::uint64_t size() const { return size_; }
  std::size_t read(std::uint8_t* buffer, std::size_t length);

 private:
  struct Handles;
  std::unique_ptr<Handles> handles_;
  std::uint64_t size_ = 0;
};

}  // namespace kestro
