#include <gtest/gtest.h>

#include "storage/file_node.h"
#include "storage/gmail_exception.h"
#include "storage/node_names.h"
#include "storage/node_subject.h"
#include "tests/storage/storage_fixture.h"
#include "tools/fs_doctor.h"

namespace kestro {
namespace {

using testing::MailboxOperation;

std::vector<std::string> bodies(const std::vector<SubjectNode>& nodes) {
  std::vector<std::string> result;
  for (const SubjectNode& node : nodes) result.push_back(node.body.value_or("?"));
  return result;
}

class FsDoctorTest : public StorageFixture {
 protected:
  std::shared_ptr<FileNode> upload(const std::shared_ptr<DirNode>& folder, const std::string& name, std::size_t size,
                                   unsigned seed = 1) {
    writeLocalFile(local(name), patternBytes(size, seed));
    return folder->uploadSubFile(local(name));
  }

  void SetUp() override {
    StorageFixture::SetUp();
    doctor_ = std::make_unique<FsDoctor>(*manager_);
  }
  void TearDown() override {
    doctor_.reset();
    StorageFixture::TearDown();
  }

  FsDoctor& doctor() { return *doctor_; }

  std::unique_ptr<FsDoctor> doctor_;
};

TEST_F(FsDoctorTest, AHealthyStoreWithAThreePartFileGivesTwoEmptyLists) {
  auto docs = root_->makeSubDir("Docs");
  ASSERT_TRUE(upload(docs, "big.bin", 2 * 1048576 + 5));  // three parts of 1 MiB
  ASSERT_TRUE(upload(root_, "small.txt", 10));
  doctor().startAnalyze();
  EXPECT_TRUE(doctor().analysis().invalidEntries().empty());
  EXPECT_TRUE(doctor().analysis().orphanedData().empty());
  EXPECT_EQ(doctor().analysis().dataParts().size(), 4u);
}

TEST_F(FsDoctorTest, FindsEntriesAndDataLeftBehindByFailedOperations) {
  auto docs = root_->makeSubDir("Docs");
  auto gone = upload(docs, "gone.txt", 100, 2);
  ASSERT_TRUE(gone);
  // The data of gone.txt disappears behind the tree's back.
  ASSERT_TRUE(manager_->deleteNodeInGmail(*gone->getDataNode(), "test"));
  // An upload whose entry never arrives leaves its data without an entry.
  mailbox_.failMatching(MailboxOperation::Send, " t:f ", 4);
  EXPECT_THROW(upload(root_, "orphan.bin", 1048576 + 3, 3), GmailException);
  // A folder moved into nowhere: its parent id belongs to no message.
  mailbox_.addThread(buildSubject("777", "778", NODE_TYPE_DIR, encode_name("Lost"), 0, "0"),
                     {testing::StoredMessage{buildSubject("777", "778", NODE_TYPE_DIR, encode_name("Lost"), 0, "0"),
                                             "ROOT/Away/Lost", "", {}}});

  doctor().startAnalyze();
  EXPECT_EQ(bodies(doctor().analysis().invalidEntries()),
            (std::vector<std::string>{"ROOT/Away/Lost", "ROOT/Docs/gone.txt"}));
  const auto orphans = doctor().analysis().orphanedData();
  ASSERT_EQ(orphans.size(), 1u);
  EXPECT_EQ(orphans[0].size(), 2u) << "one group however many parts";
  EXPECT_EQ(orphans[0].front().body, local("orphan.bin").string());
}

TEST_F(FsDoctorTest, DeleteAllTrashesExactlyTheInvalidEntries) {
  auto docs = root_->makeSubDir("Docs");
  auto kept = upload(docs, "kept.txt", 10);
  auto gone = upload(docs, "gone.txt", 10, 2);
  ASSERT_TRUE(kept && gone);
  ASSERT_TRUE(manager_->deleteNodeInGmail(*gone->getDataNode(), "test"));
  mailbox_.addThread(buildSubject("777", "778", NODE_TYPE_DIR, encode_name("Lost"), 0, "0"));
  mailbox_.addThread(buildSubject("778", "779", NODE_TYPE_DIR, encode_name("Below"), 0, "0"));

  doctor().startAnalyze();
  ASSERT_EQ(doctor().analysis().invalidEntries().size(), 3u);
  EXPECT_EQ(doctor().deleteAllInvalid(), 3u);
  EXPECT_TRUE(doctor().analysis().invalidEntries().empty());

  doctor().startAnalyze();
  EXPECT_TRUE(doctor().analysis().invalidEntries().empty());
  EXPECT_EQ(names(relist()->findChildNodeByPath("Docs")->getChildren()), std::vector<std::string>{"kept.txt"});
}

TEST_F(FsDoctorTest, ADeletionThatFailsKeepsTheEntriesNotYetHandled) {
  mailbox_.addThread(buildSubject("777", "778", NODE_TYPE_DIR, encode_name("A"), 0, "0"));
  mailbox_.addThread(buildSubject("777", "779", NODE_TYPE_DIR, encode_name("B"), 0, "0"));
  doctor().startAnalyze();
  ASSERT_EQ(doctor().analysis().invalidEntries().size(), 2u);
  mailbox_.failMatching(MailboxOperation::Search, "n:779", 4);
  EXPECT_THROW(doctor().deleteAllInvalid(), GmailException);
  ASSERT_EQ(doctor().analysis().invalidEntries().size(), 1u);
  EXPECT_EQ(doctor().analysis().invalidEntries()[0].node_id, "779");
}

TEST_F(FsDoctorTest, RestoredDataGetsAnEntryInTheRootThatDownloadsTheUploadedBytes) {
  const std::string content = patternBytes(1048576 + 77, 5);
  writeLocalFile(local("report.doc"), content);
  mailbox_.failMatching(MailboxOperation::Send, " t:f ", 4);
  EXPECT_THROW(root_->uploadSubFile(local("report.doc")), GmailException);

  doctor().startAnalyze();
  ASSERT_EQ(doctor().analysis().orphanedData().size(), 1u);
  const std::string dataId = doctor().analysis().orphanedData()[0].front().node_id;
  const auto restored = doctor().restoreAllData();
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_TRUE(doctor().analysis().orphanedData().empty());

  auto listed = relist()->getSubFiles();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]->getName().rfind("report.doc_", 0), 0u) << listed[0]->getName();
  EXPECT_EQ(listed[0]->getSize(), content.size());
  EXPECT_EQ(listed[0]->getExtraInfo(), dataId);
  ASSERT_TRUE(listed[0]->download(local("back.doc"), false));
  EXPECT_EQ(readLocalFile(local("back.doc")), content);

