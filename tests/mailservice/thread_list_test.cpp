// Thread lists on the wire: paging, order, field positions, the subject search semantics
// the file store relies on, and the trash.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tests/mailservice/service_fixture.h"

namespace kestro::testing {
namespace {

// Tests thread lists over the wire: paging and newest-first order on a service of its own, then
// subject search, record fields, folder lists, trash and action tokens on a suite service seeded
// once with nine messages. subjectOf builds subjects as "kestro1: [p:<parent> n:<node> <tail>", so
// a query on "[p:<parent> " finds one group. Tests that send use parents found nowhere else, since
// their messages stay in the shared mailbox for later tests.
std::string subjectOf(const std::string& parent, int node, const std::string& tail = "t:d nm:QQ== sz:0 ex:0]") {
  return "kestro1: [p:" + parent + " n:" + std::to_string(node) + " " + tail;
}

TEST(ThreadListPaging, HundredTwentyThreadsComeInPagesOfFiftyNewestFirst) {
  LocalService service(twoAccounts(50));
  WireClient alice = signedIn(service, "alice", "alice-password");
  for (int i = 0; i < 120; ++i) sendOk(alice, "alice@localhost", subjectOf("77", 1000 + i));

  const struct {
    int start;
    std::int64_t onPage;
  } pages[] = {{0, 50}, {50, 50}, {100, 20}, {120, 0}, {500, 0}};
  for (const auto& page : pages) {
    auto items = queryPage(alice, "subject:kestro1: [p:77 ", page.start);
    const auto& summary = items.at("ts").at(0);
    ASSERT_GE(summary.size(), 8u);
    EXPECT_EQ(summary[0].integer(), page.start);
    EXPECT_EQ(summary[1].integer(), page.onPage);
    EXPECT_EQ(summary[2].integer(), 120);
    if (page.onPage == 0) {
      EXPECT_EQ(items.count("t"), 0u);
      continue;
    }
    const auto& threads = items.at("t");
    ASSERT_EQ(static_cast<std::int64_t>(threads.size()), page.onPage);
    for (std::size_t k = 0; k < threads.size(); ++k) {
      // Newest first: the 120th message sent opens the first page.
      EXPECT_EQ(threads[k].at(6).text(), subjectOf("77", 1000 + 119 - page.start - static_cast<int>(k)));
    }
  }
  EXPECT_EQ(allSubjects(alice, "subject:kestro1: [p:77 ").size(), 120u);
}

class ThreadLists : public ServiceSuite<ThreadLists> {
 protected:
  static void SetUpTestSuite() {
    ServiceSuite::SetUpTestSuite();
    // Sent in list order, so s[8] is the newest; the body "path of" plus the subject is what the
    // record test reads back as snippet.
    for (const auto& subject : stored()) sendOk(*alice_, "alice@localhost", subject, "path of " + subject);
  }
  static std::vector<std::string> stored() {
    // s[2] and s[3] differ only in ex, s[4] and s[6] have parents "100" and "01" sharing digits
    // with "0" and "1", s[5] starts with "Re: ", and s[7] begins with "kestro10:".
    return {subjectOf("0", 100),
            subjectOf("0", 101, "t:f nm:Qg== sz:5 ex:102]"),
            subjectOf("1", 102, "t:a nm:ZGF0YQ== sz:5 ex:1]"),
            subjectOf("1", 102, "t:a nm:ZGF0YQ== sz:5 ex:2]"),
            subjectOf("100", 103),
            "Re: " + subjectOf("0", 104),
            subjectOf("01", 105),
            "kestro10: [p:0 n:106 t:d nm:QQ== sz:0 ex:0]",
            "an unrelated subject"};
  }
};

TEST_F(ThreadLists, SubjectSearchFindsEveryThreadContainingThePrefixAndNothingElse) {
  auto s = stored();
  // A trailing space ends a whole word, so "[p:0 " finds s[0], s[1] and s[5] but not "[p:01" or
  // "[p:100", and "kestro10: [p:0" fails the full text; without it the last word is a prefix, so
  // "[p:10" finds s[4] alone, "n:10" every "n:10x" node, and "kestro1" also "kestro10:".
  const struct {
    std::string query;
    std::vector<std::string> expected;  // newest first
  } cases[] = {
      {"subject:kestro1: [p:0 ", {s[5], s[1], s[0]}},
      {"subject:kestro1: [p:1 n:102 t:a", {s[3], s[2]}},
      {"subject:kestro1: [p:0 n:101 t:f", {s[1]}},
      {"subject:kestro1: [p:100 ", {s[4]}},
      {"subject:kestro1: [p:10", {s[4]}},
      {"subject:kestro1", {s[7], s[6], s[5], s[4], s[3], s[2], s[1], s[0]}},
      {"subject:n:10", {s[7], s[6], s[5], s[4], s[3], s[2], s[1], s[0]}},
      {"subject:kestro1: [p:2 ", {}},
      {"subject:\"an unrelated\"", {s[8]}},
  };
  for (const auto& c : cases) EXPECT_EQ(allSubjects(*alice_, c.query), c.expected) << c.query;
}

TEST_F(ThreadLists, ThreadRecordsCarryTheirFieldsInPlace) {
  auto items = queryPage(*alice_, "subject:kestro1: [p:0 n:100 t:d");
  ASSERT_EQ(items.at("t").size(), 1u);
  const auto& thread = items["t"][0];
  ASSERT_EQ(thread.size(), 12u);
  EXPECT_TRUE(thread[0].isText());                       // id
  EXPECT_EQ(thread[3].text().rfind("<b>", 0), 0u);       // unread: bold date
  EXPECT_EQ(thread[3].text().substr(thread[3].text().size() - 4), "</b>");
  EXPECT_EQ(thread[6].text(), stored()[0]);              // subject
  EXPECT_EQ(thread[7].text(), "path of " + stored()[0]);  // snippet
  EXPECT_TRUE(thread[8].isList());
  // "=" travels as \u003d in thread-list subjects.
  auto raw = alice_->mail({{"q", "subject:kestro1: [p:0 n:100 t:d"}, {"start", "0"}, {"search", "query"}, {"view", "tl"}});
  // The record's text at 6 shows "=" again, so the escape can only be seen in the raw body.
  EXPECT_NE(raw.body.find("nm:QQ\\u003d\\u003d"), std::string::npos);
}

TEST_F(ThreadLists, FolderListsAndUnknownSearchKinds) {
  auto inbox = readPage(alice_->mail({{"start", "0"}, {"search", "inbox"}, {"view", "tl"}}));
  // The total counts only the nine seeded messages, so this needs to run before the tests below
  // that send more.
  EXPECT_EQ(inbox.at("ts").at(0).at(2).integer(), static_cast<std::int64_t>(stored().size()));
  auto starred = readPage(alice_->mail({{"start", "0"}, {"search", "starred"}, {"view", "tl"}}));
  EXPECT_EQ(starred.count("t"), 0u);
}

TEST_F(ThreadLists, TrashedThreadsLeaveSearchesButKeepTheirConversation) {
  std::string subject = subjectOf("55", 500);
  std::string thread = sendOk(*alice_, "alice@localhost", subject);
  auto page = queryPage(*alice_, "subject:kestro1: [p:55 ");
  ASSERT_EQ(page.at("t").at(0).at(0).text(), thread);

  // Act "tr" trashes thread t with the session's action token; ar[0][0] is 1 on success and 0 when
  // refused.
  auto trashed = readPage(alice_->mail({{"search", "all"}, {"t", thread}, {"view", "up"}, {"at", alice_->cookies["GMAIL_AT"]}, {"act", "tr"}}));
  EXPECT_EQ(trashed.at("ar").at(0).at(0).integer(), 1);
  EXPECT_TRUE(allSubjects(*alice_, "subject:kestro1: [p:55 ").empty());
  // A trashed thread stays readable through the in:anywhere conversation view and heads the trash
  // folder list.
  auto conversation = readPage(alice_->mail({{"q", "in:anywhere"}, {"start", "0"}, {"search", "query"}, {"th", thread}, {"view", "cv"}}));
  EXPECT_EQ(conversation.at("mi").at(0).at(15).text(), subject);
  auto trash = readPage(alice_->mail({{"start", "0"}, {"search", "trash"}, {"view", "tl"}}));
  EXPECT_EQ(trash.at("t").at(0).at(6).text(), subject);

  // Trashing a single message: the only message of its thread takes the thread along.
  std::string other = sendOk(*alice_, "alice@localhost", subjectOf("56", 501));
  auto messages = readPage(alice_->mail({{"q", "in:anywhere"}, {"start", "0"}, {"search", "query"}, {"th", other}, {"view", "cv"}}));
  std::string messageId = messages.at("mi").at(0).at(2).text();
  auto removed = readPage(alice_->mail({{"m", messageId}, {"at", alice_->cookies["GMAIL_AT"]}, {"act", "dm"}}));
  EXPECT_EQ(removed.at("ar").at(0).at(0).integer(), 1);
  EXPECT_TRUE(allSubjects(*alice_, "subject:kestro1: [p:56 ").empty());

  // Another account's thread is not there to trash.
  WireClient bob = signedIn(*service_, "bob", "bob password, with = and %");
  std::string own = sendOk(*alice_, "alice@localhost", subjectOf("57", 502));
  // Bob uses his own valid token on alice's thread id; the answer is 0 and alice's thread stays.
  auto refused = readPage(bob.mail({{"search", "all"}, {"t", own}, {"view", "up"}, {"at", bob.cookies["GMAIL_AT"]}, {"act", "tr"}}));
  EXPECT_EQ(refused.at("ar").at(0).at(0).integer(), 0);
  EXPECT_EQ(allSubjects(*alice_, "subject:kestro1: [p:57 ").size(), 1u);
}

TEST_F(ThreadLists, ChangingRequestsNeedTheSessionsActionToken) {
  std::string thread = sendOk(*alice_, "alice@localhost", subjectOf("58", 503));
  WireClient bob = signedIn(*service_, "bob", "bob password, with = and %");
  // Missing, empty, made-up and another session's tokens must each be refused with 403 for trash,
  // message removal and send.
  const std::vector<std::pair<std::string, std::string>> tokens[] = {
      {},                                  // none
      {{"at", ""}},                         // empty
      {{"at", "0123456789abcdef0123456789abcdef"}},
      {{"at", bob.cookies["GMAIL_AT"]}},    // another session's
  };
  for (const auto& token : tokens) {
    std::vector<std::pair<std::string, std::string>> trash{{"search", "all"}, {"t", thread}, {"view", "up"}};
    trash.insert(trash.end(), token.begin(), token.end());
    trash.emplace_back("act", "tr");
    EXPECT_EQ(alice_->mail(trash).status, 403);
    std::vector<std::pair<std::string, std::string>> dm{{"m", "1"}};
    dm.insert(dm.end(), token.begin(), token.end());
    dm.emplace_back("act", "dm");
    EXPECT_EQ(alice_->mail(dm).status, 403);
    // send puts the session's own token in place of an empty one, so the missing and empty cases
    // pass "-" there.
    std::string at = token.empty() ? std::string("-") : token[0].second;
    EXPECT_EQ(alice_->send("alice@localhost", subjectOf("59", 504), "b", {}, at.empty() ? "-" : at).status, 403);
  }
  EXPECT_EQ(allSubjects(*alice_, "subject:kestro1: [p:58 ").size(), 1u);
  EXPECT_TRUE(allSubjects(*alice_, "subject:kestro1: [p:59 ").empty());
}

}  // namespace
}  // namespace kestro::testing
