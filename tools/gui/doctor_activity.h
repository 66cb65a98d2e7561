#pragma once
// What the doctor's session has done so far, counted as it happens: threads listed by
// searches, conversations read, threads trashed, messages sent. The dialog shows these
// while a long exchange runs. ActivityMailbox counts the calls of one session; the
// counters may be read from any thread.

#include <atomic>
#include <cstdint>
#include <memory>

#include "webmail/forwarding_mailbox.h"

namespace kestro {

struct DoctorActivity {
  std::atomic<std::uint64_t> threadsListed{0};
  std::atomic<std::uint64_t> conversationsRead{0};
  std::atomic<std::uint64_t> threadsTrashed{0};
  std::atomic<std::uint64_t> messagesSent{0};

  void reset() {
    threadsListed = 0;
    conversationsRead = 0;
    threadsTrashed = 0;
    messagesSent = 0;
  }
};

class ActivityMailbox : public ForwardingMailbox {
 public:
  ActivityMailbox(std::unique_ptr<Mailbox> inner, std::shared_ptr<DoctorActivity> activity)
      : ForwardingMailbox(std::move(inner)), activity_(std::move(activity)) {}

  GmailSearchResult getMessagesByQuery(const std::string& query, bool allPages = false) override {
    GmailSearchResult result = ForwardingMailbox::getMessagesByQuery(query, allPages);
    activity_->threadsListed += result.size();
    return result;
  }
  std::vector<GmailMessage> fetchConversation(const std::string& threadId) override {
    auto messages = ForwardingMailbox::fetchConversation(threadId);
    ++activity_->conversationsRead;
    return messages;
  }
  bool trashThread(const GmailThread& thread) override {
    const bool trashed = ForwardingMailbox::trashThread(thread);
    if (trashed) ++activity_->threadsTrashed;
    return trashed;
  }
  GmailMessageStub sendMessage(const GmailComposedMessage& message) override {
    GmailMessageStub stub = ForwardingMailbox::sendMessage(message);
    ++activity_->messagesSent;
    return stub;
  }

 private:
  std::shared_ptr<DoctorActivity> activity_;
};

}  // namespace kestro
