/*
 * Opens an archive file with libzip, insists on exactly one entry and streams that entry's
 * uncompressed bytes out. Handles owns the archive and entry handles and releases them together.
 * Because handles_ is built before the constructor body runs, a throw from any later check still
 * frees whatever was already opened.
 */
#include <zip.h>

#include <string>

#include "ostrel/zip_archive.h"

namespace kestro {

struct ZipEntryReader::Handles {
  zip_t* archive = nullptr;
  zip_file_t* entry = nullptr;
  ~Handles() {
    // The entry is closed before the archive it belongs to; zip_discard closes the read-only
    // archive without writing anything back.
    if (entry) zip_fclose(entry);
    if (archive) zip_discard(archive);
  }
};

namespace {

std::string archiveError(zip_t* archive) { return zip_strerror(archive); }

}  // namespace

ZipEntryReader::ZipEntryReader(const std::filesystem::path& archive) : handles_(std::make_unique<Handles>()) {
  int error = 0;
  handles_->archive = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!handles_->archive) {
    zip_error_t details;
    zip_error_init_with_code(&details, error);
    std::string message = "cannot open archive " + archive.string() + ": " + zip_error_strerror(&details);
    zip_error_fini(&details);
    throw ZipError(message);
  }
  const zip_int64_t entries = zip_get_num_entries(handles_->archive, 0);
  // A negative count, which libzip gives on error, is refused here as well.
  if (entries != 1) throw ZipError("archive holds " + std::to_string(entries) + " entries instead of one");
  zip_stat_t stat;
  zip_stat_init(&stat);
  // Without a valid size field the entry's length cannot be reported by size().
  if (zip_stat_index(handles_->archive, 0, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
    throw ZipError("cannot read the archive entry: " + archiveError(handles_->archive));
  }
  size_ = stat.size;
  handles_->entry = zip_fopen_index(handles_->archive, 0, 0);
  if (!handles_->entry) throw ZipError("cannot open the archive entry: " + archiveError(handles_->archive));
}

ZipEntryReader::~ZipEntryReader() = default;

std::size_t ZipEntryReader::read(std::uint8_t* buffer, std::size_t length) {
  std::size_t done = 0;
  // zip_fread may return fewer bytes than asked for, so it is called until the buffer is full or
  // it returns 0 at the entry's end.
  while (done < length) {
    const zip_int64_t n = zip_fread(handles_->entry, buffer + done, length - done);
    if (n < 0) {
      throw ZipError(std::string("damaged archive entry: ") + zip_file_strerror(handles_->entry));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace kestro
