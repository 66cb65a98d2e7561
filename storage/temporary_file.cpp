/*
 * Creates an empty, uniquely named file and owns its path, removing the file when the owner is
 * destroyed. The constructor fills a mkstemps pattern of prefix, six X characters and suffix; an
 * empty path_ marks an owner with nothing to remove, the state that moves, keep() and remove() all
 * leave behind.
 */
#include "storage/temporary_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

namespace kestro {

TemporaryFile::TemporaryFile(std::string_view prefix, std::string_view suffix,
                             const std::filesystem::path& folder) {
  const std::filesystem::path base = folder.empty() ? std::filesystem::temp_directory_path() : folder;
  const std::string pattern = (base / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
  // mkstemps rewrites the six X characters in place, so it needs a writable, NUL-terminated copy
  // of the pattern; the suffix length tells it where they end.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemps creates the file with O_EXCL, so the unique middle is really unique.
  const int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) {
    throw std::filesystem::filesystem_error("cannot create a temporary file", pattern,
                                            std::error_code(errno, std::generic_category()));
  }
  ::close(fd);
  path_ = name.data();
}

TemporaryFile::~TemporaryFile() {
  if (path_.empty()) return;
  std::error_code error;
  // The error_code overload keeps the destructor from throwing; a file already gone yields no
  // error.
  std::filesystem::remove(path_, error);
  if (error) std::cerr << "cannot remove temporary file " << path_ << ": " << error.message() << '\n';
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    // The current file moves into a local whose destructor removes it before this object adopts
    // the other path.
    TemporaryFile dropped(std::move(*this));
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

std::filesystem::path TemporaryFile::keep() {
  std::filesystem::path kept = std::move(path_);
  // A moved-from path is left in an unspecified state, so it is cleared to mark the file as no
  // longer owned.
  path_.clear();
  return kept;
}

void TemporaryFile::remove() {
  if (path_.empty()) return;
  std::filesystem::remove(path_);
  path_.clear();
}

}  // namespace kestro
