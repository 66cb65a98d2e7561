#include <gtest/gtest.h>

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
  for (const std::string bad : {"w5/Dnw==", "RG9jcw=", "RG9jcw", "RG9j`w==", "+-8="}) {
    EXPECT_THROW(decode_name(bad), StoredFormatError) << bad;
  }
}

TEST(NodeNames, NonUtf8NamesAreReadAsGb2312) {
  // "中文" in GB2312.
  EXPECT_EQ(decode_name(encode_name("\xd6\xd0\xce\xc4")), "中文");
}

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
    auto parsed = parseSubject(c.subject);
    ASSERT_TRUE(parsed) << c.subject;
    EXPECT_EQ(parsed->nodeid, c.nodeid);
    EXPECT_EQ(parsed->nodename, c.nodename);
    EXPECT_EQ(parsed->nodesize, c.nodesize);
    EXPECT_EQ(parsed->extrainfo, c.extrainfo);
  }
}

TEST(NodeSubject, DoesNotParseBrokenSubjects) {
  for (const std::string subject : {"kestro1: [p:0 n:5 t:d nm:RG9jcw== sz:1a ex:0]",
                                    "kestro1: [p:0 n:5 t:d nm: sz:0 ex:0]",
                                    "kestro2: [p:0 n:5 t:d nm:RG9jcw== sz:0 ex:0]",
                                    "kestro1: [p:0 n:5 t:d nm:RG9jcw== sz:0 ex:0",
                                    "hello"}) {
    EXPECT_FALSE(parseSubject(subject)) << subject;
  }
}

TEST(NodeId, ClockFormAndStrictlyIncreasing) {
  EXPECT_EQ(nodeIdForTime(1200000000.567), "120000000156");
  std::string previous = generateNodeID();
  for (int i = 0; i < 1000; ++i) {
    const std::string next = generateNodeID();
    ASSERT_LT(std::stoull(previous), std::stoull(next));
    previous = next;
  }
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
