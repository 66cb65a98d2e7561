#pragma once
// The mailbox object model: what the rest of Kestro holds and calls to reach a
// mailbox. `Mailbox` is the one seam for mailbox I/O: GmailAccount implements it
// over HTTPS (webmail/gmail_account.h); tests implement it in memory.
//
// Threads, messages and attachments are snapshots of the pages that produced
// them. They keep a plain pointer to the Mailbox that found them: the mailbox
// must outlive them. Nothing here is thread-safe; one thread uses an account and
// everything it produced at a time.
//
// Failures: every operation of a Mailbox throws one of the three exceptions below
// (all derive from MailboxFailure); nothing is reported by a return code except
// trashThread / trashMessage (the service's own success flag) and an attachment
// fetch that brought no bytes (an empty optional).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "webmail/data_pack_value.h"

namespace kestro {

class MailboxFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  std::string message() const { return what(); }
};

// The service did not accept the login.
class GmailLoginFailure : public MailboxFailure {
 public:
  GmailLoginFailure() : MailboxFailure("Login failed. (Wrong username/password?)") {}
};

// A page could not be parsed or a request failed (transport, HTTP status, missing item).
class GmailError : public MailboxFailure {
 public:
  using MailboxFailure::MailboxFailure;
};

// The service refused a message; the text is the service's refusal.
class GmailSendError : public MailboxFailure {
 public:
  using MailboxFailure::MailboxFailure;
};

class Mailbox;
class GmailMessage;
class GmailThread;

class GmailAttachment {
 public:
  GmailAttachment(Mailbox* account, std::string threadId, std::string messageId, std::string id,
                  std::string filename, std::string mimetype, std::int64_t filesize);

  std::string id;
  std::string filename;
  std::string mimetype;
  std::int64_t filesize = 0;
  std::string threadId;   // the thread whose conversation listed it (needed to download)
  std::string messageId;  // the message it belongs to

  // The attachment's bytes, fetched on first request and kept. Empty when the
  // fetch brought nothing (HTTP error status or empty body); the next call then
  // fetches again. Throws GmailError on a transport failure.
  const std::optional<std::string>& content();

 private:
  Mailbox* account_;
  std::optional<std::string> content_;
};

class GmailMessage {
 public:
  std::string id;
  DataPackValue number;
  std::string author;
  std::string sender;
  std::string to;
  std::string cc;
  std::string bcc;
  std::string sent_date;
  std::string subject;
  std::vector<GmailAttachment> attachments;
  bool isDraft = false;
  std::string threadId;  // the thread that fetched it
};

class GmailThread {
 public:
  // `info` is the whole thread record; id, subject, snippet and sent_date are read from it.
  // Throws GmailError when the record lacks those fields or they are not texts.
  GmailThread(Mailbox* account, DataPackRecord info);

  std::string id;
  std::string subject;    // HTML text as the thread list shows it
  std::string snippet;    // HTML text
  std::string sent_date;  // as delivered; may be wrapped in <b>...</b>

  const DataPackRecord& info() const { return info_; }
  const DataPackValue* field(std::size_t position) const;  // nullptr past the record's end
  const DataPackValue* unread() const;
  const DataPackValue* star() const;
  const DataPackValue* date() const;
  const DataPackValue* authors() const;
  const DataPackValue* flags() const;
  const DataPackValue* categories() const;
  const DataPackValue* attach() const;
  const DataPackValue* matching_msgid() const;
  const DataPackValue* extra_snippet() const;

  // The message count: N when the authors text ends with "(N)", else 1.
  // Known from the thread list, without fetching the conversation.
  std::size_t length() const;

  // The messages, fetched by a conversation request when none are held yet
  // (a fetch that yields none leaves the list empty, so the next call asks again).
  std::vector<GmailMessage>& messages();
  // The message at `index`, or nullptr past the end of the fetched list.
  GmailMessage* message(std::size_t index);

 private:
  Mailbox* account_;
  DataPackRecord info_;
  std::vector<GmailMessage> messages_;
};

// The threads a search found: in page order, and within a page in item order
// (the service lists newest first).
class GmailSearchResult {
 public:
  GmailSearchResult() = default;
  GmailSearchResult(Mailbox* account, std::pair<std::string, std::string> search,
                    std::vector<GmailThread> threads)
      : account(account), search(std::move(search)), threads_(std::move(threads)) {}

  Mailbox* account = nullptr;
  std::pair<std::string, std::string> search;  // (search kind, search parameter)

  std::size_t size() const { return threads_.size(); }
  bool empty() const { return threads_.empty(); }
  GmailThread& operator[](std::size_t index) { return threads_.at(index); }  // throws out_of_range
  auto begin() { return threads_.begin(); }
  auto end() { return threads_.end(); }
  std::vector<GmailThread>& threads() { return threads_; }

 private:
  std::vector<GmailThread> threads_;
};

struct GmailAttachmentPart {
  std::string filename;
  std::string contentType;
  std::string payload;
};

struct GmailComposedMessage {
  std::string to;
  std::string subject;
  std::string body;
  std::optional<std::string> cc;
  std::optional<std::string> bcc;
  std::vector<std::filesystem::path> filenames;  // attached from disk, read at send time
  std::vector<GmailAttachmentPart> files;        // attached from memory
};

struct GmailMessageStub {
  std::string id;  // the new thread's id as the service reported it
  Mailbox* account = nullptr;
};

class Mailbox {
 public:
  virtual ~Mailbox() = default;

  // The user name, without domain, exactly as given at construction.
  virtual const std::string& name() const = 0;
  // The mail domain; the account's own address is name() + "@" + mailDomain().
  virtual const std::string& mailDomain() const = 0;
  std::string ownAddress() const { return name() + "@" + mailDomain(); }

  // Throws GmailLoginFailure when refused, GmailError on transport failure.
  virtual void login() = 0;
  virtual GmailSearchResult getMessagesByQuery(const std::string& query, bool allPages = false) = 0;
  virtual bool trashThread(const GmailThread& thread) = 0;
  virtual bool trashMessage(const GmailMessage& message) = 0;
  // Throws GmailSendError when the service refuses the message.
  virtual GmailMessageStub sendMessage(const GmailComposedMessage& message) = 0;

  // The fetches behind GmailThread::messages and GmailAttachment::content.
  virtual std::vector<GmailMessage> fetchConversation(const std::string& threadId) = 0;
  virtual std::optional<std::string> fetchAttachment(const GmailAttachment& attachment) = 0;

  // Waits before a failed operation is tried again (the storage layer's retries): a
  // service that restarts or drops a request needs a moment. The default sleeps on the
  // calling thread; an in-process mailbox, which has nothing to wait for, need not.
  virtual void pauseBeforeRetry(std::chrono::milliseconds duration);

  // A second session of this login with a connection of its own, for lookups another
  // thread makes while this session is busy (the next part's conversation while an
  // attachment downloads). The two may be used from two threads at once: they share no
  // connection, and whatever else they share is guarded. It sends nothing until used. Nothing (the default) when the mailbox offers none: callers then make
  // those requests in turn on this session.
  virtual std::unique_ptr<Mailbox> openCompanion() { return nullptr; }
};

}  // namespace kestro
