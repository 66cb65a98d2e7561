#pragma once
// The ZIP layer of the envelope: an archive with exactly one entry.
//
// ZipStreamWriter and ZipStreamReader work strictly front to back, so an archive can
// be sent part by part while it is still being written, and decoded part by part
// while later parts are still on their way. ZipEntryReader reads an archive file of
// any layout through its central directory (libzip).
//
// The writer uses raw deflate with Huffman-only blocks: the entry is DES ciphertext,
// which LZ77 matching can rarely shrink yet would cost more than the cipher itself.
// Any reader accepts such a stream.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "ostrel/byte_stream.h"

namespace kestro {

class ZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An entry expected to hold this many bytes or more gets ZIP64 records: deflate may
// outgrow ciphertext by a little, and the archive must stay below the 32-bit limits
// of the plain records.
inline constexpr std::uint64_t ZIP64_THRESHOLD = 0xF0000000ull;

// Writes an archive of one deflated entry named `entryName` to `sink`, handing every
// byte over once, in order, and never revisiting it. The local header has general
// purpose bit 3 set: CRC and sizes follow the data in a signed data descriptor, then
// come the central directory and the end record. `expectedSize`, the entry's content
// size, decides whether ZIP64 records are written (an entry that outgrows a small
// expectation past the 32-bit limits fails at close). The entry's time is
// `modified` (MS-DOS date in the high 16 bits, time in the low 16), or the local time at
// construction when nothing is given: with the same name, time and content the archive
// is the same byte for byte.
//
// Bytes reach the sink in pieces of at most 1 MiB, on the thread calling write() or
// close(); the constructor hands nothing over. Throws ZipError on its own failures. An
// exception thrown by the sink passes through unchanged; the writer then refuses any
// further write or close with ZipError. Destroying an unclosed writer hands nothing
// more over. One thread at a time.
class ZipStreamWriter {
 public:
  ZipStreamWriter(ByteSink sink, std::string_view entryName, std::uint64_t expectedSize,
                  std::optional<std::uint32_t> modified = std::nullopt);
  ~ZipStreamWriter();
  ZipStreamWriter(const ZipStreamWriter&) = delete;
  ZipStreamWriter& operator=(const ZipStreamWriter&) = delete;

  void write(const std::uint8_t* data, std::size_t length);
  // Ends the entry and writes the data descriptor, the central directory and the end
  // records; every byte has reached the sink when it returns.
  void close();
  // Bytes handed to the sink so far; the archive's whole length after close().
  std::uint64_t bytesWritten() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads an archive of one entry from `pull`, strictly front to back, with no seek and
// no look at the end first. Accepts any entry name, extra fields (ZIP64 included), the
// entry deflated or stored, sizes in the local header or in a data descriptor (with or
// without its signature, 32- or 64-bit sizes). Refuses encryption, other methods and a
// stored entry whose size the local header does not give.
//
// read() fills the buffer fully except at the end of the entry. The entry ends only
// after the CRC and sizes matched the local header or data descriptor and the central
// directory, the central directory held exactly this entry, the end records agreed
// with it, and the input ended right after them: read() then returns what is left of
// the data, and 0 from then on. Throws ZipError on any damage (truncation, a second
// entry, bytes after the end record, a CRC mismatch, inconsistent records). An
// exception thrown by `pull` passes through unchanged. `pull` is called only from
// read(), on the calling thread. One thread at a time.
// The local time now as an MS-DOS date (high 16 bits) and time (low 16 bits), in
// two-second steps, years clamped to 1980..2107.
std::uint32_t dosDateTimeNow();

class ZipStreamReader {
 public:
  explicit ZipStreamReader(BytePull pull);
  ~ZipStreamReader();
  ZipStreamReader(const ZipStreamReader&) = delete;
  ZipStreamReader& operator=(const ZipStreamReader&) = delete;

  std::size_t read(std::uint8_t* buffer, std::size_t length);

 private:
  struct State;
  std::unique_ptr<State> state_;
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
