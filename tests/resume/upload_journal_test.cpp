// The journal outlives the run that wrote it: what one process records, the next one
// reads back, and a target holds one upload at a time.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "storage/upload_journal.h"
#include "storage/node_manager.h"
#include "tests/support/memory_mailbox.h"
#include "tests/support/scratch_folder.h"
#include "tools/fs_doctor.h"

namespace kestro {
namespace {

JournalUpload uploadOf(const std::string& remoteName, const std::string& dataId) {
  JournalUpload upload;
  upload.target = {"alice@localhost", "120000000156", remoteName};
  upload.local = {"/home/alice/" + remoteName, 5 * 1048576 + 3, 1700000000123456789};
  upload.dataId = dataId;
  upload.partSize = 1048576;
  upload.stamp = {"kestro_12345678.tmp", 0x5A216C3Au};
  return upload;
}

TEST(UploadJournal, KeepsUploadsAndTheirPartsAcrossRunsOneUploadPerTarget) {
  testing::ScratchFolder scratch;
  const auto file = scratch.path() / "kestro_resume.db";
  const std::string digest = sha256Of("part one");
  ASSERT_EQ(digest.size(), 32u);
  std::int64_t kept = 0;
  {
    UploadJournal journal(file);
    const std::int64_t replaced = journal.begin(uploadOf("a.bin", "111"));
    journal.partStored(replaced, {1, 1048576, sha256Of("old")});
    // A new upload to the same target takes the row over, without the old parts.
    kept = journal.begin(uploadOf("a.bin", "222"));
    journal.partStored(kept, {1, 1048576, digest});
    journal.partStored(kept, {2, 17, sha256Of("part two")});
    journal.partStored(kept, {2, 17, sha256Of("part two, sent again")});
    const std::int64_t other = journal.begin(uploadOf("b.bin", "333"));
    journal.forget(other);
  }

  UploadJournal reopened(file);
  const std::optional<JournalUpload> found = reopened.find(uploadOf("a.bin", "").target);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->rowId, kept);
  EXPECT_EQ(found->dataId, "222");
  EXPECT_TRUE(found->local == uploadOf("a.bin", "").local);
  EXPECT_EQ(found->partSize, 1048576u);
  EXPECT_EQ(found->stamp.entryName, "kestro_12345678.tmp");
  EXPECT_EQ(found->stamp.dosDateTime, 0x5A216C3Au);
  ASSERT_EQ(found->parts.size(), 2u);
  EXPECT_EQ(found->parts.at(1).sha256, digest);
  EXPECT_EQ(found->parts.at(2).size, 17u);
  EXPECT_EQ(found->parts.at(2).sha256, sha256Of("part two, sent again"));

  EXPECT_FALSE(reopened.find(uploadOf("b.bin", "").target)) << "forgotten";
  EXPECT_EQ(reopened.uploads("alice@localhost").size(), 1u);
  EXPECT_TRUE(reopened.uploads("bob@localhost").empty());
  reopened.forget(kept);
  EXPECT_TRUE(reopened.uploads().empty());
}

TEST(UploadJournal, AFileThatIsNoJournalIsRefused) {
  testing::ScratchFolder scratch;
  const auto file = scratch.path() / "kestro_resume.db";
  std::ofstream(file) << "not a database, but a long enough text to be read as one: " << std::string(200, 'x');
  EXPECT_THROW(UploadJournal{file}, UploadJournalError);
}

// A run stopped by the user (or the scheduler) while it commits a part's row holds the
// journal's write lock; the doctor reading the journal meanwhile must still get it.
TEST(UploadJournal, AWriterStoppedInItsCommitKeepsNoReaderOut) {
  testing::ScratchFolder scratch;
  const auto file = scratch.path() / "kestro_resume.db";
  UploadJournal(file).begin(uploadOf("a.bin", "111"));

  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE; UPDATE uploads SET started = started", nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(UploadJournal(file).uploads("alice@localhost").size(), 1u);
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
}

// A journal that cannot be read may list uploads under way: the doctor must stop rather
// than take their data for damage.
TEST(UploadJournal, AJournalThatCannotBeReadStopsTheDoctorInsteadOfPassingForEmpty) {
  testing::ScratchFolder scratch;
  const auto file = scratch.path() / "kestro_resume.db";
  std::ofstream(file) << "this is no journal, and not empty either";
  testing::MemoryMailbox store;
  NodeManager manager([&store](const std::string& user, const std::string& password, const std::optional<std::string>&) {
    return std::unique_ptr<Mailbox>(store.openAs(user, password));
  });
  ASSERT_TRUE(manager.login("alice", "alice-password", std::nullopt));
  manager.setResumeJournal(file);
  EXPECT_THROW(manager.pendingUploads(), UploadJournalError);
  FsDoctor doctor(manager, {});
  EXPECT_THROW(doctor.startAnalyze(), UploadJournalError);
}

}  // namespace
}  // namespace kestro
