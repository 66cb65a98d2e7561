/*
 * Keeps the upload resume journal in SQLite: a constructor that opens or creates the schema, and
 * queries that read and write uploads rows and their parts rows. Statement wraps one prepared
 * statement and turns every SQLite failure into UploadJournalError; Transaction makes begin() drop
 * the old row and insert the new one as a single step. Upload rows and their parts are linked by
 * uploads.id, and deleting an upload row removes its parts through the cascading foreign key that
 * the constructor switches on. sha256Of and stampOfLocalFile supply the digests and local file
 * stamps that callers store in these rows.
 */
#include "storage/upload_journal.h"

#include <nettle/sha2.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <iostream>

namespace kestro {

namespace {

// Held in the file's user_version; 0 (a new file) makes the constructor create the tables.
constexpr int SCHEMA_VERSION = 1;
// Another run may hold the file while it records a part: wait rather than fail.
constexpr int BUSY_TIMEOUT_MS = 5000;

constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS uploads(
  id INTEGER PRIMARY KEY,
  account TEXT NOT NULL,
  folder_id TEXT NOT NULL,
  remote_name TEXT NOT NULL,
  local_path TEXT NOT NULL,
  local_size INTEGER NOT NULL,
  local_mtime_ns INTEGER NOT NULL,
  data_id TEXT NOT NULL,
  part_size INTEGER NOT NULL,
  zip_entry_name TEXT NOT NULL,
  zip_dos_time INTEGER NOT NULL,
  started TEXT NOT NULL,
  UNIQUE(account, folder_id, remote_name));
CREATE TABLE IF NOT EXISTS parts(
  upload_id INTEGER NOT NULL REFERENCES uploads(id) ON DELETE CASCADE,
  part_index INTEGER NOT NULL,
  size INTEGER NOT NULL,
  sha256 BLOB NOT NULL,
  PRIMARY KEY(upload_id, part_index));
)sql";

// UTC time as ISO 8601 text ending in Z, 20 characters, well inside the 32-byte buffer.
std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    // The SQL text is read up to its terminating NUL (length -1).
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail("prepare");
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail("bind");
    return *this;
  }
  Statement& bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed text need not outlive the call.
    if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
      fail("bind");
    return *this;
  }
  Statement& bindBlob(int index, std::string_view bytes) {
    if (sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT) != SQLITE_OK)
      fail("bind");
    return *this;
  }
  // True while a row is ready, false once the statement is finished; any other result throws.
  bool step() {
    const int result = sqlite3_step(stmt_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    fail("step");
  }
  void run() {
    while (step()) {
    }
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string bytes(int column) const {
    // SQLite gives a null pointer for an empty blob, which becomes an empty string here.
    const void* data = sqlite3_column_blob(stmt_, column);
    const int length = sqlite3_column_bytes(stmt_, column);
    return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(length)) : std::string();
  }

 private:
  [[noreturn]] void fail(const char* what) const {
    throw UploadJournalError(std::string("upload journal: ") + what + ": " + sqlite3_errmsg(db_));
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

struct UploadJournal::Db {
  sqlite3* handle = nullptr;
  // Runs also when the constructor throws after a failed open, closing a handle SQLite may have
  // allocated.
  ~Db() { sqlite3_close(handle); }

  void exec(const char* sql) const {
    char* message = nullptr;
    // SQLite allocates the error message; it is freed once copied into the exception text.
    if (sqlite3_exec(handle, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string text = message ? message : sqlite3_errmsg(handle);
      sqlite3_free(message);
      throw UploadJournalError("upload journal: " + text);
    }
  }
};

namespace {

// A transaction that rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {
    // IMMEDIATE: the write lock is taken at once, so a waiting run waits here (busy timeout).
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
      throw UploadJournalError(std::string("upload journal: begin: ") + sqlite3_errmsg(db_));
  }
  ~Transaction() {
    // Any scope exit before commit(), including an exception thrown by a statement, undoes the
    // transaction.
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
      throw UploadJournalError(std::string("upload journal: commit: ") + sqlite3_errmsg(db_));
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

}  // namespace

UploadJournal::UploadJournal(const std::filesystem::path& file) : file_(file), db_(std::make_unique<Db>()) {
  // FULLMUTEX opens the connection in serialized mode.
  if (sqlite3_open_v2(file.c_str(), &db_->handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    throw UploadJournalError("upload journal: cannot open " + file.string() + ": " +
                             (db_->handle ? sqlite3_errmsg(db_->handle) : "out of memory"));
  }
  sqlite3_busy_timeout(db_->handle, BUSY_TIMEOUT_MS);
  db_->exec("PRAGMA foreign_keys = ON");
  // Write-ahead log: a reader (the doctor) never waits for a writer, not even for one
  // stopped half-way through a commit (a suspended upload). A journal still in use by a
  // run that keeps the old mode stays as it is until that run ends.
  if (sqlite3_exec(db_->handle, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // A failure to switch modes is only reported; the journal keeps working in its current mode.
    std::cerr << "upload journal " << file.string() << ": " << sqlite3_errmsg(db_->handle) << '\n';
  }
  // A part acknowledged just before a power cut may be missing from the journal; the
  // resume then sends it again (after trashing the copy it finds), which is safe.
  db_->exec("PRAGMA synchronous = NORMAL");
  std::int64_t stored = 0;
  {
    Statement version(db_->handle, "PRAGMA user_version");
    version.step();
    stored = version.integer(0);
  }
  // A higher version means a schema this code does not know, so it refuses to touch it.
  if (stored > SCHEMA_VERSION) {
    throw UploadJournalError("upload journal " + file.string() + " was written by a newer Kestro (version " +
                             std::to_string(stored) + ")");
  }
  if (stored == SCHEMA_VERSION) return;  // opening an existing journal writes nothing
  // IMMEDIATE takes the write lock first, so two runs creating the schema at once run one after
  // the other, and IF NOT EXISTS makes the second a no-op.
  db_->exec("BEGIN IMMEDIATE");
  try {
    db_->exec(SCHEMA);
    db_->exec(("PRAGMA user_version = " + std::to_string(SCHEMA_VERSION)).c_str());
    db_->exec("COMMIT");
  } catch (...) {
    // Undoes partly created tables so a later open starts again from version 0.
    sqlite3_exec(db_->handle, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

UploadJournal::~UploadJournal() = default;

namespace {

constexpr const char* SELECT_UPLOAD =
    "SELECT id, account, folder_id, remote_name, local_path, local_size, local_mtime_ns, data_id, part_size, "
    "zip_entry_name, zip_dos_time FROM uploads ";

// Column numbers follow the order of SELECT_UPLOAD's columns.
JournalUpload uploadFromRow(const Statement& row) {
  JournalUpload upload;
  upload.rowId = row.integer(0);
  upload.target = {row.bytes(1), row.bytes(2), row.bytes(3)};
  upload.local = {row.bytes(4), static_cast<std::uint64_t>(row.integer(5)), row.integer(6)};
  upload.dataId = row.bytes(7);
  upload.partSize = static_cast<std::uint64_t>(row.integer(8));
  upload.stamp = {row.bytes(9), static_cast<std::uint32_t>(row.integer(10))};
  return upload;
}

void readParts(sqlite3* db, JournalUpload& upload) {
  Statement parts(db, "SELECT part_index, size, sha256 FROM parts WHERE upload_id = ?");
  parts.bind(1, upload.rowId);
  while (parts.step()) {
    JournalPart part{static_cast<std::uint64_t>(parts.integer(0)), static_cast<std::uint64_t>(parts.integer(1)),
                     parts.bytes(2)};
    // Keyed by part index, so parts read in any order land in index order.
    upload.parts[part.index] = std::move(part);
  }
}

}  // namespace

std::optional<JournalUpload> UploadJournal::find(const UploadTarget& target) {
  Statement row(db_->handle,
                (std::string(SELECT_UPLOAD) + "WHERE account = ? AND folder_id = ? AND remote_name = ?").c_str());
  row.bind(1, target.account).bind(2, target.folderId).bind(3, target.remoteName);
  if (!row.step()) return std::nullopt;
  JournalUpload upload = uploadFromRow(row);
  readParts(db_->handle, upload);
  return upload;
}

std::vector<JournalUpload> UploadJournal::uploads(const std::string& account) {
  // An empty account makes the first condition true for every row; a non-empty one matches only
  // its rows. Ordering by id gives the oldest uploads first.
  Statement rows(db_->handle, (std::string(SELECT_UPLOAD) + "WHERE ? = '' OR account = ? ORDER BY id").c_str());
  rows.bind(1, account).bind(2, account);
  std::vector<JournalUpload> found;
  while (rows.step()) found.push_back(uploadFromRow(rows));
  for (JournalUpload& upload : found) readParts(db_->handle, upload);
  return found;
}

std::int64_t UploadJournal::begin(const JournalUpload& upload) {
  Transaction transaction(db_->handle);
  // Deleting any earlier row of the target first keeps the UNIQUE constraint from rejecting the
  // insert, and the cascade also removes that row's parts.
  Statement drop(db_->handle, "DELETE FROM uploads WHERE account = ? AND folder_id = ? AND remote_name = ?");
  drop.bind(1, upload.target.account).bind(2, upload.target.folderId).bind(3, upload.target.remoteName).run();
  Statement insert(db_->handle,
                   "INSERT INTO uploads(account, folder_id, remote_name, local_path, local_size, local_mtime_ns, "
                   "data_id, part_size, zip_entry_name, zip_dos_time, started) VALUES(?,?,?,?,?,?,?,?,?,?,?)");
  insert.bind(1, upload.target.account)
      .bind(2, upload.target.folderId)
      .bind(3, upload.target.remoteName)
      .bind(4, upload.local.path)
      .bind(5, static_cast<std::int64_t>(upload.local.size))
      .bind(6, upload.local.mtimeNs)
      .bind(7, upload.dataId)
      .bind(8, static_cast<std::int64_t>(upload.partSize))
      .bind(9, upload.stamp.entryName)
      .bind(10, static_cast<std::int64_t>(upload.stamp.dosDateTime))
      .bind(11, utcNow())
      .run();
  // Read before commit, inside the transaction, so it is the id of this insert.
  const std::int64_t rowId = sqlite3_last_insert_rowid(db_->handle);
  transaction.commit();
  return rowId;
}

void UploadJournal::partStored(std::int64_t rowId, const JournalPart& part) {
  // Fails with UploadJournalError when rowId names no upload row, because foreign keys are
  // enforced.
  Statement insert(db_->handle, "INSERT OR REPLACE INTO parts(upload_id, part_index, size, sha256) VALUES(?,?,?,?)");
  insert.bind(1, rowId)
      .bind(2, static_cast<std::int64_t>(part.index))
      .bind(3, static_cast<std::int64_t>(part.size))
      .bindBlob(4, part.sha256)
      .run();
}

void UploadJournal::forget(std::int64_t rowId) {
  // The cascading foreign key removes the row's parts too.
  Statement drop(db_->handle, "DELETE FROM uploads WHERE id = ?");
  drop.bind(1, rowId).run();
}

std::optional<LocalFileStamp> stampOfLocalFile(const std::filesystem::path& path) {
  struct stat st;
  // A missing path, an unreadable one or anything other than a regular file gives nothing.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  LocalFileStamp stamp;
  // The absolute, lexically normal form lets a relative and an absolute spelling of the same path
  // give equal stamps.
  stamp.path = std::filesystem::absolute(path).lexically_normal().string();
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  // For example 10 seconds and 5 nanoseconds give 10000000005.
  stamp.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return stamp;
}

std::string sha256Of(std::string_view bytes) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  std::string digest(SHA256_DIGEST_SIZE, '\0');
  sha256_digest(&context, SHA256_DIGEST_SIZE, reinterpret_cast<std::uint8_t*>(digest.data()));
  return digest;
}

}  // namespace kestro
