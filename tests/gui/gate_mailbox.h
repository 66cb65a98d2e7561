#pragma once
// GateMailbox: a Mailbox that hands every call to another one, and can hold the worker
// inside one kind of call until the test lets it go. This is how a test keeps a
// command "running" for exactly as long as it needs (a logout or a close in the
// middle of it), without timing.

#include <condition_variable>
#include <memory>
#include <mutex>

#include "webmail/mailbox.h"

namespace kestro::testing {

class Gate {
 public:
  enum class Call { Search, Send };

  // The next `call` (after `skip` such calls pass freely) waits until release().
  void arm(Call call, int skip = 0);
  // Worker side: waits here when armed for `call`.
  void pass(Call call);
  bool reached() const;
  void release();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  Call call_ = Call::Search;
  int skip_ = 0;
  bool reached_ = false;
  bool open_ = false;
};

class GateMailbox : public Mailbox {
 public:
  GateMailbox(std::unique_ptr<Mailbox> inner, Gate& gate) : inner_(std::move(inner)), gate_(gate) {}

  const std::string& name() const override { return inner_->name(); }
  const std::string& mailDomain() const override { return inner_->mailDomain(); }
  void login() override { inner_->login(); }
  GmailSearchResult getMessagesByQuery(const std::string& query, bool allPages = false) override {
    gate_.pass(Gate::Call::Search);
    return inner_->getMessagesByQuery(query, allPages);
  }
  bool trashThread(const GmailThread& thread) override { return inner_->trashThread(thread); }
  bool trashMessage(const GmailMessage& message) override { return inner_->trashMessage(message); }
  GmailMessageStub sendMessage(const GmailComposedMessage& message) override {
    gate_.pass(Gate::Call::Send);
    return inner_->sendMessage(message);
  }
  std::vector<GmailMessage> fetchConversation(const std::string& threadId) override {
    return inner_->fetchConversation(threadId);
  }
  std::optional<std::string> fetchAttachment(const GmailAttachment& attachment) override {
    return inner_->fetchAttachment(attachment);
  }

 private:
  std::unique_ptr<Mailbox> inner_;
  Gate& gate_;
};

inline void Gate::arm(Call call, int skip) {
  std::lock_guard lock(mutex_);
  armed_ = true;
  call_ = call;
  skip_ = skip;
  reached_ = false;
  open_ = false;
}

inline void Gate::pass(Call call) {
  std::unique_lock lock(mutex_);
  if (!armed_ || call != call_) return;
  if (skip_ > 0) {
    --skip_;
    return;
  }
  armed_ = false;
  reached_ = true;
  changed_.notify_all();
  changed_.wait(lock, [&] { return open_; });
}

inline bool Gate::reached() const {
  std::lock_guard lock(mutex_);
  return reached_;
}

inline void Gate::release() {
  std::lock_guard lock(mutex_);
  open_ = true;
  armed_ = false;
  changed_.notify_all();
}

}  // namespace kestro::testing
