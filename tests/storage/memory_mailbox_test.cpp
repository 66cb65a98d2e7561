// The in-process mailbox stands in for the service in every storage and command test,
// so the service behaviour those tests rely on is pinned here.
#include "tests/support/memory_mailbox.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/scratch_folder.h"

namespace kestro::testing {
namespace {

// The search keeps threads whose subject contains the text after "subject:", newest added first;
// the third thread carries "[p:9 " and is left out. A thread added without a date text shows "Dec
// 16".
TEST(MemoryMailbox, SubjectSearchFindsContainingSubjectsNewestFirstAndSkipsTrash) {
  MemoryMailbox box;
  box.addThread("kestro1: [p:0 n:1 t:d nm:QQ== sz:0 ex:0]");
  box.addThread("Re: kestro1: [p:0 n:2 t:d nm:Qg== sz:0 ex:0]");
  box.addThread("kestro1: [p:9 n:3 t:d nm:Qw== sz:0 ex:0]");

  GmailSearchResult found = box.getMessagesByQuery("subject:kestro1: [p:0 ", true);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].subject, "Re: kestro1: [p:0 n:2 t:d nm:Qg== sz:0 ex:0]");
  EXPECT_EQ(found[1].subject, "kestro1: [p:0 n:1 t:d nm:QQ== sz:0 ex:0]");
  EXPECT_EQ(found[0].sent_date, "Dec 16");

  // Trashed threads drop out of later searches. Any query not of the "subject:" form throws
  // GmailError, so code that relies on another kind of search fails here instead of passing.
  EXPECT_TRUE(box.trashThread(found[0]));
  EXPECT_EQ(box.getMessagesByQuery("subject:kestro1: [p:0 ", true).size(), 1u);
  EXPECT_THROW(box.getMessagesByQuery("in:inbox"), GmailError);
}

TEST(MemoryMailbox, StoresAttachmentsByteForByte) {
  ScratchFolder scratch;
  // Six bytes with a NUL, 0xff and CR LF: a copy that stopped at the NUL or translated line ends
  // would fail the size or content check.
  const std::string bytes("a\0b\xff\r\n", 6);
  std::ofstream(scratch.path() / "part1_x.ks", std::ios::binary) << bytes;

  MemoryMailbox box;
  GmailComposedMessage message{box.ownAddress(), "s", "body", {}, {}, {scratch.path() / "part1_x.ks"}, {}};
  box.sendMessage(message);

  GmailSearchResult found = box.getMessagesByQuery("subject:s");
  ASSERT_EQ(found.size(), 1u);
  GmailMessage* first = found[0].message(0);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->attachments.size(), 1u);
  EXPECT_EQ(first->attachments[0].filename, "part1_x.ks");
  EXPECT_EQ(first->attachments[0].filesize, 6);
  EXPECT_EQ(first->attachments[0].content(), bytes);
}

// The second argument of failCalls is the 1-based call that fails, so send 2 throws without
// storing; loseSendReplies(3) lets send 3 store and then throw. That leaves two stored subjects
// while all three attempts are counted. failMatching fails only one search whose query holds
// "secret".
TEST(MemoryMailbox, InjectedFaultsAndLostRepliesAreCounted) {
  MemoryMailbox box;
  GmailComposedMessage message{box.ownAddress(), "subject one", "", {}, {}, {}, {}};
  box.failCalls(MailboxOperation::Send, 2);
  box.loseSendReplies(3);
  box.failMatching(MailboxOperation::Search, "secret", 1);

  EXPECT_NO_THROW(box.sendMessage(message));
  EXPECT_THROW(box.sendMessage(message), GmailError);  // not stored
  EXPECT_THROW(box.sendMessage(message), GmailError);  // stored, reply lost
  EXPECT_EQ(box.subjects().size(), 2u);
  EXPECT_EQ(box.callCount(MailboxOperation::Send), 3u);

  EXPECT_THROW(box.getMessagesByQuery("subject:secret"), GmailError);
  EXPECT_NO_THROW(box.getMessagesByQuery("subject:secret"));
}

TEST(MemoryMailbox, LoginChecksTheStoreAccount) {
  MemoryMailbox box;
  EXPECT_NO_THROW(box.openAs("alice", "alice-password")->login());
  EXPECT_THROW(box.openAs("alice", "wrong")->login(), GmailLoginFailure);
}

}  // namespace
}  // namespace kestro::testing
