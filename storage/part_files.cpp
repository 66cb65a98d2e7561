/*
 * Names part files and cuts an envelope into them: countParts rounds the division up, and
 * cutIntoParts reads one part at a time into a single buffer, writes it to a TemporaryFile and
 * hands it over before reading the next.
 */
#include "storage/part_files.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <system_error>

namespace kestro {

namespace {

[[noreturn]] void throwFileError(const char* what, const std::filesystem::path& path) {
  // Stream operations need not set errno, so a zero falls back to EIO; callers clear errno before
  // each operation so an older value is not reported.
  const int code = errno != 0 ? errno : EIO;
  throw std::filesystem::filesystem_error(what, path, std::error_code(code, std::generic_category()));
}

}  // namespace

std::string partFilePrefix(std::size_t index) { return "part" + std::to_string(index) + "_"; }

std::string partAttachmentName(std::size_t index) {
  static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, ALPHABET.size() - 1);
  std::string name = partFilePrefix(index);
  for (int i = 0; i < 6; ++i) name += ALPHABET[pick(random)];
  return name.append(PART_FILE_SUFFIX);
}

std::uint64_t countParts(std::uint64_t envelopeSize, std::uint64_t partSize) {
  if (partSize == 0) throw std::invalid_argument("part size must be positive");
  // Division rounded up: 10 bytes in parts of 4 give 2 + 1 = 3 parts, 8 bytes give exactly 2.
  return envelopeSize / partSize + (envelopeSize % partSize != 0 ? 1 : 0);
}

std::uint64_t cutIntoParts(const std::filesystem::path& envelope, std::uint64_t partSize,
                           const std::filesystem::path& folder, const PartHandler& onPart) {
  if (partSize == 0) throw std::invalid_argument("part size must be positive");
  errno = 0;
  std::ifstream in(envelope, std::ios::binary);
  if (!in) throwFileError("cannot open envelope file", envelope);
  std::error_code sizeError;
  const std::uint64_t total = std::filesystem::file_size(envelope, sizeError);
  if (sizeError) throw std::filesystem::filesystem_error("cannot read envelope size", envelope, sizeError);

  const std::uint64_t count = countParts(total, partSize);
  // The buffer is no larger than the envelope: 3 bytes with parts of 4 allocate 3, while an empty
  // envelope still gets one byte and the loop below never runs.
  const std::size_t bufferSize = static_cast<std::size_t>(std::min(partSize, std::max<std::uint64_t>(total, 1)));
  std::unique_ptr<char[]> buffer(new char[bufferSize]);

  std::uint64_t remaining = total;
  for (std::size_t index = 1; remaining > 0; ++index) {
    const std::uint64_t size = std::min(partSize, remaining);
    errno = 0;
    // A short read, as when the file shrank after its size was taken, fails here instead of
    // writing a short part.
    if (!in.read(buffer.get(), static_cast<std::streamsize>(size))) throwFileError("cannot read envelope file", envelope);

    EnvelopePart part{index, size, count, TemporaryFile(partFilePrefix(index), PART_FILE_SUFFIX, folder)};
    {
      errno = 0;
      std::ofstream out(part.file.path(), std::ios::binary | std::ios::trunc);
      out.write(buffer.get(), static_cast<std::streamsize>(size));
      out.close();
      // Checked after close so that a failing final flush is caught too.
      if (out.fail()) throwFileError("cannot write part file", part.file.path());
    }
    onPart(part);
    remaining -= size;
  }
  return count;
}

}  // namespace kestro
