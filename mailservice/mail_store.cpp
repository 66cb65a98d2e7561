/*
 * Persists the mailbox service's data in one SQLite database in WAL mode: accounts with password
 * hashes, single-use login tickets, sessions, and per-recipient copies of threads, messages and
 * attachment metadata, with attachment bytes kept in files in an "attachments" folder beside it.
 * Every method borrows a pooled connection through Lease for its own scope, and methods that write
 * several rows do so inside one WriteTransaction. Tickets and session tokens are handed out in
 * plain form, but only their sha256 digests are stored and looked up. Attachment files are written
 * or adopted before the transaction that names them, and the constructor deletes any that no row
 * names.
 */
#include "mailservice/mail_store.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>

#include "mailservice/password_hash.h"
#include "mailservice/secret_token.h"
#include "mailservice/subject_index.h"
#include "ostrel/file_helpers.h"

namespace kestro::mailservice {

namespace {

// Run on every start, so every statement is IF NOT EXISTS. Rows cascade down from accounts through
// threads to messages and attachments only when foreign_keys is on, which acquire sets on each
// connection. subject_words declares no foreign key.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS accounts(
  id INTEGER PRIMARY KEY,
  user TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS login_tickets(
  ticket_hash BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(
  token_hash BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  created INTEGER NOT NULL,
  last_used INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS threads(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  subject BLOB NOT NULL,
  snippet BLOB NOT NULL,
  author BLOB NOT NULL,
  unread INTEGER NOT NULL,
  has_attachment INTEGER NOT NULL,
  trashed INTEGER NOT NULL DEFAULT 0,
  updated INTEGER NOT NULL,
  message_count INTEGER NOT NULL,
  last_message_id INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS threads_by_account ON threads(account_id, trashed, id);
CREATE TABLE IF NOT EXISTS subject_words(
  account_id INTEGER NOT NULL,
  word BLOB NOT NULL,
  thread_id INTEGER NOT NULL,
  PRIMARY KEY(account_id, word, thread_id)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS messages(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  thread_id INTEGER NOT NULL REFERENCES threads(id) ON DELETE CASCADE,
  sender_user BLOB NOT NULL,
  sender_address BLOB NOT NULL,
  recipients BLOB NOT NULL,
  cc BLOB NOT NULL,
  bcc BLOB NOT NULL,
  subject BLOB NOT NULL,
  body BLOB NOT NULL,
  sent INTEGER NOT NULL,
  trashed INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS messages_by_thread ON messages(thread_id, id);
CREATE TABLE IF NOT EXISTS attachments(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  filename BLOB NOT NULL,
  mimetype BLOB NOT NULL,
  size INTEGER NOT NULL,
  content_file TEXT);
CREATE INDEX IF NOT EXISTS attachments_by_message ON attachments(message_id, position);
CREATE TABLE IF NOT EXISTS attachment_content(
  attachment_id INTEGER PRIMARY KEY REFERENCES attachments(id) ON DELETE CASCADE,
  content BLOB NOT NULL);
)sql";

// Columns of a thread summary, in the order readSummary expects.
constexpr const char* SUMMARY_COLUMNS =
    "t.id, t.subject, t.snippet, t.author, t.unread, t.has_attachment, t.updated, t.message_count, "
    "t.last_message_id";

// Most bytes of the body kept as a snippet; snippetOf may keep fewer so the cut lands on a whole
// UTF-8 character.
constexpr std::size_t SNIPPET_BYTES = 200;
// Above this many index entries a word is not worth starting a search from.
constexpr std::int64_t WORD_COUNT_CAP = 5000;

// Seconds since the system clock's epoch; every stored time (expires, created, last_used, sent,
// updated) is in this unit.
std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Reads columns by position, so the indexes here must follow the order of SUMMARY_COLUMNS; the two
// flags count as true when nonzero.
ThreadSummary readSummary(const SqliteStatement& row) {
  ThreadSummary summary;
  summary.id = row.integer(0);
  summary.subject = row.bytes(1);
  summary.snippet = row.bytes(2);
  summary.author = row.bytes(3);
  summary.unread = row.integer(4) != 0;
  summary.hasAttachment = row.integer(5) != 0;
  summary.updated = row.integer(6);
  summary.messageCount = row.integer(7);
  summary.lastMessageId = row.integer(8);
  return summary;
}

// The start of the body, cut at a character boundary of UTF-8 text.
std::string snippetOf(const std::string& body) {
  if (body.size() <= SNIPPET_BYTES) return body;
  // Steps back past UTF-8 continuation bytes (10xxxxxx). Example: a three-byte character starting
  // at byte 199 puts a continuation byte at 200, so cut moves to 199 and the snippet keeps 199
  // bytes. Reading body[200] is in range because size is above 200 here.
  std::size_t cut = SNIPPET_BYTES;
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  return body.substr(0, cut);
}

// Bytes go through unsigned char so values above 127 are valid input to std::tolower.
std::string lowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Borrows a pooled connection for one scope and hands it back in the destructor, also when an
// exception leaves the scope. Statements and transactions declared after a Lease are destroyed
// before it, so they never outlive their connection.
class MailStore::Lease {
 public:
  explicit Lease(MailStore& store) : store_(store), connection_(store.acquire()) {}
  ~Lease() { store_.release(std::move(connection_)); }
  SqliteConnection& operator*() { return *connection_; }
  SqliteConnection* operator->() { return connection_.get(); }

 private:
  MailStore& store_;
  std::unique_ptr<SqliteConnection> connection_;
};

// unknownUserHash_ hashes a random token at the configured cost; authenticate checks against it
// when no account matches.
MailStore::MailStore(const std::filesystem::path& databaseFile, int passwordIterations)
    : file_(databaseFile), passwordIterations_(passwordIterations),
      unknownUserHash_(hashPassword(randomHexToken(), passwordIterations)),
      contentDir_(databaseFile.parent_path() / "attachments") {
  std::filesystem::create_directories(contentDir_);
  // SQLite gives its journal files the database's mode: made here first, all stay private.
  if (!std::filesystem::exists(file_)) {
    // O_EXCL with an EEXIST check lets another process create the file first without failing here;
    // mode 0600 is what SQLite copies to its journal files.
    UniqueFd created(::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!created && errno != EEXIST) throw StoreError("cannot create " + file_.string());
  }
  // The first lease opens the first connection, which then stays in the pool.
  Lease db(*this);
  // Larger pages keep a 5 MiB attachment in fewer overflow pages (new databases only).
  db->exec("PRAGMA page_size=16384");
  db->exec("PRAGMA journal_mode=WAL");
  db->exec(SCHEMA);
  // Databases made before content_file existed lack the column; CREATE TABLE IF NOT EXISTS does
  // not add it, so it is added here.
  bool haveContentFile = false;
  {
    auto columns = db->prepare("SELECT name FROM pragma_table_info('attachments')");
    while (columns.step()) haveContentFile |= columns.bytes(0) == "content_file";
  }
  if (!haveContentFile) db->exec("ALTER TABLE attachments ADD COLUMN content_file TEXT");
  // Created only after the column is sure to exist; removeOrphanContent looks files up by this
  // column.
  db->exec("CREATE INDEX IF NOT EXISTS attachments_by_file ON attachments(content_file)");
  // Runs before any delivery can start, so no file being written by this process is mistaken for
  // an orphan.
  removeOrphanContent(*db);
}

namespace {

// Names this store gives content files: 32 hex digits and ".part", with ".tmp" while written.
bool isContentFileName(const std::string& name, bool& written) {
  // Example: 32 lowercase hex digits then ".part" gives true with written true; the same digits
  // then ".part.tmp" gives true with written false; uppercase digits or any other tail give false.
  constexpr std::size_t HEX = 32;
  const std::string_view part = ".part", tmp = ".part.tmp";
  if (name.size() <= HEX) return false;
  const std::string_view tail = std::string_view(name).substr(HEX);
  if (tail != part && tail != tmp) return false;
  written = tail == part;
  return std::all_of(name.begin(), name.begin() + HEX, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// Content files are written before the transaction that names them; a crash in between
// leaves a file nothing names, which goes here. Files of other names are not the
// store's: they stay.
void MailStore::removeOrphanContent(SqliteConnection& db) {
  for (const auto& entry : std::filesystem::directory_iterator(contentDir_)) {
    std::string name = entry.path().filename().string();
    bool written = false;
    // Directories and files of foreign names are left alone.
    if (!entry.is_regular_file() || !isContentFileName(name, written)) continue;
    bool named = false;
    // Only finished ".part" files can be named by a row; ".part.tmp" files are never named, so
    // each one found is deleted.
    if (written) {
      auto find = db.prepare("SELECT 1 FROM attachments WHERE content_file = ?1 LIMIT 1");
      find.bindText(1, name);
      named = find.step();
    }
    if (!named) {
      std::error_code ignored;
      std::filesystem::remove(entry.path(), ignored);
    }
  }
}

// Writes under a temporary name and renames only after close succeeds, so a ".part" name never
// holds partial content. On a write failure the temporary file is removed and StoreError is
// thrown.
std::string MailStore::writeContentFile(std::string_view content) {
  std::string name = randomHexToken(16) + ".part";
  auto temp = contentDir_ / (name + ".tmp");
  try {
    UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out) throw std::system_error(errno, std::generic_category(), "open");
    writeFully(out.get(), content.data(), content.size());
    // close is checked because a write error can be reported only when the descriptor is closed.
    if (!out.close()) throw std::system_error(errno, std::generic_category(), "close");
  } catch (const std::system_error& error) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    throw StoreError("cannot write attachment content to " + temp.string() + ": " + error.what());
  }
  std::filesystem::rename(temp, contentDir_ / name);
  return name;
}

// Creates an empty private ".part.tmp" file for a caller to fill and later pass to deliver as
// preparedFile. If it is never adopted, the next start removes it as an orphan.
std::filesystem::path MailStore::newContentFile() {
  auto path = contentDir_ / (randomHexToken(16) + ".part.tmp");
  UniqueFd created(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!created) throw StoreError("cannot create a content file in " + contentDir_.string());
  return path;
}

// Gives a finished temporary file a fresh ".part" name by rename, so deliver can name it without
// copying its bytes.
std::string MailStore::adoptContentFile(const std::filesystem::path& prepared) {
  // Only files this store made may be adopted: never a path from elsewhere.
  if (prepared.parent_path() != contentDir_ || prepared.extension() != ".tmp")
    throw StoreError("not a content file of this store: " + prepared.string());
  std::string name = randomHexToken(16) + ".part";
  std::filesystem::rename(prepared, contentDir_ / name);
  return name;
}

// Reads the whole file into memory, sized by file_size before the read.
std::string MailStore::readContentFile(const std::string& name) {
  // Names come from the database only, never from a request.
  auto path = contentDir_ / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw StoreError("attachment content missing: " + path.string());
  std::string content(std::filesystem::file_size(path), '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (!in) throw StoreError("cannot read attachment content " + path.string());
  return content;
}

MailStore::~MailStore() = default;

// The mutex covers only the pool; opening and configuring a new connection happens outside it so
// other threads are not held up.
std::unique_ptr<SqliteConnection> MailStore::acquire() {
  {
    std::lock_guard lock(poolMutex_);
    if (!pool_.empty()) {
      auto connection = std::move(pool_.back());
      pool_.pop_back();
      return connection;
    }
  }
  auto connection = std::make_unique<SqliteConnection>(file_);
  // NORMAL keeps every committed transaction across a crash of the process (the WAL is
  // written before COMMIT returns); only a power loss can take the latest commits back.
  connection->exec(
      "PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; PRAGMA mmap_size=268435456; "
      "PRAGMA wal_autocheckpoint=4096;");
  return connection;
}

// The pool only grows: every released connection is kept, so its size reaches the most leases held
// at once.
void MailStore::release(std::unique_ptr<SqliteConnection> connection) {
  if (!connection) return;
  std::lock_guard lock(poolMutex_);
  pool_.push_back(std::move(connection));
}

// One transaction covers the lookup and the write. User names compare without ASCII case (COLLATE
// NOCASE), so "Ann" and "ann" are the same account.
void MailStore::upsertAccount(const std::string& user, const std::string& password, int iterations) {
  Lease db(*this);
  WriteTransaction transaction(*db);
  auto find = db->prepare("SELECT id, password_hash FROM accounts WHERE user = ?1");
  find.bindText(1, user);
  if (find.step()) {
    std::int64_t id = find.integer(0);
    std::string stored = find.bytes(1);
    // A new password logs the account out everywhere: its sessions and unused login tickets go
    // with the old hash.
    if (!verifyPassword(password, stored)) {
      db->prepare("UPDATE accounts SET password_hash = ?1 WHERE id = ?2")
          .bindText(1, hashPassword(password, iterations))
          .bind(2, id)
          .run();
      db->prepare("DELETE FROM sessions WHERE account_id = ?1").bind(1, id).run();
      db->prepare("DELETE FROM login_tickets WHERE account_id = ?1").bind(1, id).run();
    } else if (passwordHashIterations(stored) != iterations) {
      // Same password, another cost: every account then costs the same to check.
      db->prepare("UPDATE accounts SET password_hash = ?1 WHERE id = ?2")
          .bindText(1, hashPassword(password, iterations))
          .bind(2, id)
          .run();
    }
  } else {
    // Unknown user: a new account row with the password hashed at the requested cost.
    db->prepare("INSERT INTO accounts(user, password_hash) VALUES(?1, ?2)")
        .bindText(1, user)
        .bindText(2, hashPassword(password, iterations))
        .run();
  }
  transaction.commit();
}

// Matches without ASCII case and returns the user name as stored, not as given.
std::optional<Account> MailStore::findAccount(const std::string& user) {
  Lease db(*this);
  auto find = db->prepare("SELECT id, user FROM accounts WHERE user = ?1");
  find.bindText(1, user);
  if (!find.step()) return std::nullopt;
  return Account{find.integer(0), find.bytes(1)};
}

// Returns the account when the password matches its stored hash, else nullopt; a hash of another
// cost is rewritten at the store's cost after a success.
std::optional<Account> MailStore::authenticate(const std::string& user, const std::string& password) {
  std::string stored;
  Account account;
  {
    Lease db(*this);
    auto find = db->prepare("SELECT id, user, password_hash FROM accounts WHERE user = ?1");
    find.bindText(1, user);
    if (!find.step()) {
      // Spend what a known user costs, so timing does not tell which users exist.
      verifyPassword(password, unknownUserHash_);
      return std::nullopt;
    }
    account = Account{find.integer(0), find.bytes(1)};
    stored = find.bytes(2);
  }
  // The lease ends before this slow check, so the hash cost does not hold a pooled connection.
  if (!verifyPassword(password, stored)) return std::nullopt;
  if (passwordHashIterations(stored) != passwordIterations_) {
    Lease db(*this);
    // The password_hash = ?3 condition leaves a hash changed by another thread since the read
    // untouched.
    db->prepare("UPDATE accounts SET password_hash = ?1 WHERE id = ?2 AND password_hash = ?3")
        .bindText(1, hashPassword(password, passwordIterations_))
        .bind(2, account.id)
        .bindText(3, stored)
        .run();
  }
  return account;
}

// Stores only the ticket's digest with an expiry ttlSeconds ahead, and clears already expired
// tickets of all accounts on the way.
std::string MailStore::issueLoginTicket(std::int64_t accountId, std::int64_t ttlSeconds) {
  std::string ticket = randomHexToken();
  Lease db(*this);
  WriteTransaction transaction(*db);
  db->prepare("DELETE FROM login_tickets WHERE expires < ?1").bind(1, now()).run();
  db->prepare("INSERT INTO login_tickets(ticket_hash, account_id, expires) VALUES(?1, ?2, ?3)")
      .bindBlob(1, sha256(ticket))
      .bind(2, accountId)
      .bind(3, now() + ttlSeconds)
      .run();
  transaction.commit();
  return ticket;
}

// A ticket works once: its row is deleted whether or not it has expired, and an expired one still
// yields nullopt.
std::optional<Account> MailStore::redeemLoginTicket(const std::string& ticket) {
  Lease db(*this);
  WriteTransaction transaction(*db);
  auto find = db->prepare(
      "SELECT a.id, a.user, t.expires FROM login_tickets t JOIN accounts a ON a.id = t.account_id "
      "WHERE t.ticket_hash = ?1");
  find.bindBlob(1, sha256(ticket));
  if (!find.step()) return std::nullopt;
  Account account{find.integer(0), find.bytes(1)};
  // Inclusive: a ticket whose expires equals the current second is still accepted.
  bool fresh = find.integer(2) >= now();
  db->prepare("DELETE FROM login_tickets WHERE ticket_hash = ?1").bindBlob(1, sha256(ticket)).run();
  transaction.commit();
  if (!fresh) return std::nullopt;
  return account;
}

// Stores a new session's digest and returns the plain token, dropping idle sessions of all
// accounts first.
std::string MailStore::openSession(std::int64_t accountId, std::int64_t idleSeconds) {
  std::string token = randomHexToken();
  const std::int64_t current = now();
  Lease db(*this);
  WriteTransaction transaction(*db);
  db->prepare("DELETE FROM sessions WHERE last_used < ?1").bind(1, current - idleSeconds).run();
  db->prepare("INSERT INTO sessions(token_hash, account_id, created, last_used) VALUES(?1, ?2, ?3, ?3)")
      .bindBlob(1, sha256(token))
      .bind(2, accountId)
      .bind(3, current)
      .run();
  // Keeps only this account's MAX_SESSIONS_PER_ACCOUNT most recently used sessions; opening one
  // more removes the least recently used.
  db->prepare(
        "DELETE FROM sessions WHERE account_id = ?1 AND token_hash NOT IN (SELECT token_hash FROM sessions "
        "WHERE account_id = ?1 ORDER BY last_used DESC, created DESC LIMIT ?2)")
      .bind(1, accountId)
      .bind(2, MAX_SESSIONS_PER_ACCOUNT)
      .run();
  transaction.commit();
  return token;
}

// Returns the session's account, deleting the session instead when it has been idle longer than
// idleSeconds.
std::optional<Account> MailStore::sessionAccount(const std::string& token, std::int64_t idleSeconds) {
  const std::string digest = sha256(token);
  const std::int64_t current = now();
  Lease db(*this);
  std::int64_t lastUsed = 0;
  Account account;
  {
    auto find = db->prepare(
        "SELECT a.id, a.user, s.last_used FROM sessions s JOIN accounts a ON a.id = s.account_id "
        "WHERE s.token_hash = ?1");
    find.bindBlob(1, digest);
    if (!find.step()) return std::nullopt;
    account = Account{find.integer(0), find.bytes(1)};
    lastUsed = find.integer(2);
  }
  // Strict: with idleSeconds 3600, a session last used exactly 3600 seconds ago is still accepted,
  // and refreshed since that is at least 60 seconds.
  if (current - lastUsed > idleSeconds) {
    db->prepare("DELETE FROM sessions WHERE token_hash = ?1").bindBlob(1, digest).run();
    return std::nullopt;
  }
  // Refreshing at most once a minute keeps most page reads free of writes.
  if (current - lastUsed >= 60)
    db->prepare("UPDATE sessions SET last_used = ?1 WHERE token_hash = ?2").bind(1, current).bindBlob(2, digest).run();
  return account;
}

// An unknown token deletes nothing and is not an error.
void MailStore::closeSession(const std::string& token) {
  Lease db(*this);
  db->prepare("DELETE FROM sessions WHERE token_hash = ?1").bindBlob(1, sha256(token)).run();
}

// Gives each recipient account its own new thread holding one message, and returns the thread ids
// in the order of accountIds. All rows go into one transaction, so either every recipient gets the
// message or none does.
std::vector<std::int64_t> MailStore::deliver(const std::vector<std::int64_t>& accountIds,
                                             const NewMessage& message) {
  std::vector<std::int64_t> threadIds;
  const std::int64_t sent = now();
  const std::string snippet = snippetOf(message.body);
  const auto words = subjectWords(message.subject);
  // One content file per attachment, shared by every recipient's copy.
  std::vector<std::string> contentFiles;
  // Deletes the content files on any exit before commit, such as a failed write or a thrown SQLite
  // error, so they do not wait for the next start's orphan sweep.
  struct RemoveUncommitted {
    std::vector<std::string>& names;
    const std::filesystem::path& dir;
    bool committed = false;
    ~RemoveUncommitted() {
      if (committed) return;
      std::error_code ignored;
      for (const auto& name : names) std::filesystem::remove(dir / name, ignored);
    }
  } cleanup{contentFiles, contentDir_};
  // With no recipients no file is written and nothing is inserted.
  if (!accountIds.empty())
    for (const auto& attachment : message.attachments)
      contentFiles.push_back(attachment.preparedFile.empty() ? writeContentFile(attachment.content)
                                                            : adoptContentFile(attachment.preparedFile));
  // Declared after cleanup, so on an exception the transaction and lease end before the files are
  // removed.
  Lease db(*this);
  WriteTransaction transaction(*db);
  for (std::int64_t accountId : accountIds) {
    std::string author = message.senderUser;
    {
      auto owner = db->prepare("SELECT user FROM accounts WHERE id = ?1");
      owner.bind(1, accountId);
      // Compared without ASCII case, as account names are; the sender's own copy shows "me" as
      // author.
      if (owner.step() && lowerAscii(owner.bytes(0)) == lowerAscii(message.senderUser)) author = "me";
    }
    db->prepare(
          "INSERT INTO threads(account_id, subject, snippet, author, unread, has_attachment, updated, "
          "message_count, last_message_id) VALUES(?1, ?2, ?3, ?4, 1, ?5, ?6, 1, 0)")
        .bind(1, accountId)
        .bindBlob(2, message.subject)
        .bindBlob(3, snippet)
        .bindBlob(4, author)
        .bind(5, message.attachments.empty() ? 0 : 1)
        .bind(6, sent)
        .run();
    // The thread is inserted with last_message_id 0 because the message needs the thread id first;
    // the update below fills it in.
    std::int64_t threadId = db->lastInsertId();
    // A blind copy is the sender's business only.
    bool ownCopy = author == "me";
    db->prepare(
          "INSERT INTO messages(thread_id, sender_user, sender_address, recipients, cc, bcc, subject, body, sent) "
          "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)")
        .bind(1, threadId)
        .bindBlob(2, message.senderUser)
        .bindBlob(3, message.senderAddress)
        .bindBlob(4, message.to)
        .bindBlob(5, message.cc)
        .bindBlob(6, ownCopy ? message.bcc : std::string())
        .bindBlob(7, message.subject)
        .bindBlob(8, message.body)
        .bind(9, sent)
        .run();
    std::int64_t messageId = db->lastInsertId();
    db->prepare("UPDATE threads SET last_message_id = ?1 WHERE id = ?2").bind(1, messageId).bind(2, threadId).run();
    // OR IGNORE skips a word already indexed for this thread.
    for (const auto& word : words)
      db->prepare("INSERT OR IGNORE INTO subject_words(account_id, word, thread_id) VALUES(?1, ?2, ?3)")
          .bind(1, accountId)
          .bindBlob(2, word)
          .bind(3, threadId)
          .run();
    // Each recipient's rows name the same content file at the same position.
    for (std::size_t position = 0; position < message.attachments.size(); ++position) {
      const auto& attachment = message.attachments[position];
      db->prepare(
            "INSERT INTO attachments(message_id, position, filename, mimetype, size, content_file) "
            "VALUES(?1, ?2, ?3, ?4, ?5, ?6)")
          .bind(1, messageId)
          .bind(2, static_cast<std::int64_t>(position))
          .bindBlob(3, attachment.filename)
          .bindBlob(4, attachment.mimetype)
          .bind(5, static_cast<std::int64_t>(attachment.content.size()))
          .bindText(6, contentFiles[position])
          .run();
    }
    threadIds.push_back(threadId);
  }
  transaction.commit();
  // Only after a successful commit do the files stay.
  cleanup.committed = true;
  return threadIds;
}

// Returns the total number of matching threads and up to count of them from offset start, newest
// id first.
ThreadPage MailStore::listThreads(std::int64_t accountId, const ThreadQuery& query, std::int64_t start,
                                  std::int64_t count) {
  ThreadPage page;
  if (query.kind == ThreadQuery::Kind::Nothing) return page;
  Lease db(*this);

  // For a subject search, start from the rarest word the needle requires, else from a word
  // prefix, else read the account's threads.
  std::optional<std::string> word;
  std::optional<std::pair<std::string, std::optional<std::string>>> prefixRange;
  if (query.kind == ThreadQuery::Kind::SubjectContains) {
    // Counts stop at WORD_COUNT_CAP + 1. Example: required words with 5001 (capped) and 12 entries
    // pick the second; the first candidate is taken even when capped, and a later one replaces it
    // only with a strictly smaller count.
    std::int64_t best = WORD_COUNT_CAP + 1;
    for (const auto& candidate : requiredWords(query.text)) {
      auto counter = db->prepare(
          "SELECT count(*) FROM (SELECT 1 FROM subject_words WHERE account_id = ?1 AND word = ?2 LIMIT ?3)");
      counter.bind(1, accountId).bindBlob(2, candidate).bind(3, WORD_COUNT_CAP + 1);
      counter.step();
      std::int64_t n = counter.integer(0);
      if (n < best || !word) {
        best = n;
        word = candidate;
      }
    }
    if (!word) {
      // With no whole required word, a prefix range is tried; a missing upper bound leaves the
      // range open-ended.
      if (auto prefix = requiredWordPrefix(query.text)) prefixRange.emplace(*prefix, prefixUpperBound(*prefix));
    }
  }

  // FROM/WHERE part shared by the count and the page; ?1 account, ?2 needle, ?3/?4 index keys.
  // CROSS JOIN keeps SQLite from walking all the account's threads when the index narrows them.
  std::string from;
  if (word) {
    from = "FROM (SELECT thread_id FROM subject_words WHERE account_id = ?1 AND word = ?3) w "
           "CROSS JOIN threads t ON t.id = w.thread_id WHERE t.account_id = ?1";
  } else if (prefixRange) {
    // DISTINCT because several words of one thread may fall in the same prefix range.
    from = std::string("FROM (SELECT DISTINCT thread_id FROM subject_words WHERE account_id = ?1 AND word >= ?3") +
           (prefixRange->second ? " AND word < ?4" : "") +
           ") w CROSS JOIN threads t ON t.id = w.thread_id WHERE t.account_id = ?1";
  } else {
    from = "FROM threads t WHERE t.account_id = ?1";
  }
  switch (query.kind) {
    case ThreadQuery::Kind::Live: from += " AND t.trashed = 0"; break;
    case ThreadQuery::Kind::Trash: from += " AND t.trashed = 1"; break;
    case ThreadQuery::Kind::Anywhere: break;
    case ThreadQuery::Kind::TextContains:
      from += " AND t.trashed = 0 AND (instr(t.subject, ?2) > 0 OR EXISTS (SELECT 1 FROM messages m "
              "WHERE m.thread_id = t.id AND instr(m.body, ?2) > 0))";
      break;
    // The index only narrows candidates; instr on the subject decides the match.
    case ThreadQuery::Kind::SubjectContains: from += " AND t.trashed = 0 AND instr(t.subject, ?2) > 0"; break;
    case ThreadQuery::Kind::Nothing: break;
  }

  // Binds only the parameters the built text contains, so the count and the page see the same
  // values.
  auto bindAll = [&](SqliteStatement& statement) {
    statement.bind(1, accountId);
    if (query.kind == ThreadQuery::Kind::SubjectContains || query.kind == ThreadQuery::Kind::TextContains)
      statement.bindBlob(2, query.text);
    if (word) statement.bindBlob(3, *word);
    if (prefixRange) {
      statement.bindBlob(3, prefixRange->first);
      if (prefixRange->second) statement.bindBlob(4, *prefixRange->second);
    }
  };

  {
    auto counter = db->prepare("SELECT count(*) " + from);
    bindAll(counter);
    counter.step();
    page.total = counter.integer(0);
  }
  // Example: total 45, start 40, count 20 reads 5 threads; start 45 returns the total with no
  // threads.
  if (start >= page.total || count <= 0) return page;
  auto rows = db->prepare(std::string("SELECT ") + SUMMARY_COLUMNS + " " + from +
                          " ORDER BY t.id DESC LIMIT ?5 OFFSET ?6");
  bindAll(rows);
  rows.bind(5, count).bind(6, start);
  while (rows.step()) page.threads.push_back(readSummary(rows));
  return page;
}

// Returns nullopt when the thread is not the account's, otherwise its summary, all its messages in
// id order including trashed ones, and each message's attachments by position.
std::optional<Conversation> MailStore::conversation(std::int64_t accountId, std::int64_t threadId, bool markRead) {
  Lease db(*this);
  Conversation result;
  {
    auto find = db->prepare(std::string("SELECT ") + SUMMARY_COLUMNS +
                            " FROM threads t WHERE t.id = ?1 AND t.account_id = ?2");
    find.bind(1, threadId).bind(2, accountId);
    if (!find.step()) return std::nullopt;
    result.thread = readSummary(find);
  }
  {
    auto messages = db->prepare(
        "SELECT id, sender_user, sender_address, recipients, cc, bcc, subject, body, sent, trashed "
        "FROM messages WHERE thread_id = ?1 ORDER BY id");
    messages.bind(1, threadId);
    while (messages.step()) {
      StoredMessage message;
      message.id = messages.integer(0);
      message.senderUser = messages.bytes(1);
      message.senderAddress = messages.bytes(2);
      message.to = messages.bytes(3);
      message.cc = messages.bytes(4);
      message.bcc = messages.bytes(5);
      message.subject = messages.bytes(6);
      message.body = messages.bytes(7);
      message.sent = messages.integer(8);
      message.trashed = messages.integer(9) != 0;
      result.messages.push_back(std::move(message));
    }
  }
  // One attachment query per message.
  for (auto& message : result.messages) {
    auto attachments = db->prepare(
        "SELECT id, filename, mimetype, size FROM attachments WHERE message_id = ?1 ORDER BY position");
    attachments.bind(1, message.id);
    while (attachments.step())
      message.attachments.push_back(
          StoredAttachment{attachments.integer(0), attachments.bytes(1), attachments.bytes(2), attachments.integer(3)});
  }
  // The summary returned still shows the thread as unread; the write happens only when it was
  // unread.
  if (markRead && result.thread.unread)
    db->prepare("UPDATE threads SET unread = 0 WHERE id = ?1").bind(1, threadId).run();
  return result;
}

// The joins through messages and threads return nothing unless the attachment belongs to that
// thread of that account.
std::optional<AttachmentContent> MailStore::attachment(std::int64_t accountId, std::int64_t threadId,
                                                       std::int64_t attachmentId) {
  Lease db(*this);
  AttachmentContent found;
  std::string contentFile;
  {
    auto find = db->prepare(
        "SELECT a.filename, a.mimetype, a.content_file, c.content FROM attachments a "
        "LEFT JOIN attachment_content c ON c.attachment_id = a.id "
        "JOIN messages m ON m.id = a.message_id JOIN threads t ON t.id = m.thread_id "
        "WHERE a.id = ?1 AND m.thread_id = ?2 AND t.account_id = ?3");
    find.bind(1, attachmentId).bind(2, threadId).bind(3, accountId);
    if (!find.step()) return std::nullopt;
    found.filename = find.bytes(0);
    found.mimetype = find.bytes(1);
    // A row with a content file is read from disk; one without takes its bytes from
    // attachment_content.
    if (find.isNull(2)) found.content = find.bytes(3); else contentFile = find.bytes(2);
  }
  if (!contentFile.empty()) found.content = readContentFile(contentFile);
  return found;
}

// Returns false when the account has no such thread; otherwise the thread and every message in it
// are marked trashed.
bool MailStore::trashThread(std::int64_t accountId, std::int64_t threadId) {
  Lease db(*this);
  WriteTransaction transaction(*db);
  db->prepare("UPDATE threads SET trashed = 1 WHERE id = ?1 AND account_id = ?2").bind(1, threadId).bind(2, accountId).run();
  // SQLite counts matched rows, so an already trashed thread still counts and the result is true.
  if (db->changes() == 0) return false;
  db->prepare("UPDATE messages SET trashed = 1 WHERE thread_id = ?1").bind(1, threadId).run();
  transaction.commit();
  return true;
}

// Marks one message trashed when the account owns its thread; there is no step here that takes a
// thread out of the trash.
bool MailStore::trashMessage(std::int64_t accountId, std::int64_t messageId) {
  Lease db(*this);
  WriteTransaction transaction(*db);
  std::int64_t threadId = 0;
  {
    auto find = db->prepare(
        "SELECT m.thread_id FROM messages m JOIN threads t ON t.id = m.thread_id "
        "WHERE m.id = ?1 AND t.account_id = ?2");
    find.bind(1, messageId).bind(2, accountId);
    if (!find.step()) return false;
    threadId = find.integer(0);
  }
  db->prepare("UPDATE messages SET trashed = 1 WHERE id = ?1").bind(1, messageId).run();
  // A conversation whose every message is in the trash is in the trash.
  db->prepare(
        "UPDATE threads SET trashed = 1 WHERE id = ?1 AND NOT EXISTS "
        "(SELECT 1 FROM messages WHERE thread_id = ?1 AND trashed = 0)")
      .bind(1, threadId)
      .run();
  transaction.commit();
  return true;
}

}  // namespace kestro::mailservice