  doctor().startAnalyze();
  EXPECT_TRUE(doctor().analysis().invalidEntries().empty());
  EXPECT_TRUE(doctor().analysis().orphanedData().empty());
}

TEST_F(FsDoctorTest, RestoredNamesComeFromTheLastComponentOfTheUploadPath) {
  struct Case { std::string uploadPath, baseName; };
  for (const Case& c : std::vector<Case>{{"C:\\work\\report.doc", "report.doc"},
                                         {"/home/u/notes", "notes"},
                                         {"mixed/dir\\name.txt", "name.txt"},
                                         {"plain", "plain"},
                                         {"", ""}}) {
    EXPECT_EQ(restoredFileBaseName(c.uploadPath), c.baseName) << c.uploadPath;
  }
}

TEST_F(FsDoctorTest, ASearchThatFailsLeavesEmptyTablesAndNothingToRepair) {
  mailbox_.addThread(buildSubject("777", "778", NODE_TYPE_DIR, encode_name("A"), 0, "0"));
  doctor().startAnalyze();
  ASSERT_EQ(doctor().analysis().invalidEntries().size(), 1u);
  mailbox_.failCalls(MailboxOperation::Search, mailbox_.callCount(MailboxOperation::Search) + 1, 4);
  EXPECT_THROW(doctor().startAnalyze(), GmailException);
  EXPECT_TRUE(doctor().analysis().invalidEntries().empty());

  const std::size_t sends = mailbox_.callCount(MailboxOperation::Send);
  const std::size_t trashes = mailbox_.callCount(MailboxOperation::Trash);
  EXPECT_EQ(doctor().deleteAllInvalid(), 0u);
  EXPECT_TRUE(doctor().restoreAllData().empty());
  EXPECT_EQ(mailbox_.callCount(MailboxOperation::Send), sends);
  EXPECT_EQ(mailbox_.callCount(MailboxOperation::Trash), trashes);
}

TEST_F(FsDoctorTest, SubjectsTheThreadListEscapesAreReadFromTheFirstMessage) {
  mailbox_.setEscapeThreadListSubjects(true);
  auto docs = root_->makeSubDir("Docs");
  ASSERT_TRUE(upload(docs, "a.txt", 10));
  doctor().startAnalyze();
  EXPECT_TRUE(doctor().analysis().invalidEntries().empty());
  EXPECT_EQ(doctor().analysis().validEntries().size(), 4u);
}

}  // namespace
}  // namespace kestro
