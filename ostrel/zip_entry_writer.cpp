/*
 * Writes a new archive file holding one entry through minizip, as raw deflate at the fastest level
 * with Huffman-only coding. The constructor creates the file and opens the entry stamped with the
 * current local time. write() feeds data, and close() finishes the entry and the archive and
 * leaves the writer unusable. The destructor finishes whatever is still open and ignores failures.
 */
#include <minizip/zip.h>
#include <zlib.h>

#include <climits>
#include <ctime>
#include <string>

#include "ostrel/zip_archive.h"

namespace kestro {
namespace {

// Above this the deflate stream (which may outgrow ciphertext by a few bytes per
// block) could pass the 32-bit limits, so the entry gets ZIP64 records.
constexpr std::uint64_t ZIP64_THRESHOLD = 0xF0000000ull;

zip_fileinfo fileInfoNow() {
  zip_fileinfo info{};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills a caller-owned std::tm; tm_mon stays 0-based, while the year is passed as
  // the full calendar year.
  localtime_r(&now, &local);
  info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
  info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  return info;
}

}  // namespace

ZipEntryWriter::ZipEntryWriter(const std::filesystem::path& archive, std::string_view entryName,
                               std::uint64_t expectedSize) {
  zip_ = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
  if (!zip_) throw ZipError("cannot create archive " + archive.string());
  const zip_fileinfo info = fileInfoNow();
  const std::string name(entryName);
  // -MAX_WBITS selects raw deflate with the full window and memory level 8; the last argument
  // turns ZIP64 records on once expectedSize reaches the threshold.
  const int result = zipOpenNewFileInZip4_64(static_cast<zipFile>(zip_), name.c_str(), &info, nullptr, 0, nullptr,
                                             0, nullptr, Z_DEFLATED, Z_BEST_SPEED, 0, -MAX_WBITS, 8,
                                             Z_HUFFMAN_ONLY, nullptr, 0, 0, 0, expectedSize >= ZIP64_THRESHOLD);
  if (result != ZIP_OK) {
    // The archive is closed and zip_ cleared before throwing, so nothing is left for the
    // destructor.
    zipClose(static_cast<zipFile>(zip_), nullptr);
    zip_ = nullptr;
    throw ZipError("cannot start the archive entry");
  }
  entryOpen_ = true;
}

ZipEntryWriter::~ZipEntryWriter() {
  if (!zip_) return;
  if (entryOpen_) zipCloseFileInZip(static_cast<zipFile>(zip_));
  zipClose(static_cast<zipFile>(zip_), nullptr);
}

void ZipEntryWriter::write(const std::uint8_t* data, std::size_t length) {
  if (!entryOpen_) throw ZipError("archive entry is closed");
  while (length > 0) {
    // zipWriteInFileInZip takes an unsigned length, so a large buffer goes in pieces of at most
    // UINT_MAX / 2 bytes.
    const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(length, UINT_MAX / 2));
    if (zipWriteInFileInZip(static_cast<zipFile>(zip_), data, piece) != ZIP_OK) {
      throw ZipError("cannot write the archive entry");
    }
    data += piece;
    length -= piece;
  }
}

void ZipEntryWriter::close() {
  if (!zip_) throw ZipError("archive is closed");
  // Both closes are attempted even when the first fails. Clearing zip_ afterwards means the
  // destructor does nothing, and a second close() throws.
  const bool entryClosed = zipCloseFileInZip(static_cast<zipFile>(zip_)) == ZIP_OK;
  entryOpen_ = false;
  const bool archiveClosed = zipClose(static_cast<zipFile>(zip_), nullptr) == ZIP_OK;
  zip_ = nullptr;
  if (!entryClosed || !archiveClosed) throw ZipError("cannot finish the archive");
}

}  // namespace kestro
