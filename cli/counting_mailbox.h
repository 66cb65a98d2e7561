#pragma once
// CountingMailbox: a Mailbox that hands every call to another one and reports why a
// login failed, and the bytes of attachment data moved: each sent message's attachments once the send returned,
// each fetched attachment once it arrived. Threads, messages and attachments it gives
// out refer back to it, so fetches made through them are counted too.
//
// Owns the wrapped mailbox. One thread at a time, like any Mailbox; the byte callback
// runs on that thread.

#include <cstdint>
#include <functional>
#include <memory>

#include "webmail/mailbox.h"

namespace kestro {

class CountingMailbox : public Mailbox {
 public:
  using BytesMoved = std::function<void(std::uint64_t)>;
  // Called with the error before it passes on (GmailLoginFailure: the service refused).
  using LoginFailed = std::function<void(const std::exception&)>;

  CountingMailbox(std::unique_ptr<Mailbox> inner, BytesMoved bytesMoved, LoginFailed loginFailed = {});

  const std::string& name() const override { return inner_->name(); }
  const std::string& mailDomain() const override { return inner_->mailDomain(); }
  void login() override;
  GmailSearchResult getMessagesByQuery(const std::string& query, bool allPages = false) override;
  bool trashThread(const GmailThread& thread) override { return inner_->trashThread(thread); }
  bool trashMessage(const GmailMessage& message) override { return inner_->trashMessage(message); }
  GmailMessageStub sendMessage(const GmailComposedMessage& message) override;
  std::vector<GmailMessage> fetchConversation(const std::string& threadId) override;
  std::optional<std::string> fetchAttachment(const GmailAttachment& attachment) override;
  void pauseBeforeRetry(std::chrono::milliseconds duration) override { inner_->pauseBeforeRetry(duration); }

 private:
  std::unique_ptr<Mailbox> inner_;
  BytesMoved bytesMoved_;
  LoginFailed loginFailed_;
};

}  // namespace kestro
