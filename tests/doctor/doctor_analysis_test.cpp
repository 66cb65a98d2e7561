#include <gtest/gtest.h>

#include "storage/node_names.h"
#include "storage/node_subject.h"
#include "tools/doctor_analysis.h"
#include "tools/subject_node.h"

namespace kestro {
namespace {

SubjectNode folder(const std::string& parent, const std::string& id) {
  SubjectNode node;
  node.subject = buildSubject(parent, id, NODE_TYPE_DIR, encode_name("d" + id), 0, "0");
  node.parent_id = parent;
  node.node_id = id;
  node.body = "ROOT/d" + id;
  return node;
}

SubjectNode file(const std::string& parent, const std::string& id, const std::string& dataId) {
  SubjectNode node = folder(parent, id);
  node.subject = buildSubject(parent, id, NODE_TYPE_FILE, encode_name("f" + id), 7, dataId);
  node.data_id = dataId;
  node.size = 7;
  return node;
}

SubjectNode part(const std::string& dataId, int index, const std::string& uploadPath = "C:\\up\\x.bin") {
  SubjectNode node;
  node.subject = buildSubject("1", dataId, NODE_TYPE_DATA, encode_name("data"), 7, std::to_string(index));
  node.parent_id = "1";
  node.node_id = dataId;
  node.isdata = true;
  node.size = 7;
  node.body = uploadPath;
  return node;
}

std::vector<std::string> ids(const std::vector<SubjectNode>& nodes) {
  std::vector<std::string> result;
  for (const SubjectNode& node : nodes) result.push_back(node.node_id);
  return result;
}

DoctorAnalysis analyse(const std::vector<SubjectNode>& oldestFirst) {
  DoctorAnalysis analysis;
  for (const SubjectNode& node : oldestFirst) analysis.addNode(node);
  analysis.analyseAllMsgs();
  return analysis;
}

TEST(SubjectNodeParsing, ReadsEachKindAfterCleaningTheServiceMarkup) {
  struct Case {
    std::string subject;
    bool parses;
    std::string nodeId;
    std::optional<std::string> dataId;
    bool isdata;
    std::uint64_t size;
  };
  for (const Case& c : std::vector<Case>{
           {"kestro1: [p:0 n:11 t:d nm:RG9jcw\\u003d\\u003d sz:0 ex:0]", true, "11", std::nullopt, false, 0},
           {"<b>kestro1</b>: [p:0 n:12 t:f nm:YQ== sz:42 ex:13]", true, "12", "13", false, 42},
           {"Re: kestro1: [p:1 n:13 t:a nm:ZGF0YQ== sz:42 ex:2]", true, "13", std::nullopt, true, 42},
           {"kestro1: [p:0 n:14 t:x nm:YQ== sz:0 ex:0]", false, "", std::nullopt, false, 0},
           {"kestro1: [p:0 n:15 t:f nm:YQ== sz:99999999999999999999999 ex:1]", false, "", std::nullopt, false, 0},
           {"kestro2: [p:0 n:16 t:d nm:YQ== sz:0 ex:0]", false, "", std::nullopt, false, 0},
           {"hello", false, "", std::nullopt, false, 0}}) {
    std::optional<SubjectNode> node = _parseNodeFromSubject(c.subject);
    ASSERT_EQ(node.has_value(), c.parses) << c.subject;
    if (!node) continue;
    EXPECT_EQ(node->node_id, c.nodeId) << c.subject;
    EXPECT_EQ(node->data_id, c.dataId) << c.subject;
    EXPECT_EQ(node->isdata, c.isdata) << c.subject;
    EXPECT_EQ(node->size, c.size) << c.subject;
    EXPECT_EQ(node->subject.find("<b>"), std::string::npos);
    EXPECT_EQ(node->subject.find("\\u003d"), std::string::npos);
  }
}

TEST(SubjectNodeParsing, SnippetsThatAreNotUtf8AreMadeReadable) {
  EXPECT_EQ(snippetAsUtf8("C:\\work\\r\xC3\xA9port.doc"), "C:\\work\\r\xC3\xA9port.doc");
  EXPECT_EQ(snippetAsUtf8("a\xE9z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(snippetAsUtf8("cut\xC3"), "cut\xEF\xBF\xBD");
}

TEST(DoctorAnalysisTest, AHealthyTreeGivesNothingToRepair) {
  DoctorAnalysis analysis = analyse({folder("0", "10"), part("21", 1), part("21", 2), part("21", 3),
                                     file("10", "20", "21"), file("0", "30", "31"), part("31", 1)});
  EXPECT_TRUE(analysis.invalidEntries().empty());
  EXPECT_TRUE(analysis.orphanedData().empty());
  EXPECT_EQ(analysis.validEntries().size(), 5u) << "two fixed entries and three stored ones";
}

TEST(DoctorAnalysisTest, EntriesOffTheRootAndFilesWithoutDataAreInvalid) {
  DoctorAnalysis analysis = analyse({
      folder("99", "10"),         // parent never stored
      folder("10", "11"),         // below it
      file("11", "12", "13"),     // below that, data present
      part("13", 1),
      file("0", "20", "21"),      // valid place, data gone
      folder("0", "30"), folder("0", "31"),  // two valid entries in a row
  });
  EXPECT_EQ(ids(analysis.invalidEntries()), (std::vector<std::string>{"10", "11", "12", "20"}));
  EXPECT_EQ(analysis.invalidEntries().back().body, "ROOT/d20");
  EXPECT_EQ(analysis.orphanedData().size(), 1u) << "data of an invalid entry has no valid entry pointing to it";
}

TEST(DoctorAnalysisTest, OrphanedDataIsOneGroupPerDataIdInReadingOrder) {
  DoctorAnalysis analysis = analyse({part("40", 1, "C:\\a\\first.doc"), part("50", 1, "/home/u/other"),
                                     part("40", 2, "C:\\a\\first.doc"), part("40", 3, "C:\\a\\first.doc")});
  const auto groups = analysis.orphanedData();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].size(), 3u);
  EXPECT_EQ(groups[0].front().body, "C:\\a\\first.doc");
  EXPECT_EQ(groups[0].front().subject.find("ex:1]") != std::string::npos, true);
  EXPECT_EQ(groups[1].front().node_id, "50");
}

TEST(DoctorAnalysisTest, ParentsStoredAfterTheirChildrenAreFoundByRepeatedExamination) {
  // A renamed folder's entry is newer than its children's; when a sub-folder and then
  // its parent are renamed, the chain is child, sub-folder, parent in reading order.
  DoctorAnalysis analysis = analyse({file("11", "12", "13"), part("13", 1), folder("10", "11"), folder("0", "10")});
  EXPECT_TRUE(analysis.invalidEntries().empty());
  EXPECT_TRUE(analysis.orphanedData().empty());
}

TEST(DoctorAnalysisTest, EntriesSharingTheirMissingDataAreAllInvalid) {
  DoctorAnalysis analysis = analyse({file("0", "20", "21"), file("0", "22", "21")});
  EXPECT_EQ(ids(analysis.invalidEntries()), (std::vector<std::string>{"20", "22"}));
}

TEST(DoctorAnalysisTest, AResetBringsBackTheTwoFixedEntries) {
  DoctorAnalysis analysis = analyse({folder("99", "10"), part("40", 1)});
  analysis.ResetAll();
  EXPECT_TRUE(analysis.invalidEntries().empty());
  EXPECT_TRUE(analysis.orphanedData().empty());
  ASSERT_EQ(analysis.validEntries().size(), 2u);
  EXPECT_EQ(analysis.validEntries().at("0").subject, "ROOT");
  EXPECT_EQ(analysis.validEntries().at("1").subject, "DATAROOT");
  EXPECT_EQ(analysis.validEntries().at("1").parent_id, "-1");
}

}  // namespace
}  // namespace kestro
