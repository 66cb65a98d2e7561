#pragma once
// UploadTargetLock: keeps runs that share one resume journal (one kestro.ini folder)
// from uploading to the same target at the same time. Without it, a second run of the
// same put takes the first run's journal row for a broken-off upload: it trashes the
// part the first run has on its way, sends parts the first run sends too, and both runs
// store an entry under the one name.
//
// The lock is an exclusive lock on one byte of the file "<journal>.lock" beside the
// journal, the byte chosen by a hash of the target (account, folder id, remote name);
// two targets that meet on one byte only wait for each other. It is an open file
// description lock: held by this object, released when the object goes and by the
// kernel when the process dies, SIGKILL included, so a killed run never blocks the next.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "storage/upload_journal.h"

namespace kestro {

class UploadTargetLock {
 public:
  // Waits until no other holder of `target`'s byte remains. Throws std::system_error
  // when the lock file cannot be opened or locked.
  UploadTargetLock(const std::filesystem::path& journal, const UploadTarget& target);
  ~UploadTargetLock();
  UploadTargetLock(const UploadTargetLock&) = delete;
  UploadTargetLock& operator=(const UploadTargetLock&) = delete;

 private:
  int fd_ = -1;
};

// How many file entries the runs sharing `journal` have stored so far: a counter kept in
// the lock file. A folder listed when the count was N has missed no entry those runs
// stored while the count is still N, so an upload under the lock need not list it again
// (a second listing of a large folder costs a page request per hundred entries). Nothing
// when the lock file cannot be used; callers then list again.
std::optional<std::uint64_t> storedEntryCount(const std::filesystem::path& journal);
// Adds one to that count once an entry is stored; the new count, nothing on failure.
std::optional<std::uint64_t> countStoredEntry(const std::filesystem::path& journal);

}  // namespace kestro
