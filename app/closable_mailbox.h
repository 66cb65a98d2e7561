#pragma once
// ClosableMailbox: a Mailbox that hands every call to another one until its close
// switch is thrown; from then on every call fails at once with GmailError. Closing the
// window throws the switch, so a transfer under way stops at its next mailbox call
// (one part at most), and its retries skip their pauses, instead of holding the
// process until the whole file has moved.
//
// The switch may be thrown from any thread; the calls themselves come from the one
// thread that uses the account.

#include <atomic>
#include <chrono>
#include <memory>

#include "webmail/mailbox.h"

namespace kestro {

using CloseSwitch = std::shared_ptr<std::atomic<bool>>;

class ClosableMailbox : public Mailbox {
 public:
  ClosableMailbox(std::unique_ptr<Mailbox> inner, CloseSwitch closed);

  const std::string& name() const override { return inner_->name(); }
  const std::string& mailDomain() const override { return inner_->mailDomain(); }
  void login() override;
  GmailSearchResult getMessagesByQuery(const std::string& query, bool allPages = false) override;
  bool trashThread(const GmailThread& thread) override;
  bool trashMessage(const GmailMessage& message) override;
  GmailMessageStub sendMessage(const GmailComposedMessage& message) override;
  std::vector<GmailMessage> fetchConversation(const std::string& threadId) override;
  std::optional<std::string> fetchAttachment(const GmailAttachment& attachment) override;
  // Pauses in short steps and ends the pause as soon as the switch is thrown: a retry
  // after a close would fail at once anyway.
  void pauseBeforeRetry(std::chrono::milliseconds duration) override;
  // The wrapped mailbox's companion behind the same switch, so closing the window also
  // stops the lookups a download makes ahead on it.
  std::unique_ptr<Mailbox> openCompanion() override;

 private:
  void _throwWhenClosed() const;

  std::unique_ptr<Mailbox> inner_;
  CloseSwitch closed_;
};

}  // namespace kestro
