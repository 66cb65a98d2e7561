// Record layouts follow PKWARE's APPNOTE.TXT: local header 4.3.7, data descriptor
// 4.3.9, central directory header 4.3.12, ZIP64 end record and locator 4.3.14-4.3.15,
// end record 4.3.16, ZIP64 extra field 4.5.3.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <string>
#include <vector>

#include "ostrel/zip_archive.h"
#include "ostrel/zip_records.h"

namespace kestro {
namespace {

using namespace zip_records;

// One MiB of output collects here and reaches the sink only when the buffer fills or on close, so
// the sink gets a few large calls instead of many small ones.
constexpr std::size_t OUTPUT_BUFFER = 1 << 20;

struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};

// Splits a value packed as dosDateTimeNow packs it: the low 16 bits are the time and the high 16
// bits the date.
DosTime splitDosDateTime(std::uint32_t dateTime) {
  return {static_cast<std::uint16_t>(dateTime & 0xFFFF), static_cast<std::uint16_t>(dateTime >> 16)};
}

// Any byte of 0x80 or above sets the UTF-8 name flag; pure ASCII names leave it clear.
bool hasNonAsciiByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// A value that fits is written as is; one at or above the mark becomes the mark, which sends
// readers to the ZIP64 end record for the real value.
std::uint32_t or32Mark(std::uint64_t value) {
  return value >= ZIP64_MARK_32 ? ZIP64_MARK_32 : static_cast<std::uint32_t>(value);
}

}  // namespace

// MS-DOS date and time (APPNOTE 4.4.6): two-second steps, years 1980 to 2107.
std::uint32_t dosDateTimeNow() {
  constexpr std::uint32_t DOS_EPOCH = ((1u << 5) | 1u) << 16;  // 1980-01-01 00:00:00
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // If the local time cannot be had, the archive carries 1980-01-01 rather than an unset date.
  if (!localtime_r(&now, &local)) return DOS_EPOCH;
  // The year field is a 7-bit offset from 1980, so years outside 1980 to 2107 are clamped rather
  // than wrapped.
  const int year = std::clamp(local.tm_year + 1900, 1980, 2107);
  // Seconds are halved, so 14:30:59 packs as (14<<11)|(30<<5)|29 = 0x73DD.
  const auto time = static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  return (date << 16) | time;
}

// Holds one entry's whole write state. `zip64` is fixed at construction and selects every record
// layout. `queued` is the archive offset of the next byte, which the trailer needs, while
// `handedOver` counts only the bytes the sink has accepted.
struct ZipStreamWriter::State {
  ByteSink sink;
  std::string name;
  bool zip64 = false;
  std::uint16_t flags = 0;
  DosTime modified;
  z_stream deflater{};
  bool deflaterReady = false;
  std::vector<std::uint8_t> output = std::vector<std::uint8_t>(OUTPUT_BUFFER);
  std::size_t outputUsed = 0;
  std::uint32_t crc = 0;
  std::uint64_t uncompressed = 0;
  std::uint64_t compressed = 0;
  std::uint64_t handedOver = 0;
  std::uint64_t queued = 0;  // handed over or waiting in `output`
  bool closed = false;
  bool broken = false;

  // deflateEnd runs only after deflateInit2 succeeded; if the constructor throws earlier, the flag
  // is still false.
  ~State() {
    if (deflaterReady) deflateEnd(&deflater);
  }

  std::uint16_t versionNeeded() const { return zip64 ? VERSION_ZIP64 : VERSION_DEFLATE; }

  void flushOutput() {
    if (outputUsed == 0) return;
    // Stays set if the sink throws: the archive is then cut short for good.
    broken = true;
    sink(output.data(), outputUsed);
    broken = false;
    // The count advances only after the sink returns, so bytesWritten never includes bytes the
    // sink refused.
    handedOver += outputUsed;
    outputUsed = 0;
  }

