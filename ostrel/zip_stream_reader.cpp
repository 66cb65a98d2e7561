// Reads the records of PKWARE's APPNOTE.TXT in the order they are written: local
// header 4.3.7, entry data, data descriptor 4.3.9, central directory header 4.3.12,
// ZIP64 end record and locator 4.3.14-4.3.15, end record 4.3.16.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "ostrel/zip_archive.h"
#include "ostrel/zip_records.h"

namespace kestro {
namespace {

using namespace zip_records;

// Starting capacity of the input buffer; refill doubles it only when it is full of unread bytes.
constexpr std::size_t INPUT_BUFFER = 64 * 1024;

// One size or offset of a header record and, when it holds the ZIP64 mark, its
// 64-bit value from the ZIP64 extra field.
struct Zip64Field {
  // Starts as the header's own value and is overwritten from the extra field only when marked.
  std::uint64_t value;
  bool marked;
  // 8 for sizes and the offset, 4 for the 16-bit disk number.
  std::size_t width;  // bytes in the extra field when marked
};

// Resolves marked fields from the ZIP64 extra field, which holds values only for the
// marked ones, in the order given. Gives whether the field was present.
bool resolveZip64(const std::string& extra, std::initializer_list<Zip64Field*> fields) {
  // Walks the id and length pairs of the extra area.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(extra.data());
  std::size_t at = 0;
  // Some writers pad the extra area with fewer than four bytes; those are not a field.
  while (at + 4 <= extra.size()) {
    const std::uint16_t id = get16(bytes + at);
    const std::size_t length = get16(bytes + at + 2);
    // A field whose stated length runs past the extra area is treated as damage, not skipped.
    if (at + 4 + length > extra.size()) throw ZipError("damaged extra field in the archive");
    if (id == ZIP64_EXTRA_ID) {
      std::size_t offset = at + 4;
      const std::size_t end = offset + length;
      // Only marked fields take bytes. For example, with just the uncompressed size marked, its 8
      // bytes come straight after the 4-byte field header and nothing is read for the compressed
      // size.
      for (Zip64Field* field : fields) {
        if (!field->marked) continue;
        if (offset + field->width > end) throw ZipError("ZIP64 extra field too short");
        field->value = field->width == 8 ? get64(bytes + offset) : get32(bytes + offset);
        offset += field->width;
      }
      // Only the first ZIP64 field counts; it counts as present even when no field was marked.
      return true;
    }
    at += 4 + length;
  }
  // Reaching here means no ZIP64 field exists, which is acceptable only if nothing referred to
  // one.
  for (const Zip64Field* field : fields) {
    if (field->marked) throw ZipError("ZIP64 extra field missing");
  }
  return false;
}

}  // namespace

// Holds the read position, the local header's claims, the inflater and the running CRC and sizes.
// These are checked together in finishEntry. The phase moves Start, Data, Finished, and read()
// switches it to Failed on any exception.
struct ZipStreamReader::State {
  enum class Phase { Start, Data, Finished, Failed };

  BytePull pull;
  std::vector<std::uint8_t> input = std::vector<std::uint8_t>(INPUT_BUFFER);
  std::size_t begin = 0;  // unread bytes are input[begin, end)
  std::size_t end = 0;
  // Counted by consume(); it gives the central directory's start and length and the ZIP64 end
  // record's offset, which the end records must repeat.
  std::uint64_t position = 0;  // archive offset of input[begin]
  Phase phase = Phase::Start;

  // The local header.
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t headerCrc = 0;
  std::uint64_t headerCompressed = 0;
  std::uint64_t headerUncompressed = 0;
  // Set when the local header carried a ZIP64 field; it makes the data descriptor use 64-bit
  // sizes.
  bool localZip64 = false;
  std::string name;

  // The data as read.
  z_stream inflater{};
  // Makes sure inflateEnd runs exactly once, in finishEntry or else in the destructor.
  bool inflaterReady = false;
  std::uint32_t crc = 0;
  // Counts of input consumed and output produced, compared at the end against every record.
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;

  ~State() {
    if (inflaterReady) inflateEnd(&inflater);
  }

