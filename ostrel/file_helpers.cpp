/*
 * Wraps POSIX calls into the file helpers, and retries reads, writes and openForReading's open
 * when they fail with EINTR. UniqueFd owns one descriptor and closes it at most once. PendingFile
 * creates a hidden temporary file in the target's folder and keeps it registered with the
 * interrupt cleanup while it may exist. commit() renames that file over the target, so callers
 * write through fd() and then call commit(). Without commit() the destructor removes the file.
 */
#include "ostrel/file_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include "ostrel/interrupt_cleanup.h"

namespace kestro {

bool is_valid_pathname(std::string_view name) {
  if (name.empty()) return false;
  std::size_t first = 0;
  while (first < name.size() && std::isspace(static_cast<unsigned char>(name[first]))) ++first;
  // Leading blanks are skipped only to test that something else remains. So " \t" fails, while "
  // a" goes on to the forbidden-character check.
  if (first == name.size()) return false;
  return name.find_first_of("\\/:*?\"<>|") == std::string_view::npos;
}

bool is_file_exists(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_file_can_overwrite(const std::filesystem::path& path) { return ::access(path.c_str(), W_OK) == 0; }

std::uint64_t get_file_size(const std::filesystem::path& path) {
  struct stat st;
  // access runs first, so a file the user cannot read reports 0; folders and other non-regular
  // files also report 0.
  if (::access(path.c_str(), R_OK) != 0 || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

UniqueFd::~UniqueFd() { close(); }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

// fd_ is cleared even when close fails, so neither a second close() nor the destructor closes that
// number again.
bool UniqueFd::close() {
  if (fd_ < 0) return true;
  const int result = ::close(fd_);
  fd_ = -1;
  return result == 0;
}

UniqueFd openForReading(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return UniqueFd();
  struct stat st;
  // A folder opens for reading on Linux, but it is not a readable file.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return UniqueFd();
  }
  return UniqueFd(fd);
}

// Returns less than length only at end of file. EINTR is retried, and any other read error throws.
std::size_t readFully(int fd, void* buffer, std::size_t length) {
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::read(fd, out + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "read");
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void writeFully(int fd, const void* data, std::size_t length) {
  const auto* in = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = ::write(fd, in, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write");
    }
    in += n;
    length -= static_cast<std::size_t>(n);
  }
}

std::optional<std::string> load_whole_file(const std::filesystem::path& path) {
  UniqueFd fd = openForReading(path);
  if (!fd) return std::nullopt;
  std::string content;
  std::array<char, 64 * 1024> buffer;
  try {
    while (std::size_t n = readFully(fd.get(), buffer.data(), buffer.size())) content.append(buffer.data(), n);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return content;
}

bool write_to_fd(int fd, std::string_view bytes) {
  writeFully(fd, bytes.data(), bytes.size());
  return true;
}

bool merge_files_to_fd(int fd, const std::vector<std::filesystem::path>& paths) {
  std::vector<char> buffer(1 << 20);
  for (const auto& path : paths) {
    UniqueFd source = openForReading(path);
    if (!source) return false;
    for (;;) {
      std::size_t n;
      try {
        n = readFully(source.get(), buffer.data(), buffer.size());
      } catch (const std::system_error&) {
        return false;
      }
      if (n == 0) break;
      write_to_fd(fd, std::string_view(buffer.data(), n));
    }
  }
  return true;
}

PendingFile::PendingFile(const std::filesystem::path& target, Access access) : target_(target) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const mode_t mode = access == Access::OwnerOnly ? 0600 : 0666;  // the umask applies to the ordinary mode
  // A short name of its own, not the target's name with more around it: a target whose
  // name is near the file system's limit must still get one.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    // ".kestro-" plus 16 hex digits plus ".part" is 29 characters, so the name and its terminator
    // fit in the 32-byte buffer.
    std::snprintf(name, sizeof name, ".kestro-%016llx.part", static_cast<unsigned long long>(random()));
    std::filesystem::path candidate = target.parent_path() / name;
    // O_EXCL makes an existing name fail with EEXIST instead of opening that file. The loop then
    // tries a new random name, up to 100 times.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      fd_ = UniqueFd(fd);
      temporary_ = std::move(candidate);
      // Registration gives -1 when every slot is taken; the file is then removed only by this
      // object's destructor.
      cleanupSlot_ = registerInterruptCleanup(temporary_);
      return;
    }
    // Any error other than EEXIST stops the loop at once, and the throw below reports open's
    // errno.
    if (errno != EEXIST) break;
  }
  throw std::system_error(errno, std::generic_category(), "cannot create a file beside " + target.string());
}

PendingFile::~PendingFile() {
  unregisterInterruptCleanup(cleanupSlot_);
  if (committed_) return;
  fd_.close();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool PendingFile::commit() {
  if (committed_ || !fd_) return false;
  // Closing before the rename lets a late write error reported by close stop the commit and leave
  // the target untouched. On any failure the temporary file stays registered, and the destructor
  // removes it.
  if (!fd_.close()) return false;
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return false;
  committed_ = true;
  unregisterInterruptCleanup(cleanupSlot_);
  cleanupSlot_ = -1;
  return true;
}

}  // namespace kestro
