/*
 * Implements the in-memory mailbox: the account objects made by openAs share one Store through
 * shared_ptr. Every Mailbox call follows the same order: run the optional call hook without the
 * lock, take the store's lock, count the call and apply injected faults in Store::enter, then read
 * or change the thread list. Threads sit in a vector in insertion order, oldest first; searches
 * and threads() walk it backwards to give newest first. Trashing only sets a flag, so allThreads
 * still sees every thread. Message and attachment ids are derived from positions, and
 * fetchAttachment finds the bytes by rebuilding the same ids.
 */
#include "tests/support/memory_mailbox.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>

namespace kestro::testing {

namespace {

// A run of call numbers from first to first+count-1; e.g. first 3, count 2 covers calls 3 and 4
// only, and a count of 0 covers nothing. covers compares call - first with count, which cannot
// overflow once call >= first.
struct CallRange {
  std::size_t first = 0;
  std::size_t count = 0;
  bool covers(std::size_t call) const { return call >= first && call - first < count; }
};

// A failMatching rule; remaining drops by one for each call it fails, and the rule stops matching
// at 0.
struct MatchRule {
  MailboxOperation op;
  std::string text;
  std::size_t remaining = 0;
};

// Size of the per-operation counter array; slot() indexes it by the enum's value, so it must equal
// the number of MailboxOperation values.
constexpr std::size_t kOperationCount = 6;

std::size_t slot(MailboxOperation op) { return static_cast<std::size_t>(op); }

const char* operationName(MailboxOperation op) {
  switch (op) {
    case MailboxOperation::Login: return "login";
    case MailboxOperation::Search: return "search";
    case MailboxOperation::Trash: return "trash";
    case MailboxOperation::Send: return "send";
    case MailboxOperation::Conversation: return "conversation";
    case MailboxOperation::Attachment: return "attachment";
  }
  return "?";
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // Searching again from at + to.size() skips the text just inserted, so a replacement that
  // contains `from` cannot make the loop run forever.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw GmailError("cannot read attachment " + path.string());
  // Reads the whole file as raw bytes; bad() catches a read error partway through, after the open
  // check has passed.
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) throw GmailError("cannot read attachment " + path.string());
  return bytes;
}

}  // namespace

// State shared by every account object of one mailbox; each field is read or written only under
// `lock`, which is mutable so const accessors can take it.
struct MemoryMailbox::Store {
  mutable std::mutex lock;
  std::string accountName;
  std::string accountPassword;
  std::string domain;
  std::vector<StoredThread> threads;  // oldest first
  std::size_t nextId = 1;
  // Date text given to threads stored from now on; changing it leaves existing threads as they
  // are.
  std::string dateText = "Dec 16";
  bool escapeSubjects = false;

  // Per-operation call counters indexed by slot(op); numbers start at 1 and include calls that
  // fail.
  std::size_t calls[kOperationCount] = {};
  std::vector<std::pair<MailboxOperation, CallRange>> failRanges;
  std::vector<MatchRule> matchRules;
  std::vector<CallRange> lostReplies;
  std::vector<std::chrono::milliseconds> retryPauses;
  std::function<void(MailboxOperation, const std::string&)> callHook;

  // Counts the call and throws when a fault is due. Returns the call's number.
  std::size_t enter(MailboxOperation op, const std::string& detail) {
    // The count is raised before any fault check, so a failed call still uses up its number: with
    // failCalls(Search, 2) the second search fails and the next one is number 3.
    const std::size_t call = ++calls[slot(op)];
    for (const auto& [rangeOp, range] : failRanges) {
      if (rangeOp == op && range.covers(call)) {
        throw GmailError(std::string("injected fault: ") + operationName(op) + " call " + std::to_string(call));
      }
    }
    // Range faults are checked first, so a rule is consumed only when no range fault fired, and at
    // most one rule, the first with calls left, is consumed per call.
    for (MatchRule& rule : matchRules) {
      if (rule.op == op && rule.remaining > 0 && detail.find(rule.text) != std::string::npos) {
        --rule.remaining;
        throw GmailError(std::string("injected fault: ") + operationName(op) + " of " + detail);
      }
    }
    return call;
  }

