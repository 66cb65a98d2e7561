#pragma once
// ImapMailbox: a Mailbox kept in one folder of an IMAP account ("Kestro" unless the
// address names another; made when missing), over TLS.
//
// The mapping:
// - sendMessage APPENDs a complete MIME message (webmail/imap_message.h) to the folder;
//   the stub's id is the new UID where the server reports it.
// - Searches and lookups see what other sessions stored up to the moment they run (the
//   folder's view is brought up to date with NOOP first).
// - getMessagesByQuery takes "subject:TEXT": UID SEARCH SUBJECT, which servers match
//   without regard to case, then keeps only the messages whose subject holds TEXT
//   exactly (stored names differ by case alone). Every message is a thread of its own
//   whose id is its UID; newest (highest UID) first; dates are the internal date written
//   as the web service writes its dates; the snippet is the first 200 bytes of the body.
// - fetchConversation reads the envelope and body structure of one UID; each named part
//   is an attachment whose id is its section ("2"). fetchAttachment fetches that one
//   section and undoes its transfer encoding while it streams in.
// - trashThread / trashMessage: UID MOVE to the account's \Trash folder when there is
//   one and the server can move; else copy there (when there is one), flag \Deleted and
//   expunge. True when the server said OK.
// openCompanion gives a second mailbox of the same login and folder with a connection of
// its own, opened and logged in on first use; it learns the attachments' encodings for
// this one, so an attachment listed by either is fetched by either without a second look
// at its message.
// One connection per mailbox. A connection that drops is opened and logged in again
// on the next call; a search, fetch or trash that lost its connection midway is tried
// once more on a new one, a send is not (the storage layer's retries decide).
//
// Failures are the Mailbox ones: GmailLoginFailure when the server refuses the login,
// GmailError for everything else. The password is used for LOGIN only, never logged.
// One thread uses a mailbox at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "webmail/imap_url.h"
#include "webmail/mailbox.h"

namespace kestro {

class ImapConnection;

class ImapMailbox : public Mailbox {
 public:
  // `user` is the login name; when it holds "@", the part before is name() and the
  // part after is mailDomain(), else `mailDomain` is. Throws std::invalid_argument when
  // `user` or `password` is empty. Sends nothing.
  ImapMailbox(std::string user, std::string password, ImapLocation location, std::string mailDomain);
  ~ImapMailbox() override;
  ImapMailbox(const ImapMailbox&) = delete;
  ImapMailbox& operator=(const ImapMailbox&) = delete;

  const std::string& name() const override { return name_; }
  const std::string& mailDomain() const override { return domain_; }
  const ImapLocation& location() const { return location_; }

  void login() override;
  GmailSearchResult getMessagesByQuery(const std::string& query, bool allPages = false) override;
  bool trashThread(const GmailThread& thread) override;
  bool trashMessage(const GmailMessage& message) override;
  GmailMessageStub sendMessage(const GmailComposedMessage& message) override;
  std::vector<GmailMessage> fetchConversation(const std::string& threadId) override;
  std::optional<std::string> fetchAttachment(const GmailAttachment& attachment) override;
  void pauseBeforeRetry(std::chrono::milliseconds duration) override;
  std::unique_ptr<Mailbox> openCompanion() override;

  // Replaces the sleep before a retried operation; an empty function restores it.
  void setRetryPause(std::function<void(std::chrono::milliseconds)> pause) { retryPause_ = std::move(pause); }
  // Connections opened so far (each one logged in), for tests and diagnostics.
  std::size_t connectionsOpened() const { return connectionsOpened_; }
  // The \Trash folder found at login, if any.
  const std::optional<std::string>& trashFolder() const { return trashFolder_; }

 private:
  ImapConnection& connected();
  void openSession();
  void dropConnection();
  template <typename Operation>
  auto retryingOnce(Operation&& operation);
  bool trashUid(const std::string& uid);

  std::string user_;
  std::string password_;
  std::string name_;
  std::string domain_;
  ImapLocation location_;
  std::unique_ptr<ImapConnection> connection_;
  bool loggedIn_ = false;
  std::optional<std::uint64_t> uidValidity_;
  std::optional<std::string> trashFolder_;
  std::chrono::steady_clock::time_point lastUsed_{};
  std::size_t connectionsOpened_ = 0;
  // Transfer encoding of each attachment seen, by "UID/section"; shared with companions,
  // which run on other threads.
  struct PartEncodings {
    std::mutex lock;
    std::map<std::string, std::string> byPart;
  };
  std::shared_ptr<PartEncodings> partEncodings_ = std::make_shared<PartEncodings>();
  std::function<void(std::chrono::milliseconds)> retryPause_;
};

}  // namespace kestro
