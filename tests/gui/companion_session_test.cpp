// Downloads look the next part up on a second session while an attachment arrives. The
// mailbox stacks kestro-cli and the window put around the account must pass that second
// session on, and the window's must close it with the window.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "app/closable_mailbox.h"
#include "cli/counting_mailbox.h"
#include "tests/support/memory_mailbox.h"
#include "webmail/forwarding_mailbox.h"

namespace kestro {
namespace {

// An account of the memory store that offers a companion, as the web and IMAP clients do.
class AccountWithCompanion : public ForwardingMailbox {
 public:
  explicit AccountWithCompanion(const testing::MemoryMailbox& store)
      : ForwardingMailbox(store.openAs("alice", "alice-password")), store_(store) {}

  std::unique_ptr<Mailbox> openCompanion() override {
    auto companion = store_.openAs("alice", "alice-password");
    companion->login();
    return companion;
  }

 private:
  const testing::MemoryMailbox& store_;
};

std::string storeOnePart(Mailbox& account) {
  GmailComposedMessage message;
  message.to = "alice@localhost";
  message.subject = "part";
  message.files.push_back({"part1_x.ks", "application/octet-stream", std::string(100, 'x')});
  account.sendMessage(message);
  GmailSearchResult found = account.getMessagesByQuery("subject:part", true);
  return found.size() == 1 ? found[0].id : "";
}

TEST(CompanionSession, KestroCliPassesItOn) {
  testing::MemoryMailbox store;
  CountingMailbox cli(std::make_unique<AccountWithCompanion>(store), {});
  cli.login();
  const std::string threadId = storeOnePart(cli);
  std::unique_ptr<Mailbox> companion = cli.openCompanion();
  ASSERT_TRUE(companion) << "kestro-cli's downloads would look every part up in turn";
  EXPECT_EQ(companion->fetchConversation(threadId).size(), 1u);
}

TEST(CompanionSession, TheWindowPassesItOnAndClosingTheWindowStopsIt) {
  testing::MemoryMailbox store;
  auto closed = std::make_shared<std::atomic<bool>>(false);
  CountingMailbox window(std::make_unique<ClosableMailbox>(std::make_unique<AccountWithCompanion>(store), closed), {});
  window.login();
  const std::string threadId = storeOnePart(window);
  std::unique_ptr<Mailbox> companion = window.openCompanion();
  ASSERT_TRUE(companion) << "the window's downloads would look every part up in turn";
  EXPECT_EQ(companion->fetchConversation(threadId).size(), 1u);

  closed->store(true);
  EXPECT_THROW(companion->fetchConversation(threadId), GmailError) << "a lookup ahead outlived the window";
  EXPECT_THROW(window.openCompanion(), GmailError);
}

}  // namespace
}  // namespace kestro
