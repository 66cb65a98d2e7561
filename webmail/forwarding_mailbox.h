#pragma once
// ForwardingMailbox: a Mailbox that hands every call to another one, which it owns.
// Wrappers that watch, count or hold back some of the calls derive from it and
// override only those. Threads, messages and attachments the wrapped mailbox gives out
// still refer to it, so fetches made through them bypass the wrapper unless it rebinds
// them. Likewise a companion session comes straight from the wrapped mailbox; a wrapper
// that must see the companion's calls too wraps it itself.

#include <memory>
#include <utility>

#include "webmail/mailbox.h"

namespace kestro {

class ForwardingMailbox : public Mailbox {
 public:
  explicit ForwardingMailbox(std::unique_ptr<Mailbox> inner) : inner_(std::move(inner)) {}

  const std::string& name() const override { return inner_->name(); }
  const std::string& mailDomain() const override { return inner_->mailDomain(); }
  void login() override { inner_->login(); }
  GmailSearchResult getMessagesByQuery(const std::string& query, bool allPages = false) override {
    return inner_->getMessagesByQuery(query, allPages);
  }
  bool trashThread(const GmailThread& thread) override { return inner_->trashThread(thread); }
  bool trashMessage(const GmailMessage& message) override { return inner_->trashMessage(message); }
  GmailMessageStub sendMessage(const GmailComposedMessage& message) override { return inner_->sendMessage(message); }
  std::vector<GmailMessage> fetchConversation(const std::string& threadId) override {
    return inner_->fetchConversation(threadId);
  }
  std::optional<std::string> fetchAttachment(const GmailAttachment& attachment) override {
    return inner_->fetchAttachment(attachment);
  }
  void pauseBeforeRetry(std::chrono::milliseconds duration) override { inner_->pauseBeforeRetry(duration); }
  std::unique_ptr<Mailbox> openCompanion() override { return inner_->openCompanion(); }

 protected:
  Mailbox& inner() { return *inner_; }

 private:
  std::unique_ptr<Mailbox> inner_;
};

}  // namespace kestro