  bool hasDescriptor() const { return (flags & FLAG_DATA_DESCRIPTOR) != 0; }
  std::size_t available() const { return end - begin; }

  // Pulls more input behind what is unread; false at the end of the input.
  bool refill() {
    // Moves the unread bytes to the front so the whole free tail can be filled.
    if (begin > 0) {
      std::copy(input.begin() + static_cast<std::ptrdiff_t>(begin), input.begin() + static_cast<std::ptrdiff_t>(end),
                input.begin());
      end -= begin;
      begin = 0;
    }
    // Grows only when unread bytes fill the buffer; for example, a full 64 KiB buffer asked for 4
    // more bytes becomes 128 KiB.
    if (end == input.size()) input.resize(input.size() * 2);
    const std::size_t room = input.size() - end;
    const std::size_t n = pull(input.data() + end, room);
    // Guards against a pull that claims more than the room it was given, which would corrupt the
    // buffer.
    if (n > room) throw ZipError("the archive input gave more bytes than asked for");
    end += n;
    return n > 0;
  }

  // The next `length` unread bytes, without consuming them.
  const std::uint8_t* need(std::size_t length, const char* what) {
    // pull may return fewer bytes than asked for, so it is called until enough are unread. The
    // pointer is valid only until the next refill, so callers read their fields before calling
    // need again.
    while (available() < length) {
      if (!refill()) throw ZipError(std::string("the archive is cut short in its ") + what);
    }
    return input.data() + begin;
  }

  void consume(std::size_t length) {
    begin += length;
    position += length;
  }

  std::string take(std::size_t length, const char* what) {
    const auto* bytes = need(length, what);
    std::string text(reinterpret_cast<const char*>(bytes), length);
    consume(length);
    return text;
  }

