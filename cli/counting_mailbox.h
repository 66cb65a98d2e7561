#pragma once
// CountingMailbox: a ForwardingMailbox that reports why a login failed, and the bytes
// of attachment data moved: each sent message's attachments once the send returned,
// each fetched attachment once it arrived. Threads, messages and attachments it gives
// out refer back to it, so fetches made through them are counted too.
//
// Owns the wrapped mailbox. One thread at a time, like any Mailbox; the byte callback
// runs on that thread.

#include <cstdint>
#include <functional>
#include <memory>

#include "webmail/forwarding_mailbox.h"

namespace kestro {

class CountingMailbox : public ForwardingMailbox {
 public:
  using BytesMoved = std::function<void(std::uint64_t)>;
  // Called with the error before it passes on (GmailLoginFailure: the service refused).
  using LoginFailed = std::function<void(const std::exception&)>;

  CountingMailbox(std::unique_ptr<Mailbox> inner, BytesMoved bytesMoved, LoginFailed loginFailed = {});

  void login() override;
  GmailSearchResult getMessagesByQuery(const std::string& query, bool allPages = false) override;
  GmailMessageStub sendMessage(const GmailComposedMessage& message) override;
  std::vector<GmailMessage> fetchConversation(const std::string& threadId) override;
  std::optional<std::string> fetchAttachment(const GmailAttachment& attachment) override;

 private:
  BytesMoved bytesMoved_;
  LoginFailed loginFailed_;
};

}  // namespace kestro
