#pragma once
// MailStore: the service's SQLite mailbox — accounts, login tickets, sessions, threads,
// messages and attachments. Any thread may call any operation; each call takes a pooled
// connection, and every change runs in one transaction (WAL journal), so a crash keeps
// either the whole change or none of it. Texts from mail are stored as bytes, unchanged.
// Attachment bytes live in files of the folder "attachments" beside the database, written
// (and renamed into place) before the transaction that names them commits; the names are
// random, never taken from a request.
// Session tokens and login tickets are kept only as SHA-256 digests.
// Errors of the database throw StoreError.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailservice/sqlite_handle.h"

namespace kestro::mailservice {

struct Account {
  std::int64_t id = 0;
  std::string user;  // as created; look-ups ignore ASCII case
};

struct NewAttachment {
  std::string filename;
  std::string mimetype;
  std::string_view content;  // points into the caller's bytes, which outlive the delivery
  // A file made by MailStore::newContentFile that already holds exactly `content`: it is
  // moved into place instead of writing `content` again. Empty for none.
  std::filesystem::path preparedFile;
};

struct NewMessage {
  std::string senderUser;     // the sending account's user name
  std::string senderAddress;  // user@domain
  std::string to, cc, bcc, subject, body;
  std::vector<NewAttachment> attachments;
};

struct ThreadSummary {
  std::int64_t id = 0;
  std::string subject;
  std::string snippet;
  std::string author;  // display text of the authors column
  bool unread = false;
  bool hasAttachment = false;
  std::int64_t updated = 0;  // seconds since 1970
  std::int64_t messageCount = 0;
  std::int64_t lastMessageId = 0;
};

struct ThreadPage {
  std::int64_t total = 0;  // threads matching the query
  std::vector<ThreadSummary> threads;  // newest first, at most the page's count
};

// Which threads a thread list shows.
struct ThreadQuery {
  enum class Kind { Live, Trash, Anywhere, Nothing, SubjectContains, TextContains };
  Kind kind = Kind::Live;
  std::string text;  // for SubjectContains and TextContains: bytes that must occur
};

struct StoredAttachment {
  std::int64_t id = 0;
  std::string filename;
  std::string mimetype;
  std::int64_t size = 0;
};

struct StoredMessage {
  std::int64_t id = 0;
  std::string senderUser, senderAddress, to, cc, bcc, subject, body;
  std::int64_t sent = 0;
  bool trashed = false;
  std::vector<StoredAttachment> attachments;
};

struct Conversation {
  ThreadSummary thread;
  std::vector<StoredMessage> messages;  // in the order they arrived
};

struct AttachmentContent {
  std::string filename;
  std::string mimetype;
  std::string content;
};

class MailStore {
 public:
  // Opens (creating when missing, readable by its owner only) the database file and its
  // schema. `passwordIterations` is the PBKDF2 cost of stored passwords: authenticate()
  // spends it on unknown users too, and brings older hashes to it.
  explicit MailStore(const std::filesystem::path& databaseFile, int passwordIterations = 100000);
  ~MailStore();

  // Creates the account or sets its password (hashed with `iterations` rounds); a changed
  // password ends its sessions.
  void upsertAccount(const std::string& user, const std::string& password, int iterations);
  // The account when user and password match, else nothing. An unknown user costs the same
  // hashing as a wrong password. A matching password stored with another cost is hashed again.
  std::optional<Account> authenticate(const std::string& user, const std::string& password);
  std::optional<Account> findAccount(const std::string& user);

  // One-time login ticket for the continuation request, valid for `ttlSeconds`.
  std::string issueLoginTicket(std::int64_t accountId, std::int64_t ttlSeconds);
  // Consumes the ticket: the account it was issued for, or nothing when unknown or expired.
  std::optional<Account> redeemLoginTicket(const std::string& ticket);

  // A new session; returns its token (the only place the clear token exists). Sessions idle
  // for more than `idleSeconds` are removed, and of one account's sessions only the
  // MAX_SESSIONS_PER_ACCOUNT most recently used stay.
  std::string openSession(std::int64_t accountId, std::int64_t idleSeconds);
  static constexpr std::int64_t MAX_SESSIONS_PER_ACCOUNT = 1000;
  // The session's account when the token is known and was used within `idleSeconds`;
  // refreshes the session's last use. An idle session is removed.
  std::optional<Account> sessionAccount(const std::string& token, std::int64_t idleSeconds);
  // Ends the session (signing out); an unknown token changes nothing.
  void closeSession(const std::string& token);

  // Stores the message as a new unread thread in each account's mailbox, all in one
  // transaction. Returns the thread ids in the order of `accountIds`.
  std::vector<std::int64_t> deliver(const std::vector<std::int64_t>& accountIds, const NewMessage& message);

  ThreadPage listThreads(std::int64_t accountId, const ThreadQuery& query, std::int64_t start,
                         std::int64_t count);
  // The thread with all its messages (trashed ones too); nothing when the account has no such
  // thread. `markRead` clears the thread's unread mark.
  std::optional<Conversation> conversation(std::int64_t accountId, std::int64_t threadId, bool markRead);
  // The attachment when it belongs to a message of that thread of that account.
  std::optional<AttachmentContent> attachment(std::int64_t accountId, std::int64_t threadId,
                                              std::int64_t attachmentId);
  // A new, empty file in the attachment folder for content written ahead of a delivery
  // (NewAttachment::preparedFile); the caller removes it if it does not deliver it.
  // Throws StoreError.
  std::filesystem::path newContentFile();

  // Moves a thread / a message to the trash; false when the account has no such thread/message.
  bool trashThread(std::int64_t accountId, std::int64_t threadId);
  bool trashMessage(std::int64_t accountId, std::int64_t messageId);

 private:
  class Lease;
  std::unique_ptr<SqliteConnection> acquire();
  void release(std::unique_ptr<SqliteConnection> connection);

  void removeOrphanContent(SqliteConnection& db);
  std::string writeContentFile(std::string_view content);
  std::string adoptContentFile(const std::filesystem::path& prepared);
  std::string readContentFile(const std::string& name);

  std::filesystem::path file_;
  int passwordIterations_;
  std::string unknownUserHash_;  // verified against for unknown users: same cost, never matches
  std::filesystem::path contentDir_;  // attachment bytes, one file each, named by the database
  std::mutex poolMutex_;
  std::vector<std::unique_ptr<SqliteConnection>> pool_;
};

}  // namespace kestro::mailservice