  // Copies the bytes in pieces and flushes each time the buffer fills, so a string longer than the
  // buffer is also accepted.
  void emit(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      if (outputUsed == output.size()) flushOutput();
      const std::size_t n = std::min(bytes.size() - done, output.size() - outputUsed);
      std::copy_n(bytes.data() + done, n, output.data() + outputUsed);
      outputUsed += n;
      done += n;
    }
    queued += bytes.size();
  }

  // One deflate call into the free end of `output`; gives deflate's result.
  int deflateStep(int flush) {
    // Flushing first means deflate always has free room to write into.
    if (outputUsed == output.size()) flushOutput();
    deflater.next_out = output.data() + outputUsed;
    deflater.avail_out = static_cast<uInt>(output.size() - outputUsed);
    const int result = deflate(&deflater, flush);
    // Produced bytes are the room before the call minus the room deflate left.
    const std::size_t produced = output.size() - outputUsed - deflater.avail_out;
    outputUsed += produced;
    compressed += produced;
    queued += produced;
    // A Z_BUF_ERROR result is not treated as a failure here; it goes back to the caller with the
    // other results.
    if (result == Z_STREAM_ERROR) throw ZipError("deflate failed");
    return result;
  }

  void emitLocalHeader() {
    std::string header;
    put32(header, LOCAL_HEADER_SIGNATURE);
    put16(header, versionNeeded());
    put16(header, flags);
    put16(header, METHOD_DEFLATED);
    put16(header, modified.time);
    put16(header, modified.date);
    // With bit 3 the CRC and sizes are zero here and follow in the data descriptor.
    put32(header, 0);
    // In ZIP64 mode the all-ones mark tells readers the sizes are in the extra field.
    put32(header, zip64 ? ZIP64_MARK_32 : 0);
    put32(header, zip64 ? ZIP64_MARK_32 : 0);
    put16(header, static_cast<std::uint16_t>(name.size()));
    // A length of 20 is the 4-byte id and size header plus two 8-byte sizes.
    put16(header, zip64 ? 20 : 0);
    header += name;
    if (zip64) {
      // A local ZIP64 field holds both sizes; zero, as the sizes are not known yet.
      put16(header, ZIP64_EXTRA_ID);
      put16(header, 16);
      put64(header, 0);
      put64(header, 0);
    }
    emit(header);
  }

  void emitTrailer() {
    // The data descriptor starts at `queued` and is 16 bytes long (24 with ZIP64): a signature, a
    // CRC and two sizes. For example, with queued at 1000 and no ZIP64, the central directory
    // starts at 1016.
    const std::uint64_t centralStart = queued + (zip64 ? 24 : 16);
    // The check runs before anything is emitted, so an entry that overflows leaves no partial
    // trailer in the buffer.
    if (!zip64 && (uncompressed >= ZIP64_MARK_32 || compressed >= ZIP64_MARK_32 || centralStart >= ZIP64_MARK_32)) {
      throw ZipError("the archive entry outgrew the 32-bit sizes of an archive without ZIP64 records");
    }
    std::string trailer;
    put32(trailer, DATA_DESCRIPTOR_SIGNATURE);
    put32(trailer, crc);
    if (zip64) {
      put64(trailer, compressed);
      put64(trailer, uncompressed);
    } else {
      put32(trailer, static_cast<std::uint32_t>(compressed));
      put32(trailer, static_cast<std::uint32_t>(uncompressed));
    }

    put32(trailer, CENTRAL_HEADER_SIGNATURE);
    put16(trailer, versionNeeded());  // made by: MS-DOS attributes, this version of the format
    put16(trailer, versionNeeded());
    put16(trailer, flags);
    put16(trailer, METHOD_DEFLATED);
    put16(trailer, modified.time);
    put16(trailer, modified.date);
    put32(trailer, crc);
    put32(trailer, zip64 ? ZIP64_MARK_32 : static_cast<std::uint32_t>(compressed));
    put32(trailer, zip64 ? ZIP64_MARK_32 : static_cast<std::uint32_t>(uncompressed));
    put16(trailer, static_cast<std::uint16_t>(name.size()));
    put16(trailer, zip64 ? 20 : 0);
    put16(trailer, 0);  // comment
    put16(trailer, 0);  // disk number start
    put16(trailer, 0);  // internal attributes: binary
    put32(trailer, 0);  // external attributes
    put32(trailer, 0);  // the local header is the archive's first byte
    trailer += name;
    if (zip64) {
      put16(trailer, ZIP64_EXTRA_ID);
      put16(trailer, 16);
      // The central ZIP64 field puts the uncompressed size first, the reverse of the descriptor's
      // order.
      put64(trailer, uncompressed);
      put64(trailer, compressed);
    }
    // The trailer so far is the descriptor plus the central header. Subtracting the descriptor's
    // length leaves the header's 46 fixed bytes plus the name, for example 51 for a 5-byte name.
    const std::uint64_t centralSize = trailer.size() - (centralStart - queued);

    if (zip64) {
      // The ZIP64 end record directly follows the central directory.
      const std::uint64_t zip64EndStart = centralStart + centralSize;
      put32(trailer, ZIP64_END_SIGNATURE);
      put64(trailer, ZIP64_END_LENGTH - 12);  // the record's size after this field
      put16(trailer, VERSION_ZIP64);
      put16(trailer, VERSION_ZIP64);
      put32(trailer, 0);  // this disk
      put32(trailer, 0);  // disk of the central directory
      put64(trailer, 1);  // entries on this disk
      put64(trailer, 1);  // entries
      put64(trailer, centralSize);
      put64(trailer, centralStart);

      put32(trailer, ZIP64_LOCATOR_SIGNATURE);
      put32(trailer, 0);  // disk of the ZIP64 end record
      put64(trailer, zip64EndStart);
      put32(trailer, 1);  // disks
    }

    put32(trailer, END_SIGNATURE);
    put16(trailer, 0);
    put16(trailer, 0);
    put16(trailer, 1);
    put16(trailer, 1);
    // In ZIP64 archives both values are at or above the mark only when they really are that large;
    // otherwise the real values are stored here too.
    put32(trailer, or32Mark(centralSize));
    put32(trailer, or32Mark(centralStart));
    put16(trailer, 0);  // comment
    emit(trailer);
  }

  void checkUsable() const {
    // `broken` is checked first, so a writer whose sink threw reports that failure even if close
    // was attempted.
    if (broken) throw ZipError("writing the archive stopped after an earlier failure");
    if (closed) throw ZipError("the archive is closed");
  }
};

