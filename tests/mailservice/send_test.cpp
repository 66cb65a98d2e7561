// Sends on the wire: texts that must survive the page reader byte for byte, delivery to
// the own and other local mailboxes, refusals, and two clients at once.

#include <gtest/gtest.h>

#include <thread>

#include "tests/mailservice/service_fixture.h"

namespace kestro::testing {
namespace {

// Tests sending against the suite's shared service, where alice_ stays signed in across tests and
// earlier messages stay in the mailboxes. Each test tags its subjects with its own "kestro1:
// [p:90x" prefix so that its searches see only its own threads. A send result "sr" carries success
// at position 1, the message at 2 and the thread id at 3.
class Sends : public ServiceSuite<Sends> {};

TEST_F(Sends, RiskyTextsReachTheRecordsUnchanged) {
  // Each text mixes characters that mean something in the page format or in form and URL encoding:
  // commas, percent signs, backslash escapes, quotes, brackets, control bytes, line breaks, UTF-8
  // and markup.
  const std::string risky[] = {
      "comma, two,, three,,,",
      "percent %41 %zz % %%",
      "backslash \\ \\x41 \\X41 \\u0041 \\u \\n \\134",
      "quotes \" ' \"\"",
      "equals = == nm:RG9jcw==",
      "brackets [] ] [ ) ( D(",
      "tab\tbell\a controls \x01\x1f\x7f",
      "line\nbreak\nD([\"t\"])\n]\n,\n)",
      "carriage\rreturn",
      "utf-8 \xc3\x9f\xc3\x9f \xe4\xb8\xad",
      "html <b>bold</b> &amp;",
      "\\u003d escaped already",
      "trailing backslash \\",
  };
  int n = 0;
  for (const auto& text : risky) {
    // The number n keeps each subject apart; it is incremented here, so the search below uses n -
    // 1. The trailing space makes "n:1" a whole word in the query, so it does not also match
    // "n:10" to "n:12".
    std::string subject = "kestro1: [p:900 n:" + std::to_string(n++) + " " + text;
    std::string thread = sendOk(*alice_, "alice@localhost", subject, text);
    auto list = queryPage(*alice_, "subject:kestro1: [p:900 n:" + std::to_string(n - 1) + " ");
    ASSERT_EQ(list.count("t"), 1u) << text;
    // A thread record has 12 fields with the subject at 6 and the snippet at 7; a text split into
    // extra fields would change the count or move both values.
    EXPECT_EQ(list["t"][0].size(), 12u) << text;
    EXPECT_EQ(list["t"][0].at(6).text(), subject);
    EXPECT_EQ(list["t"][0].at(7).text(), text);
    auto conversation = readPage(alice_->mail({{"q", "in:anywhere"}, {"start", "0"}, {"search", "query"}, {"th", thread}, {"view", "cv"}}));
    ASSERT_EQ(conversation.at("mi").at(0).size(), 20u) << text;
    EXPECT_EQ(conversation["mi"][0].at(15).text(), subject);
    // No position is ever empty: a page with ",," would shift every later field.
    WireAnswer raw = alice_->mail({{"q", "in:anywhere"}, {"start", "0"}, {"search", "query"}, {"th", thread}, {"view", "cv"}});
    // The first text holds ",,," itself, so this passes only when the service keeps that run out
    // of the raw body.
    EXPECT_EQ(raw.body.find(",,"), std::string::npos);
  }
}

TEST_F(Sends, EachSelfAddressedMessageIsAThreadOfItsOwn) {
  std::string first = sendOk(*alice_, "alice@localhost", "kestro1: [p:901 same subject");
  // The same subject to the same mailbox, written with a display name and in upper case, must
  // still give a second thread.
  std::string second = sendOk(*alice_, "Alice <ALICE@localhost>", "kestro1: [p:901 same subject");
  EXPECT_NE(first, second);
  EXPECT_EQ(allSubjects(*alice_, "subject:kestro1: [p:901 ").size(), 2u);
}

TEST_F(Sends, MessagesGoToLocalMailboxesAndOutsideAddressesAreDropped) {
  WireClient bob = signedIn(*service_, "bob", "bob password, with = and %");
  sendOk(*alice_, "bob@localhost", "for bob only");
  // sendOk still expects success here; the outside address only leaves no copy in either mailbox,
  // as the checks below require.
  sendOk(*alice_, "someone@example.org", "for the outside");
  EXPECT_EQ(allSubjects(bob, "subject:for bob only").size(), 1u);
  EXPECT_TRUE(allSubjects(*alice_, "subject:for bob only").empty());
  EXPECT_TRUE(allSubjects(*alice_, "subject:for the outside").empty());
  EXPECT_TRUE(allSubjects(bob, "subject:for the outside").empty());

  // A copy to the sender lands once, however often the address is named.
  auto form = composeFormBody({{"cc", "alice@localhost"}, {"msgbody", "b"}, {"subject", "with a copy"}, {"cmid", "1"},
                               {"to", "bob@localhost, alice@localhost"}, {"draft", ""}, {"at", alice_->cookies["GMAIL_AT"]},
                               {"th", ""}, {"rm", ""}, {"bcc", ""}, {"view", "sm"}},
                              {});
  // The form is built by hand because send fills only "to" and leaves "cc" empty; here alice is
  // named once in "to" and once in "cc".
  auto answer = readPage(alice_->post(service_->endpoints().mailUrl + "?", form,
                                      std::string("multipart/form-data; boundary=\"") + COMPOSE_BOUNDARY + "\""));
  EXPECT_EQ(answer.at("sr").at(0).at(1).integer(), 1);
  EXPECT_EQ(allSubjects(*alice_, "subject:with a copy").size(), 1u);
  EXPECT_EQ(allSubjects(bob, "subject:with a copy").size(), 1u);
}

TEST_F(Sends, RefusalsComeAsSendResults) {
  // The empty recipient is refused with a send result: success 0 and the message text at position
  // 2.
  const std::pair<std::string, std::string> refused[] = {{"", "Please specify at least one recipient."}};
  for (const auto& [to, message] : refused) {
    auto items = readPage(alice_->send(to, "refused", "b"));
    EXPECT_EQ(items.at("sr").at(0).at(1).integer(), 0);
    EXPECT_EQ(items.at("sr").at(0).at(2).text(), message);
  }
  // An address that cannot be read is refused with HTTP 400 instead, and neither refusal stores a
  // message.
  EXPECT_EQ(alice_->send("not an address", "refused", "b").status, 400);
  EXPECT_TRUE(allSubjects(*alice_, "subject:refused").empty());
}

TEST_F(Sends, TwoClientsAtOnceKeepTheirMailboxesApart) {
  WireClient bob = signedIn(*service_, "bob", "bob password, with = and %");
  // Each thread drives its own client, so a client's cookies are touched by one thread only, and
  // failures are kept as strings that are checked after both threads are joined.
  auto work = [](WireClient* client, std::string user, std::vector<std::string>* failures) {
    for (int i = 0; i < 15; ++i) {
      std::string subject = "kestro1: [p:902 n:" + std::to_string(i) + " of " + user;
      try {
        // An attachment named "p.ks" of 100000 + i bytes makes every request large and of its own
        // size, e.g. 100014 bytes for i = 14.
        auto answer = client->send(user + "@localhost", subject, "b", {{"p.ks", std::string(100000 + i, 'x')}});
        auto items = readDataPage(answer.body);
        if (answer.status != 200 || items.at("sr").at(0).at(1).integer() != 1) failures->push_back("send " + subject);
        auto found = readDataPage(client->mail({{"q", "subject:" + subject}, {"start", "0"}, {"search", "query"}, {"view", "tl"}}).body);
        if (!found.count("t") || found["t"].size() != 1) failures->push_back("search " + subject);
      } catch (const std::exception& error) {
        failures->push_back(error.what());
      }
    }
  };
  std::vector<std::string> aliceFailures, bobFailures;
  std::thread first(work, alice_.get(), "alice", &aliceFailures);
  std::thread second(work, &bob, "bob", &bobFailures);
  first.join();
  second.join();
  EXPECT_TRUE(aliceFailures.empty()) << aliceFailures.front();
  EXPECT_TRUE(bobFailures.empty()) << bobFailures.front();
  auto aliceSubjects = allSubjects(*alice_, "subject:kestro1: [p:902 ");
  auto bobSubjects = allSubjects(bob, "subject:kestro1: [p:902 ");
  EXPECT_EQ(aliceSubjects.size(), 15u);
  EXPECT_EQ(bobSubjects.size(), 15u);
  for (const auto& subject : aliceSubjects) EXPECT_NE(subject.find("of alice"), std::string::npos);
  for (const auto& subject : bobSubjects) EXPECT_NE(subject.find("of bob"), std::string::npos);
}

}  // namespace
}  // namespace kestro::testing
