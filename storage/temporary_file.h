#pragma once
// TemporaryFile: a uniquely named file that is removed when its owner goes out of
// scope, on every path (success, early return, exception), unless the owner keeps it.
//
// The name is prefix + a unique middle + suffix; the file is created empty (atomically,
// so two owners never share a name) in the given folder, or in the system's temporary
// folder when the folder is empty. Not thread-safe; movable, not copyable.

#include <filesystem>
#include <string_view>

namespace kestro {

class TemporaryFile {
 public:
  // Throws std::filesystem::filesystem_error when the file cannot be created.
  explicit TemporaryFile(std::string_view prefix = "kestro", std::string_view suffix = ".tmp",
                         const std::filesystem::path& folder = {});
  ~TemporaryFile();

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Empty once the file was kept or removed.
  const std::filesystem::path& path() const { return path_; }

  // Gives up ownership: the file stays on disk and its path is returned.
  std::filesystem::path keep();

  // Removes the file now (a file already gone is not an error). Throws
  // std::filesystem::filesystem_error when it exists and cannot be removed.
  void remove();

 private:
  std::filesystem::path path_;
};

}  // namespace kestro