ZipStreamWriter::ZipStreamWriter(ByteSink sink, std::string_view entryName, std::uint64_t expectedSize,
                                 std::optional<std::uint32_t> modified)
    : state_(std::make_unique<State>()) {
  // The name length must fit the 16-bit field of both headers.
  if (entryName.size() > 0xFFFF) throw ZipError("archive entry name too long");
  state_->sink = std::move(sink);
  state_->name = std::string(entryName);
  // The layout must be chosen now, because the local header goes out at once. An entry that grows
  // past 32 bits without ZIP64 fails only at close.
  state_->zip64 = expectedSize >= ZIP64_THRESHOLD;
  state_->flags = FLAG_DATA_DESCRIPTOR | FLAG_SUPER_FAST | (hasNonAsciiByte(entryName) ? FLAG_UTF8_NAME : 0);
  state_->modified = splitDosDateTime(modified ? *modified : dosDateTimeNow());
  // crc32 with no data returns the initial CRC value that the writes build on.
  state_->crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  // Negative window bits give raw deflate with no zlib header or trailer, as ZIP requires.
  if (deflateInit2(&state_->deflater, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_HUFFMAN_ONLY) != Z_OK) {
    throw ZipError("cannot start deflate");
  }
  state_->deflaterReady = true;
  // The local header is queued before any data, so the entry's bytes follow it directly.
  state_->emitLocalHeader();
}

ZipStreamWriter::~ZipStreamWriter() = default;

void ZipStreamWriter::write(const std::uint8_t* data, std::size_t length) {
  State& s = *state_;
  s.checkUsable();
  while (length > 0) {
    // avail_in is a uInt, so larger inputs are fed in pieces of at most UINT_MAX bytes each.
    const std::size_t piece = std::min<std::size_t>(length, UINT_MAX);
    s.crc = static_cast<std::uint32_t>(crc32_z(s.crc, data, piece));
    s.uncompressed += piece;
    s.deflater.next_in = const_cast<std::uint8_t*>(data);
    s.deflater.avail_in = static_cast<uInt>(piece);
    while (s.deflater.avail_in > 0) s.deflateStep(Z_NO_FLUSH);
    data += piece;
    length -= piece;
  }
}

void ZipStreamWriter::close() {
  State& s = *state_;
  s.checkUsable();
  // Z_FINISH must be repeated until Z_STREAM_END, because a full buffer can stop any single call.
  while (s.deflateStep(Z_FINISH) != Z_STREAM_END) {
  }
  s.emitTrailer();
  // The final flush hands every byte to the sink, so bytesWritten then equals the archive's size.
  s.flushOutput();
  s.closed = true;
}

// Bytes still waiting in the buffer are not counted.
std::uint64_t ZipStreamWriter::bytesWritten() const { return state_->handedOver; }

}  // namespace kestro
