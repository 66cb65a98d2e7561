#include "storage/upload_target_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace kestro {

namespace {

// Lock bytes lie in [0, 2^31): far more than the targets one machine uploads to at once.
constexpr std::uint64_t LOCK_BYTES = std::uint64_t{1} << 31;

off_t lockByteOf(const UploadTarget& target) {
  std::string key = target.account;
  key += '\0';
  key += target.folderId;
  key += '\0';
  key += target.remoteName;
  const std::string digest = sha256Of(key);
  std::uint64_t value = 0;
  std::memcpy(&value, digest.data(), sizeof value);
  return static_cast<off_t>(value % LOCK_BYTES);
}

// The byte that guards the entry counter, beyond every target's byte. The counter itself
// is the file's first eight bytes (advisory locks and the file's content are unrelated).
constexpr off_t COUNTER_BYTE = static_cast<off_t>(LOCK_BYTES);

// The lock file opened with the counter's byte locked (shared to read, exclusive to add),
// both released when it closes.
class CounterAccess {
 public:
  CounterAccess(const std::filesystem::path& journal, short lockType) {
    const std::filesystem::path file = journal.string() + ".lock";
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    struct flock byte{};
    byte.l_type = lockType;
    byte.l_whence = SEEK_SET;
    byte.l_start = COUNTER_BYTE;
    byte.l_len = 1;
    while (::fcntl(fd_, F_OFD_SETLKW, &byte) != 0) {
      if (errno == EINTR) continue;
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  ~CounterAccess() {
    if (fd_ >= 0) ::close(fd_);
  }
  CounterAccess(const CounterAccess&) = delete;
  CounterAccess& operator=(const CounterAccess&) = delete;

  std::optional<std::uint64_t> read() const {
    if (fd_ < 0) return std::nullopt;
    std::uint64_t count = 0;
    const ssize_t got = ::pread(fd_, &count, sizeof count, 0);
    if (got == 0) return 0;  // a new lock file: nothing stored yet
    if (got != static_cast<ssize_t>(sizeof count)) return std::nullopt;
    return count;
  }

  bool write(std::uint64_t count) const {
    return fd_ >= 0 && ::pwrite(fd_, &count, sizeof count, 0) == static_cast<ssize_t>(sizeof count);
  }

 private:
  int fd_ = -1;
};

}  // namespace

std::optional<std::uint64_t> storedEntryCount(const std::filesystem::path& journal) {
  return CounterAccess(journal, F_RDLCK).read();
}

std::optional<std::uint64_t> countStoredEntry(const std::filesystem::path& journal) {
  const CounterAccess counter(journal, F_WRLCK);
  const std::optional<std::uint64_t> count = counter.read();
  if (!count || !counter.write(*count + 1)) return std::nullopt;
  return *count + 1;
}

UploadTargetLock::UploadTargetLock(const std::filesystem::path& journal, const UploadTarget& target) {
  const std::filesystem::path file = journal.string() + ".lock";
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
  struct flock byte{};
  byte.l_type = F_WRLCK;
  byte.l_whence = SEEK_SET;
  byte.l_start = lockByteOf(target);
  byte.l_len = 1;
  while (::fcntl(fd_, F_OFD_SETLKW, &byte) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd_);
    throw std::system_error(error, std::generic_category(), "cannot lock " + file.string());
  }
}

UploadTargetLock::~UploadTargetLock() { ::close(fd_); }

}  // namespace kestro
