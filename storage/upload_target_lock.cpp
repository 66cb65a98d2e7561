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

}  // namespace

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
