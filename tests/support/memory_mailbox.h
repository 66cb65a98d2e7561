#pragma once
// MemoryMailbox: an in-process Mailbox for unit tests, behaving as the mail service
// does for Kestro:
// - every sent message becomes a thread of its own, with its attachments stored byte
//   for byte (files are read at send time, as the web client does);
// - getMessagesByQuery("subject:" + text) gives every thread not in the trash whose
//   subject contains `text`, newest thread first; other queries throw GmailError;
// - trashThread moves a thread to the trash: searches no longer find it;
// - each thread carries a date text (setDateText) and a snippet (the body's start).
//
// Several MemoryMailbox objects may share one store (openAs), e.g. one kept by the
// test and one handed to a NodeManager through its mailbox factory. Every store
// operation takes the store's lock, so a test thread may inspect a store while a
// worker thread uses it; each Mailbox object itself is for one thread at a time.
//
// Fault injection (all faults throw GmailError("injected fault ...")):
// - failCalls(op, first, count): calls number first .. first+count-1 of `op` fail
//   (calls are counted per operation from 1, over the whole store, failed ones included);
// - failMatching(op, text, count): the next `count` calls of `op` whose detail contains
//   `text` fail. The detail is the query of a search, the subject of a sent message, the
//   subject of a trashed thread, the thread id of a conversation fetch and the
//   attachment's file name of an attachment fetch;
// - loseSendReplies(first, count): those sends store their message, then throw, as a
//   send whose reply was lost;
// - callCount(op): how many calls of `op` were made, failed ones included.
//
// Pauses before retries (pauseBeforeRetry) are recorded in the store, not slept:
// retryPauses() gives them in order. A hook (onCall) may run at the start of every
// call, with the call's detail, e.g. to change a local file while an upload runs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webmail/mailbox.h"

namespace kestro::testing {

enum class MailboxOperation { Login, Search, Trash, Send, Conversation, Attachment };

// What the store holds, for tests to look at or to plant.
struct StoredAttachment {
  std::string filename;
  std::string mimetype = "application/octet-stream";
  std::string bytes;
};

struct StoredMessage {
  std::string subject;
  std::string body;
  std::string to;
  std::vector<StoredAttachment> attachments;
};

struct StoredThread {
  std::string id;
  std::string subject;   // as the thread list shows it
  std::string dateText;  // the date column text; may be empty or wrapped in <b>..</b>
  std::vector<StoredMessage> messages;
  bool trashed = false;
};

class MemoryMailbox : public Mailbox {
 public:
  // A new, empty store with one account; this object is logged in as that account's
  // user once login() is called. The default account matches the local test service.
  explicit MemoryMailbox(std::string name = "alice", std::string password = "alice-password",
                         std::string domain = "localhost");
  ~MemoryMailbox() override;

  // Another account object on the same store. Its login() fails with GmailLoginFailure
  // unless name and password are the store's.
  std::unique_ptr<MemoryMailbox> openAs(std::string name, std::string password) const;

  // Mailbox
  const std::string& name() const override { return name_; }
  const std::string& mailDomain() const override { return domain_; }
  void login() override;
  GmailSearchResult getMessagesByQuery(const std::string& query, bool allPages = false) override;
  bool trashThread(const GmailThread& thread) override;
  bool trashMessage(const GmailMessage& message) override;
  GmailMessageStub sendMessage(const GmailComposedMessage& message) override;
  std::vector<GmailMessage> fetchConversation(const std::string& threadId) override;
  std::optional<std::string> fetchAttachment(const GmailAttachment& attachment) override;
  void pauseBeforeRetry(std::chrono::milliseconds duration) override;

  // Every pause asked for through any account object of the store, in order.
  std::vector<std::chrono::milliseconds> retryPauses() const;
  // Runs `hook` (outside the store's lock, before faults are counted) at the start of
  // every call through any account object of the store, with the operation and the
  // call's detail as for failMatching; an empty hook removes it.
  void onCall(std::function<void(MailboxOperation, const std::string&)> hook);

  // Plants a thread as if it had been sent, newest so far; gives its id. `dateText`
  // nullopt means the current date text (setDateText).
  std::string addThread(const std::string& subject, std::vector<StoredMessage> messages,
                        std::optional<std::string> dateText = std::nullopt);
  // Plants a one-message thread whose message has the same subject.
  std::string addThread(const std::string& subject);

  // Threads not in the trash, newest first.
  std::vector<StoredThread> threads() const;
  // Their subjects, newest first.
  std::vector<std::string> subjects() const;
  // Every thread ever stored, trash included, oldest first.
  std::vector<StoredThread> allThreads() const;

  // The date text given to threads stored from now on (default "Dec 16").
  void setDateText(std::string dateText);
  // When on, the thread list shows every "=" of a subject as "\u003d" and every "]" as
  // "\x5d", as the real service escapes them (message subjects stay plain).
  void setEscapeThreadListSubjects(bool on);

  void failCalls(MailboxOperation op, std::size_t firstCall, std::size_t count = 1);
  void failMatching(MailboxOperation op, std::string text, std::size_t count = 1);
  void loseSendReplies(std::size_t firstSend, std::size_t count = 1);
  std::size_t callCount(MailboxOperation op) const;
  void clearFaults();

 private:
  struct Store;
  MemoryMailbox(std::shared_ptr<Store> store, std::string name, std::string password);
  void runCallHook(MailboxOperation op, const std::string& detail);

  std::shared_ptr<Store> store_;
  std::string name_;
  std::string password_;
  std::string domain_;
};

}  // namespace kestro::testing