  // Ids run t1, t2, ... across the whole store and are never reused, trashed threads included.
  std::string newId() { return "t" + std::to_string(nextId++); }

  // Linear search that also finds trashed threads; callers check the flag themselves.
  StoredThread* find(const std::string& threadId) {
    for (StoredThread& thread : threads) {
      if (thread.id == threadId) return &thread;
    }
    return nullptr;
  }

  std::string listedSubject(const std::string& subject) const {
    return escapeSubjects ? replaceAll(replaceAll(subject, "=", "\\u003d"), "]", "\\x5d") : subject;
  }
};

// The member initializers copy name, password and domain before the body moves the parameters into
// the store.
MemoryMailbox::MemoryMailbox(std::string name, std::string password, std::string domain)
    : store_(std::make_shared<Store>()), name_(name), password_(password), domain_(domain) {
  store_->accountName = std::move(name);
  store_->accountPassword = std::move(password);
  store_->domain = std::move(domain);
}

// Shares an existing store; domain_ is read from store_, which is declared and so initialized
// first.
MemoryMailbox::MemoryMailbox(std::shared_ptr<Store> store, std::string name, std::string password)
    : store_(std::move(store)), name_(std::move(name)), password_(std::move(password)), domain_(store_->domain) {}

MemoryMailbox::~MemoryMailbox() = default;

// Built with new because the sharing constructor is private, out of make_unique's reach.
std::unique_ptr<MemoryMailbox> MemoryMailbox::openAs(std::string name, std::string password) const {
  return std::unique_ptr<MemoryMailbox>(new MemoryMailbox(store_, std::move(name), std::move(password)));
}

void MemoryMailbox::login() {
  runCallHook(MailboxOperation::Login, name_);
  std::lock_guard guard(store_->lock);
  // The fault check comes before the credential check, so an injected login fault is thrown even
  // for a wrong password.
  store_->enter(MailboxOperation::Login, name_);
  if (name_ != store_->accountName || password_ != store_->accountPassword) throw GmailLoginFailure();
}

// Every matching thread is returned at once, so allPages has no effect.
GmailSearchResult MemoryMailbox::getMessagesByQuery(const std::string& query, bool /*allPages*/) {
  runCallHook(MailboxOperation::Search, query);
  std::lock_guard guard(store_->lock);
  store_->enter(MailboxOperation::Search, query);
  static const std::string kSubject = "subject:";
  // rfind at position 0 tests for the prefix: "from:x" is rejected, while a bare "subject:"
  // matches every thread not in the trash, as every subject contains the empty string.
  if (query.rfind(kSubject, 0) != 0) throw GmailError("unsupported query: " + query);
  const std::string text = query.substr(kSubject.size());

  std::vector<GmailThread> found;
  for (auto it = store_->threads.rbegin(); it != store_->threads.rend(); ++it) {
    if (it->trashed || it->subject.find(text) == std::string::npos) continue;
    const std::size_t count = it->messages.size();
    // Authors column: "me" for a one-message thread, "me (3)" for three messages.
    const std::string authors = count > 1 ? "me (" + std::to_string(count) + ")" : "me";
    // Snippet is the first 100 characters of the first message's body, empty for a thread with no
    // messages.
    const std::string snippet = it->messages.empty() ? "" : it->messages.front().body.substr(0, 100);
    DataPackRecord record{it->id,       std::int64_t{0}, std::int64_t{0},  it->dateText,
                          authors,      DataPackRecord{}, store_->listedSubject(it->subject),
                          snippet,      DataPackRecord{}, "",              "", ""};
    found.emplace_back(this, std::move(record));
  }
  return GmailSearchResult(this, {"search", query}, std::move(found));
}

bool MemoryMailbox::trashThread(const GmailThread& thread) {
  runCallHook(MailboxOperation::Trash, thread.subject);
  std::lock_guard guard(store_->lock);
  StoredThread* stored = store_->find(thread.id);
  // The detail is the stored subject when the thread exists, else the given id. The call is
  // counted and faults are applied even for unknown or already-trashed threads, which then give
  // false.
  store_->enter(MailboxOperation::Trash, stored ? stored->subject : thread.id);
  if (!stored || stored->trashed) return false;
  stored->trashed = true;
  return true;
}

