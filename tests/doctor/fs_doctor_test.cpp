/*
 * In-process tests of FsDoctor, the store's repair tool, run against a MemoryMailbox whose
 * sessions are wrapped in DoctorMailbox. Each test damages the store through the mailbox's fault
 * injection, `trashWhere` or hand-built threads, runs `startAnalyze`, and then calls
 * `deleteAllInvalid`, `restoreAllData` or `deleteIncompleteData`. It then checks the analysis
 * tables, the repair outcomes and the mailbox's call counts. Repairs act on the tables of the last
 * analysis and drop what they handle, so each repair round needs a fresh `startAnalyze` first. The
 * fixture and every wrapped session share the `missed_` set, and the doctor's clock and sleep are
 * injected, so a test can hide threads, age the data or act during the doctor's wait.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "storage/data_node.h"
#include "storage/file_node.h"
#include "storage/gmail_exception.h"
#include "storage/node_names.h"
#include "storage/node_subject.h"
#include "storage/mailbox_operations.h"
#include "tests/storage/storage_fixture.h"
#include "tools/fs_doctor.h"
#include "webmail/forwarding_mailbox.h"

namespace kestro {
namespace {

using testing::MailboxOperation;

// The in-process mailbox as the doctor's session sees it: retries do not pause, and
// the doctor's whole-mailbox search can be made to miss threads, as a listing walked by
// pages misses threads that slid onto a page already read while another run changed
// the mailbox. Every other search (the doctor's fresh looks) sees everything.
class DoctorMailbox : public ForwardingMailbox {
 public:
  // `missed` is shared with the fixture, so a test can change it between analyses and every
  // session already open sees the change.
  DoctorMailbox(std::unique_ptr<Mailbox> inner, std::shared_ptr<std::set<std::string>> missed)
      : ForwardingMailbox(std::move(inner)), missed_(std::move(missed)) {}

  // Only the doctor's exact whole-mailbox query is filtered; every other query, including the
  // doctor's fresh looks, passes unchanged.
  GmailSearchResult getMessagesByQuery(const std::string& query, bool allPages) override {
    GmailSearchResult found = inner().getMessagesByQuery(query, allPages);
    if (query != std::string("subject:") + DOCTOR_SEARCH_SUBJECT) return found;
    std::vector<GmailThread> kept;
    for (GmailThread& thread : found) {
      bool miss = false;
      // A thread is dropped when its subject contains any text in the set; for example, " n:<id>
      // t:f" hides the entry thread of file <id>.
      for (const std::string& text : *missed_) miss = miss || thread.subject.find(text) != std::string::npos;
      if (!miss) kept.push_back(thread);
    }
    return GmailSearchResult(found.account, found.search, std::move(kept));
  }
  // Retries follow at once, so tests that fail a call NUMBER_RETRIES times do not wait.
  void pauseBeforeRetry(std::chrono::milliseconds) override {}

 private:
  std::shared_ptr<std::set<std::string>> missed_;
};

// Formats a time as the date text of a message from today, such as 09:05 PM becoming "9:05 pm":
// 12-hour clock, leading zero dropped, lower case.
std::string timeOfDayText(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char text[16];
  std::strftime(text, sizeof text, "%I:%M %p", &local);
  std::string result = text[0] == '0' ? text + 1 : text;
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// The outcomes with the given `repaired` flag, as "item: note" in the doctor's order, ready to
// compare with expected lists.
std::vector<std::string> items(const std::vector<RepairOutcome>& outcomes, bool repaired) {
  std::vector<std::string> result;
  for (const RepairOutcome& outcome : outcomes) {
    if (outcome.repaired == repaired) result.push_back(outcome.item + ": " + outcome.note);
  }
  return result;
}

class FsDoctorTest : public TemporaryFolderFixture {
 protected:
  void SetUp() override {
    TemporaryFolderFixture::SetUp();
    // Stored long ago, unless a test says otherwise: no data is still being uploaded.
    mailbox_.setDateText("1/2/20");
    // Every login of the manager gets a DoctorMailbox over a MemoryMailbox session, sharing
    // `missed_`.
    connect([this](const std::string& user, const std::string& password, const std::optional<std::string>&) {
      return std::unique_ptr<Mailbox>(std::make_unique<DoctorMailbox>(mailbox_.openAs(user, password), missed_));
    });
    doctor_ = std::make_unique<FsDoctor>(*manager_, quickOptions());
  }
  void TearDown() override {
    // The doctor goes first, since it was built from *manager_, before the base fixture's
    // teardown.
    doctor_.reset();
    TemporaryFolderFixture::TearDown();
  }

  std::shared_ptr<FileNode> upload(const std::shared_ptr<DirNode>& folder, const std::string& name, std::size_t size,
                                   unsigned seed = 1) {
    // patternBytes gives the same bytes for the same size and seed, so readBack can be compared
    // with a fresh call; the node is null when the upload fails.
    writeLocalFile(local(name), patternBytes(size, seed));
    return folder->uploadSubFile(local(name));
  }

  // Trashes every thread whose subject contains `text`, behind the tree's back.
  void trashWhere(const std::string& text, std::size_t atMost = SIZE_MAX) {
    auto session = mailbox_.openAs("alice", "alice-password");
    for (GmailThread& thread : session->getMessagesByQuery("subject:" + text)) {
      if (atMost-- == 0) break;
      session->trashThread(thread);
    }
  }

  // Reads through a fresh listing; a missing entry or failed download gives a marker text instead
  // of failing, so the EXPECT shows which happened.
  std::string readBack(const std::string& remotePath) {
    auto node = std::dynamic_pointer_cast<FileNode>(relist()->findChildNodeByPath(remotePath));
    if (!node) return "<no entry " + remotePath + ">";
    std::filesystem::remove(local("back"));
    if (!node->download(local("back"), false)) return "<download failed>";
    return readLocalFile(local("back"));
  }

  FsDoctor& doctor() { return *doctor_; }

  // The default settle time, seen an hour from now, so that what the test stored has
  // settled; no waiting for the second look (sleeps are recorded).
  FsDoctorOptions quickOptions() {
    FsDoctorOptions options;
    // An hour ahead of real time, so data stored during the test counts as settled; tests that
    // need "now" replace this clock.
    options.clock = [] { return std::chrono::system_clock::now() + std::chrono::hours(1); };
    // Nothing sleeps; each duration is recorded and `duringWait_`, if set, runs in its place, so a
    // test can change the mailbox while the doctor waits.
    options.sleep = [this](std::chrono::milliseconds duration) {
      slept_.push_back(duration);
      if (duringWait_) duringWait_();
    };
    return options;
  }

  std::vector<std::chrono::milliseconds> slept_;
  std::function<void()> duringWait_;

  testing::MemoryMailbox mailbox_;
  std::shared_ptr<std::set<std::string>> missed_ = std::make_shared<std::set<std::string>>();
  std::unique_ptr<FsDoctor> doctor_;
};

TEST_F(FsDoctorTest, AHealthyStoreGivesNothingToRepairAtOneAttachmentFetchPerDataNode) {
  auto docs = root_->makeSubDir("Docs");
  // 2 MiB + 5 bytes make three parts, and small.txt one: four parts in two data nodes.
  ASSERT_TRUE(upload(docs, "big.bin", 2 * 1048576 + 5));  // three parts of 1 MiB
  ASSERT_TRUE(upload(root_, "small.txt", 10));
  const std::size_t fetches = mailbox_.callCount(MailboxOperation::Attachment);
  doctor().startAnalyze();
  // One attachment fetch for each of the two data nodes, not one per part.
  EXPECT_EQ(mailbox_.callCount(MailboxOperation::Attachment) - fetches, 2u);
  EXPECT_TRUE(doctor().analysis().invalidEntries().empty());
  EXPECT_TRUE(doctor().analysis().restorableData().empty());
  EXPECT_TRUE(doctor().analysis().incompleteData().empty());
  EXPECT_TRUE(doctor().analysis().lostFolders().empty());
  EXPECT_EQ(doctor().analysis().dataParts().size(), 4u);
}

TEST_F(FsDoctorTest, ADeletionCutShortLeavesAnInvalidEntryThatTheDoctorReports) {
  // rm trashes the data first, newest part first; killed after two of three parts, the
  // entry stays and part 1 is left: no gap, but no archive end either.
  auto docs = root_->makeSubDir("Docs");
  auto half = upload(docs, "half.bin", 2 * 1048576 + 5);
  ASSERT_TRUE(half);
  // Trash calls fail from the third one from now on, so unlink throws after two parts are trashed
  // and leaves the entry and one part.
  mailbox_.failCalls(MailboxOperation::Trash, mailbox_.callCount(MailboxOperation::Trash) + 3, 100);
  EXPECT_THROW(half->unlink(), GmailException);
  mailbox_.clearFaults();

  doctor().startAnalyze();
  ASSERT_EQ(doctor().analysis().invalidEntries().size(), 1u);
  EXPECT_EQ(doctor().analysis().invalidEntries()[0].defect, DoctorAnalysis::Defect::DataIncomplete);
  EXPECT_EQ(doctor().analysis().currentPath(doctor().analysis().invalidEntries()[0].entry), "ROOT/Docs/half.bin");
  const auto outcomes = doctor().deleteAllInvalid();
  EXPECT_EQ(items(outcomes, true), (std::vector<std::string>{"ROOT/Docs/half.bin: trashed"}));

  // Its last part is now orphaned incomplete data, listed apart and never restored.
  doctor().startAnalyze();
  EXPECT_TRUE(doctor().analysis().invalidEntries().empty());
  EXPECT_TRUE(doctor().analysis().restorableData().empty());
  ASSERT_EQ(doctor().analysis().incompleteData().size(), 1u);
  // Only one part index is present.
  EXPECT_EQ(doctor().analysis().incompleteData()[0].indices.distinct, 1u);
  // Incomplete data is never restored, so there is no outcome at all.
  EXPECT_TRUE(doctor().restoreAllData().empty());
  EXPECT_EQ(items(doctor().deleteIncompleteData(), true).size(), 1u);
  doctor().startAnalyze();
  EXPECT_TRUE(doctor().analysis().incompleteData().empty());
  // The folder's thread is the only one left.
  EXPECT_TRUE(mailbox_.subjects().size() == 1u) << "only the folder is left";
}

TEST_F(FsDoctorTest, DataOfAnUploadStillRunningIsNeitherRestoredNorTrashed) {
  // Parts stored a minute ago, the last of them missing or the entry not sent yet.
  mailbox_.setDateText(timeOfDayText(std::chrono::system_clock::now() - std::chrono::minutes(1)));
  writeLocalFile(local("running.bin"), patternBytes(2 * 1048576 + 5, 3));
  // Every send of the subject containing " ex:3]" fails, so running.bin's upload throws with its
  // last part missing: incomplete data.
  mailbox_.failMatching(MailboxOperation::Send, " ex:3]", NUMBER_RETRIES);
  EXPECT_THROW(root_->uploadSubFile(local("running.bin")), GmailException);
  writeLocalFile(local("paused.bin"), patternBytes(1048576 + 5, 4));
  // Here the entry's send fails on every retry: all parts are stored, but no entry names them, so
  // the data is restorable.
  mailbox_.failMatching(MailboxOperation::Send, " t:f ", NUMBER_RETRIES);
  EXPECT_THROW(root_->uploadSubFile(local("paused.bin")), GmailException);

  FsDoctorOptions now = quickOptions();
  // Real time, so the minute-old parts are younger than the settle time.
  now.clock = [] { return std::chrono::system_clock::now(); };
  FsDoctor doctorNow(*manager_, now);
  doctorNow.startAnalyze();
  ASSERT_EQ(doctorNow.analysis().incompleteData().size(), 1u);
  ASSERT_EQ(doctorNow.analysis().restorableData().size(), 1u);
  const std::size_t before = mailbox_.subjects().size();
  const auto restored = doctorNow.restoreAllData();
  const auto trashed = doctorNow.deleteIncompleteData();
  EXPECT_TRUE(items(restored, true).empty());
  EXPECT_TRUE(items(trashed, true).empty());
  ASSERT_EQ(items(restored, false).size(), 1u);
  // The skipped restore's note gives the reason: the data is younger than 15 minutes.
  EXPECT_NE(items(restored, false)[0].find("younger than 15 minutes"), std::string::npos) << items(restored, false)[0];
  EXPECT_EQ(mailbox_.subjects().size(), before);
  // A skipped group stays in the table for a later run.
  EXPECT_EQ(doctorNow.analysis().restorableData().size(), 1u) << "still listed for a later run";

  // Once the parts have settled, the same data is restored and trashed.
  FsDoctorOptions twentyMinutesLater = quickOptions();
  // Twenty minutes on, past the 15 minutes, the same two groups are handled.
  twentyMinutesLater.clock = [] { return std::chrono::system_clock::now() + std::chrono::minutes(20); };
  FsDoctor later(*manager_, twentyMinutesLater);
  later.startAnalyze();
  EXPECT_EQ(items(later.restoreAllData(), true).size(), 1u);
  EXPECT_EQ(items(later.deleteIncompleteData(), true).size(), 1u);

  // A service showing another zone's time: the date texts look old, the upload is not.
  mailbox_.setDateText("1/2/20");
  writeLocalFile(local("another.bin"), patternBytes(100, 8));
  mailbox_.failMatching(MailboxOperation::Send, " t:f ", NUMBER_RETRIES);
  EXPECT_THROW(root_->uploadSubFile(local("another.bin")), GmailException);
  doctorNow.startAnalyze();
  ASSERT_EQ(doctorNow.analysis().restorableData().size(), 1u);
  EXPECT_TRUE(items(doctorNow.restoreAllData(), true).empty());
}

TEST_F(FsDoctorTest, ASkippingListingNeverMakesTheDoctorTrashOrRestoreAHealthyItem) {
  auto docs = root_->makeSubDir("Docs");
  auto team = docs->makeSubDir("Team");
  auto healthy = upload(team, "healthy.bin", 2 * 1048576 + 5);
  auto named = upload(root_, "named.txt", 10, 2);
  ASSERT_TRUE(healthy && named);
  // The listing misses a part of healthy.bin, the folder Team and the entry named.txt.
  missed_->insert(" n:" + healthy->getDataNode()->getNodeId() + " t:a nm:ZGF0YQ== sz:2097157 ex:2]");
  missed_->insert(" n:" + team->getNodeId() + " t:d");
  missed_->insert(" n:" + named->getNodeId() + " t:f");

  doctor().startAnalyze();
  // With Team's entry missed, healthy.bin's entry hangs below a lost folder and is not judged.
  EXPECT_EQ(doctor().analysis().invalidEntries().size(), 0u) << "healthy.bin hangs below the missed folder";
  ASSERT_EQ(doctor().analysis().lostFolders().size(), 1u);
  EXPECT_EQ(doctor().analysis().lostFolders()[0].name, "Team");
  ASSERT_EQ(doctor().analysis().restorableData().size(), 1u) << "named.txt's data looks orphaned";
  missed_->erase(" n:" + team->getNodeId() + " t:d");
  doctor().startAnalyze();
  // With Team back in the search, the missed part makes healthy.bin look incomplete.
  ASSERT_EQ(doctor().analysis().invalidEntries().size(), 1u) << "healthy.bin's data looks incomplete";

  const std::size_t sends = mailbox_.callCount(MailboxOperation::Send);
  const std::size_t trashes = mailbox_.callCount(MailboxOperation::Trash);
  // The tables are built with everything missed, then the misses are lifted, so the repairs' fresh
  // looks see the whole mailbox.
  missed_->insert(" n:" + team->getNodeId() + " t:d");
  doctor().startAnalyze();
  missed_->erase(" n:" + team->getNodeId() + " t:d");
  const auto deleted = doctor().deleteAllInvalid();
  const auto restored = doctor().restoreAllData();
  // No send and no trash: every repair declined after its fresh look.
  EXPECT_EQ(mailbox_.callCount(MailboxOperation::Send), sends);
  EXPECT_EQ(mailbox_.callCount(MailboxOperation::Trash), trashes);
  EXPECT_EQ(items(restored, false), (std::vector<std::string>{"folder " + team->getNodeId() + ": its entry is back",
                                                              local("named.txt").string() + ": an entry names it"}));
}

TEST_F(FsDoctorTest, InvalidEntriesAreCheckedAgainBeforeTheyAreTrashed) {
  auto healthy = upload(root_, "healthy.bin", 2 * 1048576 + 5);
  ASSERT_TRUE(healthy);
  // Hides every part thread of healthy.bin's data node, so its entry looks as if its data were
  // missing.
  missed_->insert(" n:" + healthy->getDataNode()->getNodeId() + " t:a");
  doctor().startAnalyze();
  ASSERT_EQ(doctor().analysis().invalidEntries().size(), 1u);
  EXPECT_EQ(doctor().analysis().invalidEntries()[0].defect, DoctorAnalysis::Defect::DataMissing);
  const auto outcomes = doctor().deleteAllInvalid();
  // The fresh look before trashing finds the parts, so the entry is kept and the file still
  // downloads.
  EXPECT_EQ(items(outcomes, false), (std::vector<std::string>{"ROOT/healthy.bin: its data is whole now"}));
  EXPECT_EQ(readBack("healthy.bin"), patternBytes(2 * 1048576 + 5));
}

TEST_F(FsDoctorTest, WhatAMoveInProgressLeavesIsLookedAtAgainAfterTheMoveHadTimeToEnd) {
  auto docs = root_->makeSubDir("Docs");
  auto sub = root_->makeSubDir("Sub");
  ASSERT_TRUE(upload(sub, "inner.txt", 30, 4));
  auto moving = upload(root_, "moving.txt", 20, 3);
  ASSERT_TRUE(moving);
  // Both moves have trashed their old entries and not yet sent their new ones.
  trashWhere(" n:" + moving->getNodeId() + " t:f");
  trashWhere(" n:" + sub->getNodeId() + " t:d");
  doctor().startAnalyze();
  ASSERT_EQ(doctor().analysis().restorableData().size(), 1u);
  ASSERT_EQ(doctor().analysis().lostFolders().size(), 1u);

  // Runs in place of the doctor's wait: both moves finish under Docs with their old ids, and Docs'
  // cached children are released.
  duringWait_ = [&] {
    std::make_shared<FileNode>(manager_.get(), nullptr, manager_->getSession(), docs, moving->getNodeId(),
                               "moving.txt", 20, moving->getDataNode())
        ->create();
    std::make_shared<DirNode>(manager_.get(), nullptr, manager_->getSession(), docs, sub->getNodeId(), "Sub", true)
        ->create();
    docs->_releaseSubtree();
  };
  const std::size_t sends = mailbox_.callCount(MailboxOperation::Send);
  const auto outcomes = doctor().restoreAllData();
  // The doctor waits once before acting on what a move may still finish.
  ASSERT_EQ(slept_.size(), 1u);
  EXPECT_GT(slept_[0], std::chrono::seconds(5)) << "the rest of the ten seconds since the analysis";
  // The two sends are the hook's; the doctor sent nothing after finding both entries back.
  EXPECT_EQ(mailbox_.callCount(MailboxOperation::Send), sends + 2) << "only the two moves sent";
  EXPECT_EQ(items(outcomes, true), std::vector<std::string>{});
}

TEST_F(FsDoctorTest, ABrokenOffFileMoveIsRestoredUnderItsOwnNameWithItsData) {
  // 1 MiB + 77 bytes, kept to compare with the restored file.
  const std::string content = patternBytes(1048576 + 77, 5);
  writeLocalFile(local("report.doc"), content);
  auto report = root_->uploadSubFile(local("report.doc"));
  ASSERT_TRUE(report);
  auto docs = root_->makeSubDir("Docs");
  // Step one of the move trashed the old entry; the new one was never sent.
  mailbox_.failMatching(MailboxOperation::Send, " n:" + report->getNodeId() + " ", NUMBER_RETRIES);
  EXPECT_ANY_THROW(manager_->moveNode(report, root_, docs, "report.doc"));
  mailbox_.clearFaults();

  doctor().startAnalyze();
  ASSERT_EQ(doctor().analysis().restorableData().size(), 1u);
  const std::string dataId = doctor().analysis().restorableData()[0].data_id;
  const auto restored = doctor().restoreAllData();
  ASSERT_EQ(items(restored, true).size(), 1u);
  // The name is free, so the restored entry keeps it.
  EXPECT_EQ(restored[0].item, "ROOT/report.doc") << "no \"_<id>\" while the name is free";
  EXPECT_TRUE(doctor().analysis().restorableData().empty());
  auto listed = relist()->getSubFiles();
  ASSERT_EQ(listed.size(), 1u);
  // The restored entry points at the same data id that the analysis listed.
  EXPECT_EQ(listed[0]->getExtraInfo(), dataId);
  EXPECT_EQ(readBack("report.doc"), content);

  // The same name taken: the restored entry gets "_" and a new id.
  ASSERT_TRUE(manager_->deleteNodeInGmail(*listed[0], "test"));
  // A new report.doc now takes the name.
  ASSERT_TRUE(upload(relist(), "report.doc", 5, 9));
  doctor().startAnalyze();
  const auto again = doctor().restoreAllData();
  ASSERT_EQ(items(again, true).size(), 1u);
  // The name is taken, so the restored item starts with "ROOT/report.doc_".
  EXPECT_EQ(again[0].item.rfind("ROOT/report.doc_", 0), 0u) << again[0].item;
}

TEST_F(FsDoctorTest, ABrokenOffFolderMoveGetsItsEntryBackWithItsIdInItsPlace) {
  auto a = root_->makeSubDir("A");
  auto b = a->makeSubDir("B");
  auto inner = b->makeSubDir("Inner");
  ASSERT_TRUE(upload(inner, "deep.txt", 300, 6));
  ASSERT_TRUE(upload(b, "top.txt", 200, 7));
  // A move of B whose new entry was never sent leaves the mailbox so: the old entry trashed.
  trashWhere(" n:" + b->getNodeId() + " t:d");

  doctor().startAnalyze();
  EXPECT_TRUE(doctor().analysis().invalidEntries().empty()) << "nothing below B is offered for deletion";
  EXPECT_TRUE(doctor().analysis().restorableData().empty()) << "its files are not restored one by one";
  ASSERT_EQ(doctor().analysis().lostFolders().size(), 1u);
  // No outcome at all: nothing below the lost folder is offered for deletion.
  EXPECT_EQ(doctor().deleteAllInvalid().size(), 0u);
  const auto restored = doctor().restoreAllData();
  EXPECT_EQ(items(restored, true),
            (std::vector<std::string>{"ROOT/A/B: folder entry restored with 3 entries below it"}));

  auto back = relist()->findChildNodeByPath("A/B");
  ASSERT_TRUE(back);
  // The entry comes back with B's old id, so everything below it hangs in place again.
  EXPECT_EQ(back->getNodeId(), b->getNodeId());
  EXPECT_EQ(readBack("A/B/Inner/deep.txt"), patternBytes(300, 6));
  EXPECT_EQ(readBack("A/B/top.txt"), patternBytes(200, 7));
  doctor().startAnalyze();
  EXPECT_TRUE(doctor().analysis().lostFolders().empty());
}

TEST_F(FsDoctorTest, SpareCopiesFromLostRepliesAreTrashedKeepingOne) {
  auto docs = root_->makeSubDir("Docs");
  // The reply to the second send from now is lost, so the entry's upload sends it again and leaves
  // two copies.
  mailbox_.loseSendReplies(mailbox_.callCount(MailboxOperation::Send) + 2);  // the entry's send, after its one part
  ASSERT_TRUE(upload(docs, "twice.txt", 10));
  ASSERT_EQ(mailbox_.subjects().size(), 4u) << "folder, part and two copies of the entry";

  doctor().startAnalyze();
  ASSERT_EQ(doctor().analysis().spareCopies().size(), 1u);
  EXPECT_TRUE(doctor().analysis().invalidEntries().empty());
  EXPECT_EQ(items(doctor().deleteAllInvalid(), true),
            (std::vector<std::string>{"ROOT/Docs/twice.txt: trashed 1 spare copy"}));
  // One copy is trashed and one kept: folder, part and one entry remain.
  EXPECT_EQ(mailbox_.subjects().size(), 3u);
  EXPECT_EQ(readBack("Docs/twice.txt"), patternBytes(10));
  doctor().startAnalyze();
  EXPECT_TRUE(doctor().analysis().spareCopies().empty());
}

TEST_F(FsDoctorTest, ARestoreFailingPartWayKeepsTheGroupsNotYetRestored) {
  for (const char* name : {"one.bin", "two.bin"}) {
    writeLocalFile(local(name), patternBytes(100, name[0]));
    // Each entry's send fails on every retry, leaving two restorable groups.
    mailbox_.failMatching(MailboxOperation::Send, " t:f ", NUMBER_RETRIES);
    EXPECT_THROW(root_->uploadSubFile(local(name)), GmailException);
  }
  doctor().startAnalyze();
  ASSERT_EQ(doctor().analysis().restorableData().size(), 2u);
  const std::string second = doctor().analysis().restorableData()[1].data_id;
  // The first entry goes out; every attempt of the second fails.
  mailbox_.failCalls(MailboxOperation::Send, mailbox_.callCount(MailboxOperation::Send) + 2, NUMBER_RETRIES);
  EXPECT_THROW(doctor().restoreAllData(), GmailException);
  // The failed call keeps only the group it has not yet handled.
  ASSERT_EQ(doctor().analysis().restorableData().size(), 1u);
  EXPECT_EQ(doctor().analysis().restorableData()[0].data_id, second);

  EXPECT_EQ(items(doctor().restoreAllData(), true).size(), 1u);
  // Both restored files are listed, in the listing's own order.
  EXPECT_EQ(names(relist()->getChildren()), (std::vector<std::string>{"two.bin", "one.bin"}));
}

TEST_F(FsDoctorTest, ADeletionThatFailsKeepsTheEntriesNotYetHandled) {
  // Two folder entries whose parent is "-1", made by hand; the analysis lists both as invalid.
  mailbox_.addThread(buildSubject("-1", "778", NODE_TYPE_DIR, encode_name("A"), 0, "0"));
  mailbox_.addThread(buildSubject("-1", "779", NODE_TYPE_DIR, encode_name("B"), 0, "0"));
  doctor().startAnalyze();
  ASSERT_EQ(doctor().analysis().invalidEntries().size(), 2u);
  // Every trash of the thread with "n:779" fails, so deletion throws after 778 is handled.
  mailbox_.failMatching(MailboxOperation::Trash, "n:779", NUMBER_RETRIES);
  EXPECT_THROW(doctor().deleteAllInvalid(), GmailException);
  ASSERT_EQ(doctor().analysis().invalidEntries().size(), 1u);
  EXPECT_EQ(doctor().analysis().invalidEntries()[0].entry.node_id, "779");
}

TEST_F(FsDoctorTest, RestoredNamesComeFromTheLastComponentOfTheUploadPath) {
  struct Case { std::string uploadPath, baseName; };
  // The last component after either '/' or '\\', whichever comes last; a path with neither is
  // returned whole, and empty gives empty.
  for (const Case& c : std::vector<Case>{{"C:\\work\\report.doc", "report.doc"},
                                         {"/home/u/notes", "notes"},
                                         {"mixed/dir\\name.txt", "name.txt"},
                                         {"plain", "plain"},
                                         {"", ""}}) {
    EXPECT_EQ(restoredFileBaseName(c.uploadPath), c.baseName) << c.uploadPath;
  }
}

TEST_F(FsDoctorTest, ASearchThatFailsLeavesEmptyTablesAndNothingToRepair) {
  mailbox_.addThread(buildSubject("-1", "778", NODE_TYPE_DIR, encode_name("A"), 0, "0"));
  doctor().startAnalyze();
  ASSERT_EQ(doctor().analysis().invalidEntries().size(), 1u);
  // The next search fails on every retry, so the second analysis throws.
  mailbox_.failCalls(MailboxOperation::Search, mailbox_.callCount(MailboxOperation::Search) + 1, NUMBER_RETRIES);
  EXPECT_THROW(doctor().startAnalyze(), GmailException);
  // A failed analysis leaves empty tables, not the last analysis's entries.
  EXPECT_TRUE(doctor().analysis().invalidEntries().empty());

  const std::size_t sends = mailbox_.callCount(MailboxOperation::Send);
  const std::size_t trashes = mailbox_.callCount(MailboxOperation::Trash);
  // With empty tables the repairs have nothing to act on: no sends, no trashes.
  EXPECT_TRUE(doctor().deleteAllInvalid().empty());
  EXPECT_TRUE(doctor().restoreAllData().empty());
  EXPECT_EQ(mailbox_.callCount(MailboxOperation::Send), sends);
  EXPECT_EQ(mailbox_.callCount(MailboxOperation::Trash), trashes);
}

TEST_F(FsDoctorTest, SubjectsTheThreadListEscapesAreReadFromTheFirstMessage) {
  // The thread list shows escaped subjects, so the doctor has to read each subject from the
  // thread's first message.
  mailbox_.setEscapeThreadListSubjects(true);
  auto docs = root_->makeSubDir("Docs");
  ASSERT_TRUE(upload(docs, "a.txt", 10));
  doctor().startAnalyze();
  EXPECT_TRUE(doctor().analysis().invalidEntries().empty());
  // Nothing invalid, and all four valid entries are found despite the escaping.
  EXPECT_EQ(doctor().analysis().validEntries().size(), 4u);
}

}  // namespace
}  // namespace kestro
