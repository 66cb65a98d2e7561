#pragma once
// Local file helpers shared by the storage layer, the window and the recover tool,
// plus the two RAII pieces the envelope and the configuration store write through.
// Callers branch on the exact answers at the edges (0 for an unreadable file, the
// nine characters a name may not hold), so those are part of the contract.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro {

// False for an empty name, a name of white space only, or one holding any of \ / : * ? " < > |.
bool is_valid_pathname(std::string_view name);
// Whether anything, file or folder, exists at the path.
bool is_file_exists(const std::filesystem::path& path);
// Whether the current user may write to the path (false when it does not exist).
bool is_file_can_overwrite(const std::filesystem::path& path);
// Size in bytes of a readable regular file; 0 for a missing or unreadable one.
std::uint64_t get_file_size(const std::filesystem::path& path);
// The whole content, read in binary; nothing when it cannot be opened or read.
std::optional<std::string> load_whole_file(const std::filesystem::path& path);
// Writes every byte at the descriptor's position and returns true;
// throws std::system_error on a write error.
bool write_to_fd(int fd, std::string_view bytes);
// Appends each file in order through write_to_fd, in bounded chunks. False at the
// first file that cannot be read (the ones before it stay appended). The descriptor
// stays open and belongs to the caller. Throws std::system_error on a write error.
bool merge_files_to_fd(int fd, const std::vector<std::filesystem::path>& paths);

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  // Closes now; false when close reports an error (a late write error on some file systems).
  bool close();

 private:
  int fd_ = -1;
};

// Opens a file for reading; an empty UniqueFd when it cannot be opened.
UniqueFd openForReading(const std::filesystem::path& path);
// Reads up to `length` bytes, retrying short reads; returns the count (0 at the end).
// Throws std::system_error on a read error.
std::size_t readFully(int fd, void* buffer, std::size_t length);
// Writes all bytes; throws std::system_error on a write error.
void writeFully(int fd, const void* data, std::size_t length);

// The new content of `target`, written to a temporary file beside it (a short hidden
// name of its own, ".kestro-" + 16 hex digits + ".part") and renamed over it by
// commit(), so the target is either untouched or whole. Without commit() the
// temporary file is removed on destruction, and also when the program is interrupted
// (ostrel/interrupt_cleanup.h). Throws std::system_error when the
// temporary file cannot be created. Not thread-safe.
class PendingFile {
 public:
  enum class Access { Ordinary, OwnerOnly };
  explicit PendingFile(const std::filesystem::path& target, Access access = Access::Ordinary);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  int fd() const { return fd_.get(); }
  const std::filesystem::path& temporaryPath() const { return temporary_; }
  // Closes and renames over the target (no fsync: atomic for readers, not crash-durable); false (and the target untouched)
  // when any of that fails.
  bool commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  UniqueFd fd_;
  int cleanupSlot_ = -1;
  bool committed_ = false;
};

}  // namespace kestro