bool MemoryMailbox::trashMessage(const GmailMessage& message) {
  runCallHook(MailboxOperation::Trash, message.subject);
  std::lock_guard guard(store_->lock);
  StoredThread* stored = store_->find(message.threadId);
  store_->enter(MailboxOperation::Trash, stored ? stored->subject : message.threadId);
  if (!stored || stored->trashed) return false;
  // Kestro's threads hold one self-addressed message each, so the thread goes with it.
  stored->trashed = true;
  return true;
}

GmailMessageStub MemoryMailbox::sendMessage(const GmailComposedMessage& message) {
  runCallHook(MailboxOperation::Send, message.subject);
  // Attachments are read before the lock, as the client reads them before it posts.
  StoredMessage stored{message.subject, message.body, message.to, {}};
  for (const auto& path : message.filenames) {
    // Files given by path are stored under their last path component with a generic MIME type; an
    // unreadable file throws GmailError before the call is counted.
    stored.attachments.push_back({path.filename().string(), "application/octet-stream", readWholeFile(path)});
  }
  for (const auto& part : message.files) stored.attachments.push_back({part.filename, part.contentType, part.payload});

  std::lock_guard guard(store_->lock);
  const std::size_t call = store_->enter(MailboxOperation::Send, message.subject);
  const std::string id = store_->newId();
  // The thread is stored before the lost-reply check, so a send whose reply is lost still leaves
  // its message in the mailbox.
  store_->threads.push_back({id, message.subject, store_->dateText, {std::move(stored)}, false});
  for (const CallRange& range : store_->lostReplies) {
    // Lost replies use the same per-operation send number as failCalls(Send, ...).
    if (range.covers(call)) throw GmailError("injected fault: reply of send call " + std::to_string(call) + " lost");
  }
  return GmailMessageStub{id, this};
}

std::vector<GmailMessage> MemoryMailbox::fetchConversation(const std::string& threadId) {
  runCallHook(MailboxOperation::Conversation, threadId);
  std::lock_guard guard(store_->lock);
  store_->enter(MailboxOperation::Conversation, threadId);
  std::vector<GmailMessage> result;
  const StoredThread* stored = store_->find(threadId);
  // An unknown id gives an empty conversation rather than an error; trashed threads are still
  // returned.
  if (!stored) return result;
  for (std::size_t m = 0; m < stored->messages.size(); ++m) {
    const StoredMessage& source = stored->messages[m];
    GmailMessage message;
    // Message ids are the thread id plus the message's index, e.g. "t4.0"; fetchAttachment relies
    // on this same form.
    message.id = threadId + "." + std::to_string(m);
    message.number = DataPackValue(static_cast<std::int64_t>(m));
    // Author and sender are this account object's own, whichever account sent the message.
    message.author = name_;
    message.sender = ownAddress();
    message.to = source.to;
    message.sent_date = stored->dateText;
    message.subject = source.subject;
    message.threadId = threadId;
    for (std::size_t a = 0; a < source.attachments.size(); ++a) {
      const StoredAttachment& att = source.attachments[a];
      // Attachment ids count from 1 after "0.", so a message's second attachment is "0.2"; the
      // size is the stored byte count.
      message.attachments.emplace_back(this, threadId, message.id, "0." + std::to_string(a + 1), att.filename,
                                       att.mimetype, static_cast<std::int64_t>(att.bytes.size()));
    }
    result.push_back(std::move(message));
  }
  return result;
}

std::optional<std::string> MemoryMailbox::fetchAttachment(const GmailAttachment& attachment) {
  runCallHook(MailboxOperation::Attachment, attachment.filename);
  std::lock_guard guard(store_->lock);
  store_->enter(MailboxOperation::Attachment, attachment.filename);
  const StoredThread* stored = store_->find(attachment.threadId);
  if (!stored) return std::nullopt;
  for (std::size_t m = 0; m < stored->messages.size(); ++m) {
    // Rebuilds each message id to find the one the attachment names; ids not in this form give
    // nullopt.
    if (attachment.messageId != attachment.threadId + "." + std::to_string(m)) continue;
    const auto& attachments = stored->messages[m].attachments;
    for (std::size_t a = 0; a < attachments.size(); ++a) {
      if (attachment.id == "0." + std::to_string(a + 1)) return attachments[a].bytes;
    }
  }
  return std::nullopt;
}

