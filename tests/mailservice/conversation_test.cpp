// Conversations and attachment downloads on the wire.

#include <gtest/gtest.h>

#include <random>

#include "tests/mailservice/service_fixture.h"

namespace kestro::testing {
namespace {

// Every test in this suite sends from alice_ and then reads the result back through the two
// helpers below, which build the same query parameters a client uses.
class Conversations : public ServiceSuite<Conversations> {
 protected:
  // Opens `thread` in conversation view with a search over every folder and parses the page into
  // items keyed by name; the tests read message records from "mi".
  static DataPackItems conversation(WireClient& client, const std::string& thread) {
    return readPage(client.mail({{"q", "in:anywhere"}, {"start", "0"}, {"search", "query"}, {"th", thread}, {"view", "cv"}}));
  }
  // Returns the raw answer rather than parsed items, so callers can check both the status and the
  // exact body bytes.
  static WireAnswer download(WireClient& client, const std::string& attachment, const std::string& thread) {
    return client.mail({{"disp", "attd"}, {"attid", attachment}, {"th", thread}, {"view", "att"}});
  }
};

TEST_F(Conversations, MessageRecordsCarryTheirFieldsAndAttachmentRecords) {
  // The first attachment is named by a Windows path and holds 3 bytes; the second has quotes in
  // its name and holds 70000 bytes. This checks both name trimming and a large size.
  std::string thread = sendOk(*alice_, "alice@localhost", "kestro1: [p:1 n:9 t:a nm:ZGF0YQ== sz:3 ex:1]", "C:\\data\\f.bin",
                              {{"C:\\Users\\me\\part1.ks", "abc"}, {"second \"one\".ks", std::string(70000, 'z')}});
  auto items = conversation(*alice_, thread);
  // at() throws when "mi" is absent, so a page without messages fails here instead of reading out
  // of range.
  ASSERT_EQ(items.at("mi").size(), 1u);
  EXPECT_EQ(items.count("di"), 0u);
  const auto& message = items["mi"][0];
  // The record is positional, so its width is pinned at 20 to keep the indexes used below
  // meaningful: 6 and 7 for the sender, 10, 15 for the subject and 17 for the attachment list.
  ASSERT_EQ(message.size(), 20u);
  EXPECT_EQ(message[1].integer(), 1);
  EXPECT_TRUE(message[2].isText());
  EXPECT_EQ(message[6].text(), "alice");
  EXPECT_EQ(message[7].text(), "alice@localhost");
  EXPECT_EQ(message[10].text(), "alice@localhost");
  EXPECT_EQ(message[15].text(), "kestro1: [p:1 n:9 t:a nm:ZGF0YQ== sz:3 ex:1]");
  // Each attachment entry is itself a list: the id at 0, the name at 1, the content type at 2 and
  // the size at 3.
  const auto& attachments = message[17].list();
  ASSERT_EQ(attachments.size(), 2u);
  // Names keep only their last component; sizes are byte counts.
  EXPECT_EQ(attachments[0].list().at(1).text(), "part1.ks");
  EXPECT_EQ(attachments[0].list().at(2).text(), "application/octet-stream");
  EXPECT_EQ(attachments[0].list().at(3).integer(), 3);
  EXPECT_EQ(attachments[1].list().at(1).text(), "second \"one\".ks");
  EXPECT_EQ(attachments[1].list().at(3).integer(), 70000);
  // The id taken from the record is what a download names; both bodies must match the sent bytes
  // exactly.
  EXPECT_EQ(download(*alice_, attachments[0].list().at(0).text(), thread).body, "abc");
  EXPECT_EQ(download(*alice_, attachments[1].list().at(0).text(), thread).body, std::string(70000, 'z'));

  // Reading the conversation marked the thread read: its date is no longer bold.
  auto list = queryPage(*alice_, "subject:kestro1: [p:1 n:9 t:a");
  // Field 3 of the thread-list entry holds the date text.
  EXPECT_EQ(list.at("t").at(0).at(3).text().find("<b>"), std::string::npos);
  EXPECT_EQ(list.at("t").at(0).at(1).integer(), 0);
}

// Large sends store their first attachment while the body still arrives, starting where
// the first file part seems to begin; a text that only looks like that start, and a second
// attachment, must still come back exact.
TEST_F(Conversations, AttachmentsComeBackByteForByte) {
  // The 256 byte values 0 through 255 in order, so each possible byte makes one round trip.
  std::string everyByte;
  for (int i = 0; i < 256; ++i) everyByte += static_cast<char>(i);
  // A fixed seed gives the same noise on every run, so a failing case repeats.
  std::mt19937 random(7);
  const auto noise = [&random](std::size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  };
  using Files = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    std::string text;
    Files files;
  };
  // 3 * 1024 * 1024 + 17 is 3145745 bytes, a size that does not end on a MiB boundary. The posing
  // text carries a filename parameter followed by a blank line.
  const Case cases[] = {
      {"line breaks and NUL", "b", {{"part.ks", std::string("a\r\nb\nc\rd\0e\r\n\r\n", 14)}}},
      {"a line beginning From", "b", {{"part.ks", "first\nFrom me to you\r\nFrom \n"}}},
      {"every byte", "b", {{"part.ks", everyByte}}},
      {"a boundary-like line", "b", {{"part.ks", std::string("\r\n--===============0123456789==x\r\n--")}}},
      {"empty", "b", {{"part.ks", ""}}},
      {"3 MiB of noise", "b", {{"part.ks", noise(3 * 1024 * 1024 + 17)}}},
      {"a text posing as a file part", "x; filename=\"fake.ks\"\r\n\r\nnot a file", {{"part.ks", noise(2 * 1024 * 1024)}}},
      {"two large attachments", "b", {{"one.ks", noise(1536 * 1024)}, {"two.ks", noise(1536 * 1024 + 1)}}},
  };
  for (const Case& c : cases) {
    // Each case sends a fresh message whose subject names the case.
    std::string thread = sendOk(*alice_, "alice@localhost", std::string("bytes: ") + c.what, c.text, c.files);
    auto items = conversation(*alice_, thread);
    const auto& attachments = items.at("mi").at(0).at(17).list();
    ASSERT_EQ(attachments.size(), c.files.size()) << c.what;
    for (std::size_t k = 0; k < c.files.size(); ++k) {
      const auto& attachment = attachments.at(k).list();
      const std::string& bytes = c.files[k].second;
      // The reported size must equal the byte count, so the empty case expects 0.
      EXPECT_EQ(attachment.at(3).integer(), static_cast<std::int64_t>(bytes.size())) << c.what;
      WireAnswer answer = download(*alice_, attachment.at(0).text(), thread);
      EXPECT_EQ(answer.status, 200) << c.what;
      // Uses a plain boolean check, so a mismatch over megabytes of noise is reported by case name
      // and attachment index rather than by printing both bodies.
      EXPECT_TRUE(answer.body == bytes) << c.what << " #" << k;
    }
  }
}

// Alice owns the thread and bob asks for it; the service answers 404 for both the conversation and
// the download.
TEST_F(Conversations, OtherAccountsAndWrongThreadsReachNoConversationOrAttachment) {
  std::string thread = sendOk(*alice_, "alice@localhost", "private", "b", {{"p.ks", "secret bytes"}});
  auto items = conversation(*alice_, thread);
  std::string attachment = items.at("mi").at(0).at(17).list().at(0).list().at(0).text();
  // Bob's password holds ',', '=' and '%', which must survive form encoding.
  WireClient bob = signedIn(*service_, "bob", "bob password, with = and %");
  EXPECT_EQ(bob.mail({{"q", "in:anywhere"}, {"start", "0"}, {"search", "query"}, {"th", thread}, {"view", "cv"}}).status, 404);
  EXPECT_EQ(download(bob, attachment, thread).status, 404);
  std::string other = sendOk(*alice_, "alice@localhost", "another", "b");
  // A real attachment id paired with another of alice's threads also gets 404, so an attachment is
  // reached only through its own thread.
  EXPECT_EQ(download(*alice_, attachment, other).status, 404);
}

}  // namespace
}  // namespace kestro::testing
