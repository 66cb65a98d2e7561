#pragma once
// UploadJournal: what data uploads have sent so far, kept in a small SQLite file in the
// program folder (RESUME_JOURNAL_FILE_NAME beside kestro.ini, foundation/app_folders.h), so that an upload that broke
// off can be resumed by a later run, in this process or another. One row per upload
// target (account, folder id, remote name) from the upload's start until its entry is
// stored, holding the local file it came from, the data node id, the part size, the
// envelope stamp that makes a re-encode reproduce the parts byte for byte, and the
// index, size and SHA-256 of every part the service acknowledged.
//
// Schema (user_version 1):
//   uploads(id, account, folder_id, remote_name, local_path, local_size,
//           local_mtime_ns, data_id, part_size, zip_entry_name, zip_dos_time, started)
//     UNIQUE(account, folder_id, remote_name)
//   parts(upload_id -> uploads.id, part_index, size, sha256 (32 bytes))
//     PRIMARY KEY(upload_id, part_index)
//
// Every value reaches SQL through bound parameters. Failures throw UploadJournalError;
// callers treat a journal that fails as absent (an upload never fails for it). Other
// processes may use the same file at the same time (SQLite's locking, with a busy
// timeout). One thread at a time per object.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ostrel/envelope.h"

namespace kestro {

class UploadJournalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where an upload's entry will go.
struct UploadTarget {
  std::string account;  // user@domain
  std::string folderId;
  std::string remoteName;
};

// The local file as it was when its upload started.
struct LocalFileStamp {
  std::string path;  // absolute
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;  // modification time, nanoseconds since the epoch

  bool operator==(const LocalFileStamp&) const = default;
};

// The local file's stamp now; nothing when it cannot be read.
std::optional<LocalFileStamp> stampOfLocalFile(const std::filesystem::path& path);

// One acknowledged part.
struct JournalPart {
  std::uint64_t index = 0;  // 1-based
  std::uint64_t size = 0;   // bytes of the part
  std::string sha256;       // 32 raw bytes
};

struct JournalUpload {
  std::int64_t rowId = 0;  // set by begin() and find()
  UploadTarget target;
  LocalFileStamp local;
  std::string dataId;
  std::uint64_t partSize = 0;
  EnvelopeStamp stamp;
  std::map<std::uint64_t, JournalPart> parts;  // by index
};

class UploadJournal {
 public:
  // Opens the file, creating it and its tables when missing.
  explicit UploadJournal(const std::filesystem::path& file);
  ~UploadJournal();
  UploadJournal(const UploadJournal&) = delete;
  UploadJournal& operator=(const UploadJournal&) = delete;

  const std::filesystem::path& file() const { return file_; }

  // The row of `target` with its parts, or nothing.
  std::optional<JournalUpload> find(const UploadTarget& target);
  // Every row of `account` (all accounts when empty), oldest first, with their parts.
  std::vector<JournalUpload> uploads(const std::string& account = {});
  // Starts a row for `upload` (its parts are not written), replacing any row of the
  // same target; gives its row id.
  std::int64_t begin(const JournalUpload& upload);
  // Records an acknowledged part of row `rowId` (replacing an earlier record of its index).
  void partStored(std::int64_t rowId, const JournalPart& part);
  // Drops row `rowId` and its parts.
  void forget(std::int64_t rowId);

 private:
  struct Db;
  std::filesystem::path file_;
  std::unique_ptr<Db> db_;
};

// SHA-256 of `bytes`, 32 raw bytes.
std::string sha256Of(std::string_view bytes);

}  // namespace kestro
