// The doctor's analysis and the resume journal: data an upload of this machine still
// expects waits to be resumed, whole or not, in whatever folder its entry will go;
// every other unnamed data is sorted as before.
#include <gtest/gtest.h>

#include "storage/node_names.h"
#include "storage/node_subject.h"
#include "tools/doctor_analysis.h"

namespace kestro {
namespace {

SubjectNode part(const std::string& dataId, int index) {
  SubjectNode node;
  node.subject = buildSubject("1", dataId, NODE_TYPE_DATA, encode_name("data"), 7, std::to_string(index));
  node.parent_id = "1";
  node.node_id = dataId;
  node.isdata = true;
  node.size = 7;
  node.part_index = index;
  node.body = "/home/alice/" + dataId + ".bin";
  node.thread_id = "t-" + node.subject;
  return node;
}

SubjectNode folder(const std::string& id, const std::string& name) {
  SubjectNode node;
  node.name = name;
  node.subject = buildSubject("0", id, NODE_TYPE_DIR, encode_name(name), 0, "0");
  node.parent_id = "0";
  node.node_id = id;
  node.body = "ROOT/" + name;
  node.thread_id = "t-" + node.subject;
  return node;
}

JournalUpload expected(const std::string& dataId, const std::string& folderId, const std::string& name) {
  JournalUpload upload;
  upload.target = {"alice@localhost", folderId, name};
  upload.local = {"/home/alice/" + dataId + ".bin", 7, 0};
  upload.dataId = dataId;
  return upload;
}

std::vector<std::string> dataIds(const std::vector<DoctorAnalysis::DataGroup>& groups) {
  std::vector<std::string> ids;
  for (const auto& group : groups) ids.push_back(group.data_id);
  return ids;
}

TEST(WaitingUploads, DataTheJournalExpectsWaitsAndIsNeitherTrashedNorRestored) {
  DoctorAnalysis analysis;
  // Kept across the reset that starts every analysis.
  analysis.setExpectedUploads({expected("100", "50", "half.bin"), expected("200", "0", "whole.bin"),
                               expected("300", "0", "nothing-stored-yet.bin")});
  analysis.ResetAll();
  analysis.addNode(folder("50", "Docs"));
  for (const SubjectNode& node : {part("100", 1), part("100", 2), part("200", 1), part("400", 1), part("500", 1),
                                  part("500", 2)}) {
    analysis.addNode(node);
  }
  // Data 200 and 500 end their archives; 100 and 400 do not.
  analysis.analyseAllMsgs([](const DoctorAnalysis::DataGroup& group) {
    return group.data_id == "200" || group.data_id == "500";
  });

  ASSERT_EQ(analysis.waitingUploads().size(), 2u);
  EXPECT_EQ(analysis.waitingUploads()[0].data.data_id, "100");
  EXPECT_EQ(analysis.waitingUploads()[0].remotePath, "ROOT/Docs/half.bin");
  EXPECT_EQ(analysis.waitingUploads()[0].upload.local.path, "/home/alice/100.bin");
  EXPECT_EQ(analysis.waitingUploads()[0].data.indices.distinct, 2u);
  EXPECT_EQ(analysis.waitingUploads()[1].data.data_id, "200");
  EXPECT_EQ(analysis.waitingUploads()[1].remotePath, "ROOT/whole.bin");
  EXPECT_EQ(dataIds(analysis.incompleteData()), std::vector<std::string>{"400"});
  EXPECT_EQ(dataIds(analysis.restorableData()), std::vector<std::string>{"500"});

  // Without the journal's word the same mailbox is damage again.
  analysis.setExpectedUploads({});
  analysis.ResetAll();
  analysis.addNode(part("100", 1));
  analysis.analyseAllMsgs([](const DoctorAnalysis::DataGroup&) { return false; });
  EXPECT_TRUE(analysis.waitingUploads().empty());
  EXPECT_EQ(dataIds(analysis.incompleteData()), std::vector<std::string>{"100"});
}

}  // namespace
}  // namespace kestro