std::string MemoryMailbox::addThread(const std::string& subject, std::vector<StoredMessage> messages,
                                     std::optional<std::string> dateText) {
  std::lock_guard guard(store_->lock);
  const std::string id = store_->newId();
  // Planted threads are not counted as calls, pass no fault checks and run no hook.
  store_->threads.push_back({id, subject, dateText ? *dateText : store_->dateText, std::move(messages), false});
  return id;
}

std::string MemoryMailbox::addThread(const std::string& subject) {
  // The single message has an empty body and is addressed to this object's own address.
  return addThread(subject, {StoredMessage{subject, "", ownAddress(), {}}});
}

std::vector<StoredThread> MemoryMailbox::threads() const {
  std::lock_guard guard(store_->lock);
  std::vector<StoredThread> live;
  // Copies are returned, so callers may keep them after the lock is released.
  for (auto it = store_->threads.rbegin(); it != store_->threads.rend(); ++it) {
    if (!it->trashed) live.push_back(*it);
  }
  return live;
}

std::vector<std::string> MemoryMailbox::subjects() const {
  std::vector<std::string> result;
  // Goes through threads(), which takes the lock itself, so the lock is not held here.
  for (const StoredThread& thread : threads()) result.push_back(thread.subject);
  return result;
}

std::vector<StoredThread> MemoryMailbox::allThreads() const {
  std::lock_guard guard(store_->lock);
  return store_->threads;
}

void MemoryMailbox::setDateText(std::string dateText) {
  std::lock_guard guard(store_->lock);
  store_->dateText = std::move(dateText);
}

void MemoryMailbox::setEscapeThreadListSubjects(bool on) {
  std::lock_guard guard(store_->lock);
  store_->escapeSubjects = on;
}

void MemoryMailbox::failCalls(MailboxOperation op, std::size_t firstCall, std::size_t count) {
  std::lock_guard guard(store_->lock);
  // Rules accumulate until clearFaults; call counters are never reset, so firstCall counts from
  // the store's first call.
  store_->failRanges.push_back({op, CallRange{firstCall, count}});
}

void MemoryMailbox::failMatching(MailboxOperation op, std::string text, std::size_t count) {
  std::lock_guard guard(store_->lock);
  store_->matchRules.push_back({op, std::move(text), count});
}

void MemoryMailbox::loseSendReplies(std::size_t firstSend, std::size_t count) {
  std::lock_guard guard(store_->lock);
  store_->lostReplies.push_back({firstSend, count});
}

std::size_t MemoryMailbox::callCount(MailboxOperation op) const {
  std::lock_guard guard(store_->lock);
  return store_->calls[slot(op)];
}

void MemoryMailbox::pauseBeforeRetry(std::chrono::milliseconds duration) {
  std::lock_guard guard(store_->lock);
  // Only recorded, never slept, so retry loops in tests run without waiting.
  store_->retryPauses.push_back(duration);
}

std::vector<std::chrono::milliseconds> MemoryMailbox::retryPauses() const {
  std::lock_guard guard(store_->lock);
  return store_->retryPauses;
}

void MemoryMailbox::onCall(std::function<void(MailboxOperation, const std::string&)> hook) {
  std::lock_guard guard(store_->lock);
  store_->callHook = std::move(hook);
}

// The hook is copied under the lock and run after the lock is released, so a hook may call back
// into the mailbox or into onCall without deadlocking on the non-recursive mutex.
void MemoryMailbox::runCallHook(MailboxOperation op, const std::string& detail) {
  std::function<void(MailboxOperation, const std::string&)> hook;
  {
    std::lock_guard guard(store_->lock);
    hook = store_->callHook;
  }
  if (hook) hook(op, detail);
}

// Only the three fault lists are emptied; counters, the hook and the recorded pauses stay.
void MemoryMailbox::clearFaults() {
  std::lock_guard guard(store_->lock);
  store_->failRanges.clear();
  store_->matchRules.clear();
  store_->lostReplies.clear();
}

}  // namespace kestro::testing
