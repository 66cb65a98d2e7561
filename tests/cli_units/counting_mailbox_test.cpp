/*
 * Checks that CountingMailbox, wrapped around an in-memory mailbox, reports attachment bytes
 * through its callback in both directions and reports a failing login through its error callback,
 * which the test sees while login still throws.
 */
#include <gtest/gtest.h>

#include "cli/counting_mailbox.h"
#include "tests/support/memory_mailbox.h"

namespace kestro {
namespace {

TEST(CountingMailboxTest, CountsAttachmentBytesSentAndFetchedThroughItsOwnThreads) {
  testing::MemoryMailbox store;
  std::uint64_t moved = 0;
  std::optional<std::string> loginError;
  CountingMailbox box(store.openAs("alice", "alice-password"), [&moved](std::uint64_t bytes) { moved += bytes; },
                      [&loginError](const std::exception& error) { loginError = error.what(); });
  box.login();
  GmailComposedMessage message;
  message.to = "alice@localhost";
  message.subject = "part";
  message.files.push_back({"part1_x.ks", "application/octet-stream", std::string(1000, 'x')});
  box.sendMessage(message);
  // Sending one 1000-byte attachment adds 1000.
  EXPECT_EQ(moved, 1000u);

  GmailSearchResult found = box.getMessagesByQuery("subject:part", true);
  ASSERT_EQ(found.size(), 1u);
  GmailMessage* first = found[0].message(0);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->attachments.size(), 1u);
  // Reading the attachment's content is the fetch that adds the second 1000.
  ASSERT_TRUE(first->attachments[0].content());
  EXPECT_EQ(moved, 2000u) << "the fetch through the thread went through the counting mailbox";
  EXPECT_FALSE(loginError);

  // An empty byte callback is passed, so only the login error is observed here.
  CountingMailbox refused(store.openAs("alice", "wrong"), {},
                          [&loginError](const std::exception& error) { loginError = error.what(); });
  EXPECT_THROW(refused.login(), GmailLoginFailure);
  EXPECT_TRUE(loginError);
}

}  // namespace
}  // namespace kestro