  // Works in chunks of half the buffer, so each need fits without growing it; the length is 64-bit
  // because a ZIP64 record size can be that large.
  void skip(std::uint64_t length, const char* what) {
    while (length > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, input.size() / 2));
      need(n, what);
      consume(n);
      length -= n;
    }
  }

  void readLocalHeader() {
    // The signature is peeked on its own so that an archive that opens with an end record reports
    // "no entry" rather than a generic error.
    const std::uint32_t signature = get32(need(4, "local header"));
    if (signature == END_SIGNATURE || signature == ZIP64_END_SIGNATURE) throw ZipError("the archive holds no entry");
    if (signature != LOCAL_HEADER_SIGNATURE) throw ZipError("not a ZIP archive");
    const std::uint8_t* p = need(LOCAL_HEADER_LENGTH, "local header");
    flags = get16(p + 6);
    method = get16(p + 8);
    headerCrc = get32(p + 14);
    Zip64Field compressedField{get32(p + 18), get32(p + 18) == ZIP64_MARK_32, 8};
    Zip64Field uncompressedField{get32(p + 22), get32(p + 22) == ZIP64_MARK_32, 8};
    const std::size_t nameLength = get16(p + 26);
    const std::size_t extraLength = get16(p + 28);
    consume(LOCAL_HEADER_LENGTH);
    // Bits 0, 6 and 13 all imply encrypted or masked content that cannot be read.
    if (flags & (FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION | FLAG_MASKED_HEADER)) {
      throw ZipError("the archive entry is encrypted");
    }
    if (method != METHOD_DEFLATED && method != METHOD_STORED) {
      throw ZipError("unsupported compression method " + std::to_string(method) + " in the archive");
    }
    name = take(nameLength, "local header");
    const std::string extra = take(extraLength, "local header");
    // A local ZIP64 field holds both sizes, uncompressed first.
    localZip64 = resolveZip64(extra, {&uncompressedField, &compressedField});
    headerCompressed = compressedField.value;
    headerUncompressed = uncompressedField.value;

    // crc32 with a null buffer gives the initial CRC value.
    crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    if (method == METHOD_STORED) {
      // A stored entry has no end marker, so its length must come from the header. Bit 3 with a
      // zero size is refused even for an entry that really is empty.
      if (hasDescriptor() && headerCompressed == 0) {
        throw ZipError("a stored archive entry without its size in the local header cannot be read in order");
      }
      if (headerCompressed != headerUncompressed) throw ZipError("stored archive entry with two different sizes");
    } else {
      // Negative window bits select raw deflate without the zlib wrapper.
      if (inflateInit2(&inflater, -MAX_WBITS) != Z_OK) throw ZipError("cannot start inflate");
      inflaterReady = true;
    }
    phase = Phase::Data;
  }

  // Fails as soon as the counts pass the header's sizes, instead of decoding on to the end first.
  void checkGrowth() const {
    // Sizes from a header without descriptor are final: stop as soon as the data passes them.
    if (!hasDescriptor() && (uncompressed > headerUncompressed || compressed > headerCompressed)) {
      throw ZipError("the archive entry holds more data than its header states");
    }
  }

  // Inflates until the buffer is full or the deflate stream ends. The end triggers every record
  // check before the last bytes are returned.
  std::size_t readDeflated(std::uint8_t* buffer, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
      if (available() == 0 && !refill()) throw ZipError("the archive is cut short in its entry data");
      // avail_in and avail_out are uInt, so each pass offers at most UINT_MAX bytes.
      const std::size_t offered = std::min<std::size_t>(available(), UINT_MAX);
      const std::size_t room = std::min<std::size_t>(length - done, UINT_MAX);
      inflater.next_in = input.data() + begin;
      inflater.avail_in = static_cast<uInt>(offered);
      inflater.next_out = buffer + done;
      inflater.avail_out = static_cast<uInt>(room);
      const int result = inflate(&inflater, Z_NO_FLUSH);
      const std::size_t used = offered - inflater.avail_in;
      const std::size_t produced = room - inflater.avail_out;
      consume(used);
      compressed += used;
      // The CRC covers exactly the bytes produced in this pass.
      crc = static_cast<std::uint32_t>(crc32_z(crc, buffer + done, produced));
      uncompressed += produced;
      done += produced;
      checkGrowth();
      // done may be short of length here; later reads return 0 because the phase is Finished.
      if (result == Z_STREAM_END) {
        finishEntry();
        break;
      }
      // Z_BUF_ERROR: every offered byte went in and more are needed; the loop pulls them.
      if (result != Z_OK && !(result == Z_BUF_ERROR && available() == 0)) {
        throw ZipError(std::string("damaged archive entry data: ") + (inflater.msg ? inflater.msg : "inflate failed"));
      }
    }
    return done;
  }

  // Copies no more than the header's size, so the bytes after the data are left for the descriptor
  // and central header.
  std::size_t readStored(std::uint8_t* buffer, std::size_t length) {
    std::size_t done = 0;
    while (done < length && uncompressed < headerUncompressed) {
      if (available() == 0 && !refill()) throw ZipError("the archive is cut short in its entry data");
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>({available(), length - done, headerUncompressed - uncompressed}));
      std::copy_n(input.data() + begin, n, buffer + done);
      crc = static_cast<std::uint32_t>(crc32_z(crc, buffer + done, n));
      consume(n);
      compressed += n;
      uncompressed += n;
      done += n;
    }
    // Also reached on the first call for an empty stored entry, where the loop does not run.
    if (uncompressed == headerUncompressed) finishEntry();
    return done;
  }

  void finishEntry() {
    if (inflaterReady) {
      inflateEnd(&inflater);
      inflaterReady = false;
    }
    // Without a descriptor the local header's values are the final ones.
    std::uint32_t expectedCrc = headerCrc;
    std::uint64_t expectedCompressed = headerCompressed;
    std::uint64_t expectedUncompressed = headerUncompressed;
    if (hasDescriptor()) {
      readDataDescriptor(expectedCrc, expectedCompressed, expectedUncompressed);
      // Some writers fill the local header as well; such values must agree.
      if ((headerCrc != 0 && headerCrc != expectedCrc) ||
          (headerCompressed != 0 && headerCompressed != expectedCompressed) ||
          (headerUncompressed != 0 && headerUncompressed != expectedUncompressed)) {
        throw ZipError("the archive's local header and data descriptor disagree");
      }
    }
    // Checked only after every byte has been read, so a mismatch shows on the read that reaches
    // the end.
    if (crc != expectedCrc) throw ZipError("CRC mismatch: the archive entry is damaged");
    if (compressed != expectedCompressed || uncompressed != expectedUncompressed) {
      throw ZipError("the archive entry's sizes do not match its records");
    }
    // The central directory must start right after the data and descriptor; its offset and length
    // are checked against the end records.
    const std::uint64_t centralStart = position;
    const std::uint64_t centralSize = readCentralHeader();
    readEndRecords(centralStart, centralSize);
    // One more pull must return nothing: any byte after the end record is refused.
    if (available() > 0 || refill()) throw ZipError("bytes follow the archive's end record");
    phase = Phase::Finished;
  }

  void readDataDescriptor(std::uint32_t& descriptorCrc, std::uint64_t& descriptorCompressed,
                          std::uint64_t& descriptorUncompressed) {
    // The signature is optional. A CRC that happens to equal it is told apart by the
    // CRC field that a signed descriptor has next.
    const std::uint8_t* p = need(8, "data descriptor");
    // If the CRC itself equals the signature, the bytes count as a signature only when the next
    // four repeat the CRC. For example, an unsigned descriptor whose CRC is the signature has its
    // compressed size next, which does not match.
    if (get32(p) == DATA_DESCRIPTOR_SIGNATURE && (crc != DATA_DESCRIPTOR_SIGNATURE || get32(p + 4) == crc)) consume(4);
    // 64-bit sizes come with a ZIP64 local header; some writers use them without one
    // once an entry outgrows 32 bits.
    const bool wide = localZip64 || compressed >= ZIP64_MARK_32 || uncompressed >= ZIP64_MARK_32;
    // A CRC of 4 bytes followed by two sizes of 8 or 4 bytes each.
    p = need(wide ? 20 : 12, "data descriptor");
    descriptorCrc = get32(p);
    descriptorCompressed = wide ? get64(p + 4) : get32(p + 4);
    descriptorUncompressed = wide ? get64(p + 12) : get32(p + 8);
    consume(wide ? 20 : 12);
  }

  // Reads and checks the one central directory header; gives its length.
  std::uint64_t readCentralHeader() {
    const std::uint64_t start = position;
    const std::uint32_t signature = get32(need(4, "central directory"));
    // A second local header where the directory should begin means a second entry.
    if (signature == LOCAL_HEADER_SIGNATURE) throw ZipError("the archive holds more than one entry");
    if (signature != CENTRAL_HEADER_SIGNATURE) throw ZipError("no central directory after the archive entry");
    const std::uint8_t* p = need(CENTRAL_HEADER_LENGTH, "central directory");
    const std::uint16_t centralMethod = get16(p + 10);
    const std::uint32_t centralCrc = get32(p + 16);
    Zip64Field compressedField{get32(p + 20), get32(p + 20) == ZIP64_MARK_32, 8};
    Zip64Field uncompressedField{get32(p + 24), get32(p + 24) == ZIP64_MARK_32, 8};
    const std::size_t nameLength = get16(p + 28);
    const std::size_t extraLength = get16(p + 30);
    const std::size_t commentLength = get16(p + 32);
    Zip64Field diskField{get16(p + 34), get16(p + 34) == ZIP64_MARK_16, 4};
    Zip64Field offsetField{get32(p + 42), get32(p + 42) == ZIP64_MARK_32, 8};
    consume(CENTRAL_HEADER_LENGTH);
    const std::string centralName = take(nameLength, "central directory");
    const std::string extra = take(extraLength, "central directory");
    skip(commentLength, "central directory");
    // The ZIP64 field's order is uncompressed size, compressed size, offset, disk.
    resolveZip64(extra, {&uncompressedField, &compressedField, &offsetField, &diskField});
    // Compared with what was actually read, not with the local header.
    if (centralMethod != method || centralCrc != crc || compressedField.value != compressed ||
        uncompressedField.value != uncompressed || centralName != name) {
      throw ZipError("the archive's central directory does not match its entry");
    }
    // The stream starts at the local header, so the only entry must sit at offset 0 on disk 0.
    if (offsetField.value != 0 || diskField.value != 0) {
      throw ZipError("the archive's central directory does not point at its entry");
    }
    return position - start;
  }

  void readEndRecords(std::uint64_t centralStart, std::uint64_t centralSize) {
    std::uint32_t signature = get32(need(4, "end record"));
    if (signature == CENTRAL_HEADER_SIGNATURE) throw ZipError("the archive holds more than one entry");
    bool zip64 = false;
    if (signature == ZIP64_END_SIGNATURE) {
      zip64 = true;
      const std::uint64_t zip64EndStart = position;
      const std::uint8_t* p = need(ZIP64_END_LENGTH, "ZIP64 end record");
      const std::uint64_t recordSize = get64(p + 4);
      // The record size excludes its first 12 bytes, so it must be at least 44. Disks must be 0,
      // both entry counts 1, and size and offset must equal the measured directory.
      const bool consistent = recordSize >= ZIP64_END_LENGTH - 12 && get32(p + 16) == 0 && get32(p + 20) == 0 &&
                              get64(p + 24) == 1 && get64(p + 32) == 1 && get64(p + 40) == centralSize &&
                              get64(p + 48) == centralStart;
      if (!consistent) throw ZipError("the archive's ZIP64 end record does not match its central directory");
      consume(ZIP64_END_LENGTH);
      // Skips the extensible data that follows the fixed part.
      skip(recordSize - (ZIP64_END_LENGTH - 12), "ZIP64 end record");

      p = need(ZIP64_LOCATOR_LENGTH, "ZIP64 end locator");
      // The locator must point back at the ZIP64 end record just read, on disk 0, with at most one
      // disk in total.
      if (get32(p) != ZIP64_LOCATOR_SIGNATURE || get32(p + 4) != 0 || get64(p + 8) != zip64EndStart ||
          get32(p + 16) > 1) {
        throw ZipError("the archive's ZIP64 end locator is damaged");
      }
      consume(ZIP64_LOCATOR_LENGTH);
      signature = get32(need(4, "end record"));
    }
    if (signature != END_SIGNATURE) throw ZipError("the archive's end record is missing");
    const std::uint8_t* p = need(END_LENGTH, "end record");
    // With a ZIP64 end record a field may hold the mark instead of its value.
    auto agrees16 = [&](std::uint16_t field, std::uint64_t value) {
      return field == value || (zip64 && field == ZIP64_MARK_16);
    };
    auto agrees32 = [&](std::uint32_t field, std::uint64_t value) {
      return field == value || (zip64 && field == ZIP64_MARK_32);
    };
    // In order: this disk, the directory's disk, the entries on this disk, the total entries, the
    // directory size and the directory offset.
    const bool consistent = agrees16(get16(p + 4), 0) && agrees16(get16(p + 6), 0) && agrees16(get16(p + 8), 1) &&
                            agrees16(get16(p + 10), 1) && agrees32(get32(p + 12), centralSize) &&
                            agrees32(get32(p + 16), centralStart);
    if (!consistent) throw ZipError("the archive's end record does not match its central directory");
    const std::size_t commentLength = get16(p + 20);
    consume(END_LENGTH);
    skip(commentLength, "end record");
  }
};

// Nothing is pulled until the first read().
ZipStreamReader::ZipStreamReader(BytePull pull) : state_(std::make_unique<State>()) {
  state_->pull = std::move(pull);
}

ZipStreamReader::~ZipStreamReader() = default;

std::size_t ZipStreamReader::read(std::uint8_t* buffer, std::size_t length) {
  State& s = *state_;
  // After any failure the stream position is unknown, so every further read is refused.
  if (s.phase == State::Phase::Failed) throw ZipError("reading the archive stopped after an earlier failure");
  try {
    if (s.phase == State::Phase::Start) s.readLocalHeader();
    // A zero length still reads the local header first, so header errors show on that call.
    if (s.phase == State::Phase::Finished || length == 0) return 0;
    return s.method == METHOD_DEFLATED ? s.readDeflated(buffer, length) : s.readStored(buffer, length);
  } catch (...) {
    s.phase = State::Phase::Failed;
    throw;
  }
}

}  // namespace kestro
