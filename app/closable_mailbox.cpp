/*
 * Wraps another mailbox and forwards each account call to it after checking a shared close switch,
 * throwing GmailError once the flag reads true. Objects returned from the inner mailbox that later
 * call back into a mailbox (search threads, sent stubs, attachments, companions) are re-pointed at
 * this wrapper, so their follow-up calls pass the same check. Pauses between retries poll the flag
 * and end early on close.
 */
#include "app/closable_mailbox.h"

#include <thread>

namespace kestro {

ClosableMailbox::ClosableMailbox(std::unique_ptr<Mailbox> inner, CloseSwitch closed)
    : inner_(std::move(inner)), closed_(std::move(closed)) {}

// A null switch counts as open, so a wrapper built without one behaves as a plain pass-through.
void ClosableMailbox::_throwWhenClosed() const {
  if (closed_ && closed_->load()) throw GmailError("the window was closed");
}

void ClosableMailbox::login() {
  _throwWhenClosed();
  inner_->login();
}

GmailSearchResult ClosableMailbox::getMessagesByQuery(const std::string& query, bool allPages) {
  _throwWhenClosed();
  GmailSearchResult found = inner_->getMessagesByQuery(query, allPages);
  // Threads fetch their conversations through the mailbox that found them: through us.
  std::vector<GmailThread> threads;
  for (GmailThread& thread : found) threads.emplace_back(this, thread.info());
  return GmailSearchResult(this, found.search, std::move(threads));
}

bool ClosableMailbox::trashThread(const GmailThread& thread) {
  _throwWhenClosed();
  return inner_->trashThread(thread);
}

bool ClosableMailbox::trashMessage(const GmailMessage& message) {
  _throwWhenClosed();
  return inner_->trashMessage(message);
}

GmailMessageStub ClosableMailbox::sendMessage(const GmailComposedMessage& message) {
  _throwWhenClosed();
  GmailMessageStub stub = inner_->sendMessage(message);
  // The stub's account is set to the wrapper, so calls made through the stub go through the close
  // check.
  stub.account = this;
  return stub;
}

std::vector<GmailMessage> ClosableMailbox::fetchConversation(const std::string& threadId) {
  _throwWhenClosed();
  std::vector<GmailMessage> messages = inner_->fetchConversation(threadId);
  // Attachments fetch through the mailbox that listed them: re-point them at us.
  for (GmailMessage& message : messages) {
    for (GmailAttachment& attachment : message.attachments) {
      // Every field but the owning mailbox is copied unchanged.
      attachment = GmailAttachment(this, attachment.threadId, attachment.messageId, attachment.id, attachment.filename,
                                   attachment.mimetype, attachment.filesize);
    }
  }
  return messages;
}

std::optional<std::string> ClosableMailbox::fetchAttachment(const GmailAttachment& attachment) {
  _throwWhenClosed();
  return inner_->fetchAttachment(attachment);
}

void ClosableMailbox::pauseBeforeRetry(std::chrono::milliseconds duration) {
  constexpr auto STEP = std::chrono::milliseconds(50);
  const auto end = std::chrono::steady_clock::now() + duration;
  // The flag is checked before each step, so a close ends the pause within about one 50 ms step.
  // Example: 120 ms sleeps 50, 50, then 20, and returns when nothing is left.
  while (!(closed_ && closed_->load())) {
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::milliseconds::zero()) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, STEP));
  }
}

std::unique_ptr<Mailbox> ClosableMailbox::openCompanion() {
  _throwWhenClosed();
  std::unique_ptr<Mailbox> companion = inner_->openCompanion();
  if (!companion) return nullptr;
  // The companion shares this switch, so a single store to the flag closes both.
  return std::make_unique<ClosableMailbox>(std::move(companion), closed_);
}

}  // namespace kestro
