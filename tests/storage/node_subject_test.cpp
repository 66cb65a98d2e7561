/*
 * Pins the text formats the storage layer writes into mailbox subjects and reads back from them.
 * Node names are stored in a Base64 variant, with a GB2312 fallback for bytes that are not UTF-8.
 * Subjects are built in three forms and parsed wherever their marker sits. Node ids must rise
 * within a process and stay unique across two forked processes, and date texts and paths are cut
 * down to what the tree shows.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "storage/node_date.h"
#include "storage/node_id.h"
#include "storage/node_names.h"
#include "storage/node_subject.h"
#include "storage/remote_path.h"
#include "storage/stored_format_error.h"

namespace kestro {
namespace {

// The alphabet puts '-' where standard Base64 has '/', as in "w5-Dnw==", keeps '+' and pads with
// '='. An empty name gives an empty string. Only UTF-8 names are decoded back here, because
// decoding refuses the last case's bytes.
TEST(NodeNames, EncodeAndDecodeWithDashForSixtyThree) {
  struct Case { std::string name, encoded; };
  for (const Case& c : std::vector<Case>{{"Docs", "RG9jcw=="}, {"data", "ZGF0YQ=="}, {"ßß", "w5-Dnw=="}, {"", ""},
                                         {"a b/c", "YSBiL2M="}, {"\xfb\xff", "+-8="}}) {
    EXPECT_EQ(encode_name(c.name), c.encoded) << c.name;
    if (isValidUtf8(c.name)) {
      EXPECT_EQ(decode_name(c.encoded), c.name) << c.encoded;
    }
  }
}

TEST(NodeNames, DecodingRefusesForeignAlphabetBadPaddingAndUndecodableBytes) {
  // Refused in order: the standard '/' alphabet, one '=' short, no padding, a character outside
  // the alphabet, and bytes that are neither UTF-8 nor readable by the GB2312 fallback.
  for (const std::string bad : {"w5/Dnw==", "RG9jcw=", "RG9jcw", "RG9j`w==", "+-8="}) {
    EXPECT_THROW(decode_name(bad), StoredFormatError) << bad;
  }
}

TEST(NodeNames, NonUtf8NamesAreReadAsGb2312) {
  // "中文" in GB2312.
  EXPECT_EQ(decode_name(encode_name("\xd6\xd0\xce\xc4")), "中文");
}

// The full form is the marker, then p, n, t, nm, sz and ex; NODE_TYPE_DIR writes "d" and
// NODE_TYPE_DATA writes "a". The id-only form ends at the type with no space. The children form
// ends with a space after the parent, so a containing search for parent 1 does not also hit parent
// 12.
TEST(NodeSubject, BuildsTheThreeForms) {
  EXPECT_EQ(buildSubject("0", "120000000156", NODE_TYPE_DIR, "RG9jcw==", 0, "0"),
            "kestro1: [p:0 n:120000000156 t:d nm:RG9jcw== sz:0 ex:0]");
  EXPECT_EQ(buildSubject("1", "120000000300", NODE_TYPE_DATA, "ZGF0YQ==", 1234, "2"),
            "kestro1: [p:1 n:120000000300 t:a nm:ZGF0YQ== sz:1234 ex:2]");
  EXPECT_EQ(buildSubjectIdOnly("-1", "0", NODE_TYPE_DIR), "kestro1: [p:-1 n:0 t:d");
  EXPECT_EQ(buildSearchChildrenSubject("0"), "kestro1: [p:0 ");
}

TEST(NodeSubject, ParsesAnywhereInTheSubject) {
  struct Case { std::string subject; std::string nodeid, nodename, nodesize, extrainfo; };
  for (const Case& c : std::vector<Case>{
           {"kestro1: [p:0 n:5 t:d nm:RG9jcw== sz:0 ex:0]", "5", "RG9jcw==", "0", "0"},
           {"Re: kestro1: [p:0 n:5 t:d nm:RG9jcw== sz:0 ex:0]", "5", "RG9jcw==", "0", "0"},
           {"kestro1: [p:0 n:7 t:f nm:YQ== sz:1234 ex:99] trailing", "7", "YQ==", "1234", "99"},
           {"kestro1: [p:1 n:8 t:a nm:ZGF0YQ== sz:3 ex:5]", "8", "ZGF0YQ==", "3", "5"}}) {
    // parseSubject finds the marker anywhere, so a "Re: " prefix or trailing text still yields the
    // fields, each kept as text.
    auto parsed = parseSubject(c.subject);
    ASSERT_TRUE(parsed) << c.subject;
    EXPECT_EQ(parsed->nodeid, c.nodeid);
    EXPECT_EQ(parsed->nodename, c.nodename);
    EXPECT_EQ(parsed->nodesize, c.nodesize);
    EXPECT_EQ(parsed->extrainfo, c.extrainfo);
  }
}

TEST(NodeSubject, DoesNotParseBrokenSubjects) {
  // A non-digit size, an empty name, another marker version, a missing closing bracket or no
  // marker at all gives an empty result rather than an exception.
  for (const std::string subject : {"kestro1: [p:0 n:5 t:d nm:RG9jcw== sz:1a ex:0]",
                                    "kestro1: [p:0 n:5 t:d nm: sz:0 ex:0]",
                                    "kestro2: [p:0 n:5 t:d nm:RG9jcw== sz:0 ex:0]",
                                    "kestro1: [p:0 n:5 t:d nm:RG9jcw== sz:0 ex:0",
                                    "hello"}) {
    EXPECT_FALSE(parseSubject(subject)) << subject;
  }
}

TEST(NodeId, TheClockFormGrowsWithinAProcessAndRandomDigitsFollowIt) {
  EXPECT_EQ(nodeIdForTime(1200000000.567), "120000000156");
  // The clock part is the id without its last NODE_ID_RANDOM_DIGITS digits. Ids are all digits,
  // and across 1000 ids made back to back the clock part must rise strictly, even when the clock
  // has not moved.
  const auto clockPart = [](const std::string& id) {
    EXPECT_GT(id.size(), static_cast<std::size_t>(NODE_ID_RANDOM_DIGITS)) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    return std::stoull(id.substr(0, id.size() - NODE_ID_RANDOM_DIGITS));
  };
  std::string previous = generateNodeID();
  for (int i = 0; i < 1000; ++i) {
    const std::string next = generateNodeID();
    ASSERT_LT(clockPart(previous), clockPart(next));
    previous = next;
  }
  // A new id still parses as a subject's node id.
  const std::string subject = buildSubject("0", previous, NODE_TYPE_FILE, "YQ==", 1, generateNodeID());
  const auto parsed = parseSubject(subject);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->nodeid, previous);
}

// Two processes making a burst of ids at the same moment (kestro-cli beside the window,
// or two computers on one account) never make the same id.
TEST(NodeId, TwoProcessesMakingBurstsAtOnceShareNoId) {
  constexpr int PER_PROCESS = 20000;
  int pipes[2][2];
  pid_t children[2];
  int start[2];
  // Children block on this pipe until the parent has forked both and writes one byte for each.
  // Each child closes its write end, so its read sees end of file and exits rather than hangs if
  // the parent never writes.
  ASSERT_EQ(::pipe(start), 0);
  for (int child = 0; child < 2; ++child) {
    ASSERT_EQ(::pipe(pipes[child]), 0);
    children[child] = ::fork();
    ASSERT_GE(children[child], 0);
    if (children[child] == 0) {
      ::close(pipes[child][0]);
      ::close(start[1]);
      char go = 0;
      if (::read(start[0], &go, 1) != 1) ::_exit(2);  // both begin together
      std::string ids;
      for (int i = 0; i < PER_PROCESS; ++i) ids += generateNodeID() + "\n";
      const char* data = ids.data();
      std::size_t left = ids.size();
      while (left > 0) {
        const ssize_t n = ::write(pipes[child][1], data, left);
        if (n <= 0) ::_exit(3);
        data += n;
        left -= static_cast<std::size_t>(n);
      }
      ::_exit(0);
    }
    ::close(pipes[child][1]);
  }
  ::close(start[0]);
  ASSERT_EQ(::write(start[1], "gg", 2), 2);
  ::close(start[1]);

  std::map<std::string, int> seen;
  std::size_t clockFormsMet = 0;
  std::set<std::string> clockForms[2];
  for (int child = 0; child < 2; ++child) {
    std::string received;
    char buffer[65536];
    // Each pipe is drained before waitpid: 20000 ids can exceed what a pipe holds, so a child
    // blocked on write would never exit if the parent waited first.
    for (ssize_t n; (n = ::read(pipes[child][0], buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
    ::close(pipes[child][0]);
    int status = 0;
    ASSERT_EQ(::waitpid(children[child], &status, 0), children[child]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::istringstream lines(received);
    std::size_t count = 0;
    for (std::string id; std::getline(lines, id); ++count) {
      ++seen[id];
      clockForms[child].insert(id.substr(0, id.size() - NODE_ID_RANDOM_DIGITS));
    }
    EXPECT_EQ(count, static_cast<std::size_t>(PER_PROCESS));
  }
  // Counts the clock forms both children produced. A shared one proves the bursts overlapped, so
  // the uniqueness check below is not passing merely because the runs took turns.
  for (const std::string& form : clockForms[0]) clockFormsMet += clockForms[1].count(form);
  EXPECT_GT(clockFormsMet, 0u) << "the two bursts ran at the same time, so their clock forms met";
  for (const auto& [id, count] : seen) EXPECT_EQ(count, 1) << id;
}

TEST(NodeDate, TakesTheBoldTextAndDecodesEscapes) {
  struct Case { std::string sentDate, shown; };
  for (const Case& c : std::vector<Case>{{"<b>Dec 16</b>", "Dec 16"},
                                         {"10:42 am", "10:42 am"},
                                         {"<b>Dec\\u0020 16</b>", "Dec  16"},
                                         {"Dec<b\\> 16</b\\>", "Dec 16"},
                                         {"<b></b>", "<b></b>"}}) {
    EXPECT_EQ(_parseNodeSentDate(c.sentDate), c.shown) << c.sentDate;
  }
  EXPECT_THROW(_parseNodeSentDate("<b>\\u4e2d</b>"), StoredFormatError);
  EXPECT_THROW(_parseNodeSentDate("\\u00e9"), StoredFormatError);  // above 127 on Unicode text
  EXPECT_THROW(_parseNodeSentDate("\xff"), StoredFormatError);
  EXPECT_EQ(newNodeDate().rfind("Today ", 0), 0u);
}

TEST(RemotePath, LastComponentWithEitherSeparator) {
  EXPECT_EQ(_path_to_name("a\\b/c.txt"), "c.txt");
  EXPECT_EQ(_path_to_name("c.txt"), "c.txt");
  EXPECT_EQ(_path_to_name("a/"), "");
}

}  // namespace
}  // namespace kestro
