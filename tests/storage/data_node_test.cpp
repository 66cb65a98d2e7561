#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <numeric>

#include "storage/data_node.h"
#include "storage/file_node.h"
#include "storage/gmail_exception.h"
#include "storage/mailbox_operations.h"
#include "storage/node_names.h"
#include "storage/node_subject.h"
#include "storage/upload_journal.h"
#include "tests/storage/storage_fixture.h"
#include "webmail/forwarding_mailbox.h"

namespace kestro {
namespace {

using testing::MailboxOperation;
using testing::StoredAttachment;
using testing::StoredMessage;
using testing::StoredThread;

constexpr std::size_t MiB = 1048576;

class DataNodeTest : public StorageFixture {
 protected:
  std::shared_ptr<FileNode> upload(const std::string& name, const std::string& bytes) {
    writeLocalFile(local(name), bytes);
    return root_->uploadSubFile(local(name));
  }

  // Part threads of a data node, oldest first.
  std::vector<StoredThread> partsOf(const std::string& dataId) const {
    std::vector<StoredThread> parts;
    const std::string prefix = buildSubjectIdOnly("1", dataId, NODE_TYPE_DATA);
    for (const StoredThread& thread : mailbox_.threads()) {
      if (thread.subject.find(prefix) != std::string::npos) parts.insert(parts.begin(), thread);
    }
    return parts;
  }

  // A stored entry for data `dataId` claiming `size`, as another client might have left it.
  void plantEntry(const std::string& name, const std::string& dataId, std::uint64_t size) {
    mailbox_.addThread(buildSubject("0", "900" + dataId, NODE_TYPE_FILE, encode_name(name), size, dataId));
  }

  void plantPart(const std::string& dataId, std::size_t index, std::uint64_t size, std::vector<StoredAttachment> attachments) {
    const std::string subject = buildSubject("1", dataId, NODE_TYPE_DATA, "ZGF0YQ==", size, std::to_string(index));
    mailbox_.addThread(subject, {StoredMessage{subject, "", "", std::move(attachments)}});
  }

  std::shared_ptr<FileNode> listedFile(const std::string& name) {
    return std::dynamic_pointer_cast<FileNode>(relist()->findChildNodeByPath(name));
  }
};

TEST_F(DataNodeTest, RoundTripsFilesAroundThePartSize) {
  // The envelope adds a size field, filler and the archive around the data, so these
  // sizes put the envelope just below, at and just above part boundaries.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, MiB - 200, MiB, MiB + 1, 2 * MiB + MiB / 2}) {
    const std::string name = "f" + std::to_string(size);
    const std::string bytes = patternBytes(size, static_cast<unsigned>(size));
    auto entry = upload(name, bytes);
    ASSERT_TRUE(entry) << size;
    EXPECT_EQ(entry->getSize(), size);
    auto listed = listedFile(name);
    ASSERT_TRUE(listed) << size;
    ASSERT_TRUE(listed->download(local(name + ".back"), false)) << size;
    EXPECT_EQ(readLocalFile(local(name + ".back")), bytes) << size;
  }
}

// Parts go out while the file is encoded; the envelope's size shows once the encoding ends,
// before the last part.
TEST_F(DataNodeTest, UploadSendsNumberedPartsBeforeTheEntryAndLogsEachStep) {
  const std::string bytes = patternBytes(2 * MiB + 100);
  auto entry = upload("big.bin", bytes);
  ASSERT_TRUE(entry);
  const std::string dataId = entry->getDataNode()->getNodeId();
  EXPECT_EQ(entry->getExtraInfo(), dataId);

  const std::vector<StoredThread> parts = partsOf(dataId);
  ASSERT_EQ(parts.size(), 3u);
  std::uint64_t envelopeSize = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string index = std::to_string(i + 1);
    EXPECT_EQ(parts[i].subject, buildSubject("1", dataId, NODE_TYPE_DATA, "ZGF0YQ==", bytes.size(), index));
    const StoredMessage& message = parts[i].messages.front();
    EXPECT_EQ(message.body, local("big.bin").string());
    ASSERT_EQ(message.attachments.size(), 1u);
    EXPECT_EQ(message.attachments[0].filename.rfind("part" + index + "_", 0), 0u);
    EXPECT_EQ(message.attachments[0].filename.substr(message.attachments[0].filename.size() - 3), ".ks");
    envelopeSize += message.attachments[0].bytes.size();
  }
  EXPECT_EQ(parts[0].messages.front().attachments[0].bytes.size(), MiB);
  EXPECT_EQ(mailbox_.threads().front().subject, entry->getSubjectB64()) << "the entry is sent last";

  const std::string path = local("big.bin").string();
  const std::string lastSize = std::to_string(envelopeSize - 2 * MiB);
  EXPECT_EQ(log_.texts(), (std::vector<std::string>{
                              "      Start to compress file <" + path + "> original size: " + std::to_string(bytes.size()),
                              "      Uploading part 1. Size: 1048576", "      Successfully.",
                              "      Uploading part 2. Size: 1048576", "      Successfully.",
                              "      Compress successfully. Result size: " + std::to_string(envelopeSize),
                              "      File will be splitted into 3 part(s)",
                              "      Uploading part 3. Size: " + lastSize, "      Successfully.",
                              "      All part(s) was uploaded successfully."}));

  log_.lines.clear();
  ASSERT_TRUE(entry->download(local("big.back"), false));
  EXPECT_EQ(readLocalFile(local("big.back")), bytes);
  EXPECT_EQ(log_.texts(), (std::vector<std::string>{
                              "      File have 3 part(s)",
                              "      Downloading part 1. Size: 1048576", "      Successfully.",
                              "      Downloading part 2. Size: 1048576", "      Successfully.",
                              "      Downloading part 3. Size: " + lastSize, "      Successfully.",
                              "      All part(s) was download successfully.", "      Start to uncompress file.",
                              "      Successfully.", "      Verifing file.", "      Successfully."}));
}

TEST_F(DataNodeTest, AFailedPartStopsTheUploadBeforeTheEntry) {
  mailbox_.failCalls(MailboxOperation::Send, 2, NUMBER_RETRIES);
  writeLocalFile(local("big.bin"), patternBytes(2 * MiB));
  EXPECT_THROW(root_->uploadSubFile(local("big.bin")), GmailException);
  ASSERT_EQ(mailbox_.threads().size(), 1u) << "part 1 stays, without an entry";
  EXPECT_NE(mailbox_.threads().front().subject.find(" t:a "), std::string::npos);
  EXPECT_EQ(log_.lines.back().text, "      Uploaded part failed.");
  EXPECT_EQ(log_.lines.back().flag, LOG_FLAG_ERROR);
  EXPECT_TRUE(root_->getChildren().empty());
}

TEST_F(DataNodeTest, AMissingLocalFileGivesNothing) {
  EXPECT_EQ(root_->uploadSubFile(local("missing")), nullptr);
  EXPECT_EQ(log_.lines.back().text, "      Failed to compress file.");
  EXPECT_TRUE(mailbox_.threads().empty());
}

TEST_F(DataNodeTest, APartStoredTwiceByALostReplyIsJoinedOnce) {
  mailbox_.loseSendReplies(2);
  const std::string bytes = patternBytes(2 * MiB);
  auto entry = upload("big.bin", bytes);
  ASSERT_TRUE(entry);
  EXPECT_EQ(partsOf(entry->getDataNode()->getNodeId()).size(), 4u);
  ASSERT_TRUE(listedFile("big.bin")->download(local("back"), false));
  EXPECT_EQ(readLocalFile(local("back")), bytes);
}

TEST_F(DataNodeTest, AnExistingTargetIsReplacedOnlyWithOverwrite) {
  auto entry = upload("a.txt", "new content");
  writeLocalFile(local("target"), "old");
  log_.lines.clear();
  EXPECT_FALSE(entry->download(local("target"), false));
  EXPECT_TRUE(log_.lines.empty());
  EXPECT_EQ(readLocalFile(local("target")), "old");
  EXPECT_TRUE(entry->download(local("target"), true));
  EXPECT_EQ(readLocalFile(local("target")), "new content");
}

TEST_F(DataNodeTest, AFailedDownloadLeavesTheTargetAsItWas) {
  auto entry = upload("a.txt", patternBytes(5000));
  const std::string dataId = entry->getDataNode()->getNodeId();
  const StoredAttachment good = partsOf(dataId).front().messages.front().attachments.front();
  StoredAttachment damaged = good;
  damaged.bytes[damaged.bytes.size() / 2] ^= 0x55;

  plantPart("777", 1, 5000, {damaged});
  plantEntry("damaged", "777", 5000);
  plantEntry("wrong size", dataId, 4999);
  plantPart("778", 1, 5000, {});
  plantEntry("no attachment", "778", 5000);

  struct Case { std::string name; std::string lastLine; };
  for (const Case& c : std::vector<Case>{{"damaged", "      Failed."},
                                         {"wrong size", "      File is broken, download failed."},
                                         {"no attachment", "      File have 1 part(s)"}}) {
    auto file = listedFile(c.name);
    ASSERT_TRUE(file) << c.name;
    EXPECT_FALSE(file->download(local("fresh"), false)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(local("fresh"))) << c.name;
    writeLocalFile(local("kept"), "precious");
    EXPECT_FALSE(file->download(local("kept"), true)) << c.name;
    EXPECT_EQ(readLocalFile(local("kept")), "precious") << c.name;
    EXPECT_EQ(log_.lines.back().text, c.lastLine) << c.name;
  }
}

// Conversation and attachment fetches are retried like every other mailbox operation,
// with a growing pause; only a fetch that fails every attempt fails the download, and
// then with the failure line and nothing on disk.
TEST_F(DataNodeTest, FetchesAreRetriedAndAFetchFailingEveryAttemptLeavesNothing) {
  const std::string bytes = patternBytes(2 * MiB);
  auto entry = upload("a.txt", bytes);
  struct Case {
    const char* name;
    MailboxOperation op;
    std::size_t failures;
  };
  for (const Case& c : std::vector<Case>{{"one attachment fetch fails", MailboxOperation::Attachment, 1},
                                         {"three attachment fetches fail", MailboxOperation::Attachment, 3},
                                         {"one conversation fetch fails", MailboxOperation::Conversation, 1},
                                         {"attachment fails every attempt", MailboxOperation::Attachment, NUMBER_RETRIES},
                                         {"conversation fails every attempt", MailboxOperation::Conversation,
                                          NUMBER_RETRIES}}) {
    auto file = listedFile("a.txt");
    ASSERT_TRUE(file) << c.name;
    const std::size_t pausesBefore = mailbox_.retryPauses().size();
    // The second part's fetch fails (the first conversation fetch is part 1's).
    mailbox_.failCalls(c.op, mailbox_.callCount(c.op) + 2, c.failures);
    log_.lines.clear();
    const std::filesystem::path target = local("target");
    if (c.failures < NUMBER_RETRIES) {
      ASSERT_TRUE(file->download(target, false)) << c.name;
      EXPECT_EQ(readLocalFile(target), bytes) << c.name;
      std::filesystem::remove(target);
    } else {
      EXPECT_THROW(file->download(target, false), GmailException) << c.name;
      EXPECT_EQ(log_.lines.back().text, "      Failed.") << c.name;
      EXPECT_EQ(log_.lines.back().flag, LOG_FLAG_ERROR) << c.name;
      EXPECT_FALSE(std::filesystem::exists(target)) << c.name;
    }
    const std::vector<std::chrono::milliseconds> pauses = mailbox_.retryPauses();
    const std::vector<std::chrono::milliseconds> taken(pauses.begin() + static_cast<std::ptrdiff_t>(pausesBefore),
                                                       pauses.end());
    const std::size_t retried = std::min<std::size_t>(c.failures, NUMBER_RETRIES - 1);
    EXPECT_EQ(taken, std::vector<std::chrono::milliseconds>(RETRY_PAUSES.begin(), RETRY_PAUSES.begin() + retried))
        << c.name;
    mailbox_.clearFaults();
  }
  EXPECT_TRUE(std::is_sorted(RETRY_PAUSES.begin(), RETRY_PAUSES.end()));
  EXPECT_GT(RETRY_PAUSES.front(), std::chrono::milliseconds(0));
}

// A service that restarts is away for a few seconds: the pauses between the attempts
// of every operation outlast five seconds, so no item of a batch fails. Time here is
// the time spent pausing, which the in-process mailbox records instead of sleeping.
TEST_F(DataNodeTest, AServiceAwayForFiveSecondsFailsNoItemOfABatch) {
  using std::chrono::milliseconds;
  const auto pausedSoFar = [this] {
    const std::vector<milliseconds> pauses = mailbox_.retryPauses();
    return std::accumulate(pauses.begin(), pauses.end(), milliseconds(0));
  };
  std::optional<milliseconds> awaySince;
  std::size_t sends = 0;
  mailbox_.onCall([&](MailboxOperation op, const std::string&) {
    if (op == MailboxOperation::Send && ++sends == 3) awaySince = pausedSoFar();
    if (awaySince && pausedSoFar() - *awaySince < std::chrono::seconds(5)) throw GmailError("service restarting");
  });
  std::vector<std::string> contents;
  for (int i = 0; i < 4; ++i) {
    contents.push_back(patternBytes(MiB + MiB / 2, static_cast<unsigned>(i + 10)));
    ASSERT_TRUE(upload("batch" + std::to_string(i), contents.back())) << "item " << i;
  }
  mailbox_.onCall({});
  ASSERT_TRUE(awaySince);
  EXPECT_GE(pausedSoFar() - *awaySince, std::chrono::seconds(5));
  for (int i = 0; i < 4; ++i) {
    auto file = listedFile("batch" + std::to_string(i));
    ASSERT_TRUE(file) << i;
    ASSERT_TRUE(file->download(local("back" + std::to_string(i)), false)) << i;
    EXPECT_EQ(readLocalFile(local("back" + std::to_string(i))), contents[static_cast<std::size_t>(i)]) << i;
  }
}

// Two uploads that were given one data id (as ids made by two processes could meet):
// downloading either must fail loudly, never hand back the other file's bytes.
TEST_F(DataNodeTest, PartsOfTwoFilesUnderOneDataIdFailTheDownloadLoudly) {
  auto entry = upload("a.txt", patternBytes(3000, 1));
  const std::string dataId = entry->getDataNode()->getNodeId();
  const StoredAttachment ours = partsOf(dataId).front().messages.front().attachments.front();
  writeLocalFile(local("b.txt"), patternBytes(4000, 2));
  StoredAttachment theirs{"part1_x.ks", "application/octet-stream", {}};
  {
    // The other file's envelope, as its own upload would have sent it.
    auto other = root_->uploadSubFile(local("b.txt"));
    ASSERT_TRUE(other);
    theirs = partsOf(other->getDataNode()->getNodeId()).front().messages.front().attachments.front();
  }
  plantPart(dataId, 1, 4000, {theirs});
  plantEntry("b-under-a", dataId, 4000);

  for (const std::string name : {"a.txt", "b-under-a"}) {
    auto file = listedFile(name);
    ASSERT_TRUE(file) << name;
    log_.lines.clear();
    EXPECT_FALSE(file->download(local("out"), false)) << name;
    EXPECT_FALSE(std::filesystem::exists(local("out"))) << name;
    ASSERT_FALSE(log_.lines.empty()) << name;
    EXPECT_EQ(log_.lines.back().text, "      Parts of another file carry this file's data id; download refused.")
        << name;
    EXPECT_EQ(log_.lines.back().flag, LOG_FLAG_ERROR) << name;
  }
  (void)ours;
}

// A file that shrinks while it is encoded fails the upload after parts went out: those
// parts are trashed again, and no entry is made.
TEST_F(DataNodeTest, AnEncodeFailingAfterPartsWereSentTrashesThem) {
  const std::filesystem::path path = local("shrinking.bin");
  writeLocalFile(path, patternBytes(12 * MiB));
  std::size_t sends = 0;
  mailbox_.onCall([&](MailboxOperation op, const std::string&) {
    if (op == MailboxOperation::Send && ++sends == 1) std::filesystem::resize_file(path, MiB);
  });
  EXPECT_EQ(root_->uploadSubFile(path), nullptr);
  mailbox_.onCall({});
  EXPECT_GE(sends, 1u);
  EXPECT_EQ(log_.lines.back().text, "      Failed to compress file.");
  EXPECT_EQ(mailbox_.threads().size(), 0u) << "no part and no entry stays";
  EXPECT_TRUE(relist()->getChildren().empty());
}

// Local write errors (a full disk, a quota) take the download's failure path.
TEST_F(DataNodeTest, ALocalWriteErrorFailsTheDownloadWithItsLine) {
  auto entry = upload("a.txt", patternBytes(3 * MiB));
  ASSERT_TRUE(entry);
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  log_.lines.clear();
  bool downloaded = true;
  EXPECT_NO_THROW(downloaded = entry->download(local("out"), false));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(downloaded);
  EXPECT_EQ(log_.lines.back().text, "      Failed.");
  EXPECT_EQ(log_.lines.back().flag, LOG_FLAG_ERROR);
  EXPECT_EQ(ScratchFolder::entriesOf(scratch_.path()), (std::vector<std::string>{"a.txt", "tmp"}))
      << "no temporary file beside the target";
}

// The download writes one temporary file, with a short name of its own beside the
// target: a target whose name is near the 255-byte limit still downloads.
TEST_F(DataNodeTest, ANameNearTheLengthLimitDownloadsThroughOneShortTemporaryFile) {
  std::string longName;
  while (longName.size() + 3 <= 255) longName += "\xe4\xb8\xad";  // 85 CJK characters: 255 bytes
  ASSERT_EQ(longName.size(), 255u);
  const std::string bytes = patternBytes(2 * MiB + 7);
  auto entry = upload("src.bin", bytes);
  std::filesystem::create_directory(local("into"));
  std::vector<std::string> whileFetching;
  mailbox_.onCall([&](MailboxOperation op, const std::string& detail) {
    if (op == MailboxOperation::Attachment && detail.rfind("part2_", 0) == 0)
      whileFetching = ScratchFolder::entriesOf(local("into"));
  });
  const std::filesystem::path target = local("into") / longName;
  ASSERT_TRUE(entry->download(target, false));
  mailbox_.onCall({});
  EXPECT_EQ(readLocalFile(target), bytes);
  ASSERT_EQ(whileFetching.size(), 1u) << "one temporary file while the parts arrive";
  EXPECT_LT(whileFetching.front().size(), 40u);
  EXPECT_EQ(ScratchFolder::entriesOf(local("into")), std::vector<std::string>{longName});
}

TEST_F(DataNodeTest, DeletingAnEntryTrashesItsParts) {
  auto entry = upload("a.txt", patternBytes(MiB + MiB / 2));
  upload("other.txt", "other");
  ASSERT_EQ(mailbox_.threads().size(), 5u);
  EXPECT_TRUE(entry->unlink());
  ASSERT_EQ(mailbox_.threads().size(), 2u);
  EXPECT_EQ(names(relist()->getChildren()), std::vector<std::string>{"other.txt"});
}

// The data goes first and the entry last: when the data cannot be trashed, the entry
// stays, and the file can still be downloaded whole.
TEST_F(DataNodeTest, AFailedTrashOfTheDataKeepsTheEntry) {
  const std::string bytes = patternBytes(MiB + MiB / 2);
  auto entry = upload("a.txt", bytes);
  const std::size_t parts = partsOf(entry->getDataNode()->getNodeId()).size();
  mailbox_.failMatching(MailboxOperation::Trash, " t:a ", NUMBER_RETRIES);
  EXPECT_THROW(entry->unlink(), GmailException);
  mailbox_.clearFaults();
  EXPECT_EQ(partsOf(entry->getDataNode()->getNodeId()).size(), parts);
  auto listed = listedFile("a.txt");
  ASSERT_TRUE(listed) << "the entry stays";
  ASSERT_TRUE(listed->download(local("back"), false));
  EXPECT_EQ(readLocalFile(local("back")), bytes);
}

TEST_F(DataNodeTest, ARenamedOrMovedFileKeepsItsData) {
  const std::string bytes = patternBytes(MiB + 10);
  auto entry = upload("a.txt", bytes);
  auto folder = root_->makeSubDir("box");
  const std::size_t parts = partsOf(entry->getDataNode()->getNodeId()).size();
  NodePtr moved = manager_->moveNode(entry, root_, folder, "b.txt");
  ASSERT_TRUE(moved);
  EXPECT_EQ(partsOf(entry->getDataNode()->getNodeId()).size(), parts);
  EXPECT_EQ(names(root_->getChildren()), std::vector<std::string>{"box"});
  auto listed = listedFile("box/b.txt");
  ASSERT_TRUE(listed);
  ASSERT_TRUE(listed->download(local("back"), false));
  EXPECT_EQ(readLocalFile(local("back")), bytes);
}

// An upload broken off by a failed send or a failed encode leaves the mailbox and the
// resume journal agreeing: every part journaled is stored, no part the failure cut off
// (even one already encoded ahead) is stored or journaled, and a resume sends only what
// is missing.
TEST_F(DataNodeTest, ABrokenUploadLeavesTheMailboxAndTheJournalAgreeing) {
  struct Case {
    const char* name;
    bool shrinkDuringFirstSend;     // else the third part's send fails every attempt
    std::vector<std::string> kept;  // indexes of the parts left stored and journaled
  };
  for (const Case& c : std::vector<Case>{{"send of part 3 fails", false, {"1", "2"}},
                                         {"file shrinks while part 1 is sent", true, {}}}) {
    SCOPED_TRACE(c.name);
    connect([this](const std::string& user, const std::string& password, const std::optional<std::string>&) {
      return std::unique_ptr<Mailbox>(mailbox_.openAs(user, password));
    });
    manager_->setResumeJournal(local(std::string("journal-") + (c.shrinkDuringFirstSend ? "a" : "b")));
    const std::filesystem::path path = local("five.bin");
    // The shrinking file is long enough that the encode, a part ahead of the sends and
    // the cipher a few MiB ahead of that, has not read its end yet.
    const std::string bytes = patternBytes(c.shrinkDuringFirstSend ? 12 * MiB : 4 * MiB + 100, 5);
    writeLocalFile(path, bytes);
    const std::size_t sendsBefore = mailbox_.callCount(MailboxOperation::Send);
    if (c.shrinkDuringFirstSend) {
      mailbox_.onCall([&, sends = std::size_t{0}](MailboxOperation op, const std::string&) mutable {
        if (op == MailboxOperation::Send && ++sends == 1) std::filesystem::resize_file(path, MiB);
      });
      EXPECT_EQ(root_->uploadSubFile(path), nullptr);
    } else {
      mailbox_.failCalls(MailboxOperation::Send, sendsBefore + 3, NUMBER_RETRIES);
      EXPECT_THROW(root_->uploadSubFile(path), GmailException);
    }
    mailbox_.onCall({});
    mailbox_.clearFaults();

    std::vector<std::string> stored;  // part indexes, oldest first; an entry would show as "entry"
    for (const StoredThread& thread : mailbox_.threads()) {
      const std::optional<ParsedSubject> parsed = parseSubject(thread.subject);
      ASSERT_TRUE(parsed) << thread.subject;
      stored.insert(stored.begin(), parsed->nodetype == "a" ? parsed->extrainfo : "entry");
    }
    std::vector<std::string> journaled;
    const std::vector<JournalUpload> pending = manager_->pendingUploads();
    for (const JournalUpload& upload : pending) {
      for (const auto& [index, part] : upload.parts) journaled.push_back(std::to_string(index));
    }
    EXPECT_EQ(journaled, c.kept);
    EXPECT_EQ(stored, c.kept);

    if (!c.shrinkDuringFirstSend) {
      // The resume sends the three missing parts and the entry.
      const std::size_t sendsBeforeResume = mailbox_.callCount(MailboxOperation::Send);
      auto entry = root_->uploadSubFile(path);
      ASSERT_TRUE(entry);
      EXPECT_EQ(mailbox_.callCount(MailboxOperation::Send) - sendsBeforeResume, 4u);
      ASSERT_TRUE(entry->download(local("five.back"), false));
      EXPECT_EQ(readLocalFile(local("five.back")), bytes);
      EXPECT_TRUE(entry->unlink());
      std::filesystem::remove(local("five.back"));
    }
    EXPECT_TRUE(relist()->getChildren().empty());
  }
}

// A mailbox that offers a companion session on the same store, as the web client does,
// and counts the companions it opened.
class CompanionMailbox : public ForwardingMailbox {
 public:
  CompanionMailbox(const testing::MemoryMailbox& store, std::string user, std::string password, std::size_t& opened)
      : ForwardingMailbox(store.openAs(user, password)), store_(store), user_(user), password_(password),
        opened_(opened) {}

  std::unique_ptr<Mailbox> openCompanion() override {
    ++opened_;
    std::unique_ptr<Mailbox> companion = store_.openAs(user_, password_);
    companion->login();
    return companion;
  }

 private:
  const testing::MemoryMailbox& store_;
  std::string user_;
  std::string password_;
  std::size_t& opened_;
};

// Downloads look the next part up on a companion session while the current attachment
// downloads; what the service sees, the log and the outcome stay those of a download
// that makes its requests in turn.
class PrefetchingDownload : public DataNodeTest {
 protected:
  void connectWithCompanion(bool offered) {
    connect([this, offered](const std::string& user, const std::string& password, const std::optional<std::string>&) {
      if (!offered) return std::unique_ptr<Mailbox>(mailbox_.openAs(user, password));
      return std::unique_ptr<Mailbox>(std::make_unique<CompanionMailbox>(mailbox_, user, password, companions_));
    });
  }

  std::size_t companions_ = 0;
};

TEST_F(PrefetchingDownload, TheNextPartIsLookedUpWhileAnAttachmentDownloads) {
  const std::string bytes = patternBytes(3 * MiB + 100, 7);
  upload("four.bin", bytes);
  struct Seen {
    std::vector<std::string> log;
    std::size_t conversations = 0;
    std::size_t attachments = 0;
  };
  std::map<bool, Seen> seen;
  for (bool offered : {false, true}) {
    connectWithCompanion(offered);
    auto file = listedFile("four.bin");
    ASSERT_TRUE(file);
    // While part 1's attachment is fetched, part 2's conversation request arrives.
    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t conversations = 0;
    std::size_t attachments = 0;
    bool overlapped = false;
    mailbox_.onCall([&](MailboxOperation op, const std::string&) {
      std::unique_lock lock(mutex);
      if (op == MailboxOperation::Conversation) {
        ++conversations;
        arrived.notify_all();
      } else if (op == MailboxOperation::Attachment && ++attachments == 1 && offered) {
        overlapped = arrived.wait_for(lock, std::chrono::seconds(20), [&] { return conversations >= 2; });
      }
    });
    const std::size_t conversationsBefore = mailbox_.callCount(MailboxOperation::Conversation);
    const std::size_t attachmentsBefore = mailbox_.callCount(MailboxOperation::Attachment);
    log_.lines.clear();
    ASSERT_TRUE(file->download(local("four.back"), false)) << offered;
    mailbox_.onCall({});
    EXPECT_EQ(readLocalFile(local("four.back")), bytes);
    std::filesystem::remove(local("four.back"));
    if (offered) {
      EXPECT_TRUE(overlapped) << "part 2's lookup waited for part 1's attachment";
    }
    seen[offered] = {log_.texts(), mailbox_.callCount(MailboxOperation::Conversation) - conversationsBefore,
                     mailbox_.callCount(MailboxOperation::Attachment) - attachmentsBefore};
  }
  EXPECT_EQ(companions_, 1u);
  EXPECT_EQ(seen[true].log, seen[false].log);
  EXPECT_EQ(seen[true].conversations, 4u);
  EXPECT_EQ(seen[false].conversations, 4u);
  EXPECT_EQ(seen[true].attachments, 4u);

  // A one-part file needs no companion.
  upload("small.bin", "small");
  connectWithCompanion(true);
  ASSERT_TRUE(listedFile("small.bin")->download(local("small.back"), false));
  EXPECT_EQ(readLocalFile(local("small.back")), "small");
  EXPECT_EQ(companions_, 1u);
}

// A fetch that fails every attempt, its part's lookup made ahead or not, fails the
// download when that part's turn comes: the same log as without the companion, the
// exception, and no file at the target or beside it.
TEST_F(PrefetchingDownload, AFailingPartFailsTheDownloadInItsTurnAndWritesNothing) {
  const std::string bytes = patternBytes(3 * MiB + 100, 9);
  auto entry = upload("four.bin", bytes);
  const std::vector<StoredThread> parts = partsOf(entry->getDataNode()->getNodeId());
  ASSERT_EQ(parts.size(), 4u);
  const auto attachmentOf = [&](std::size_t part) { return parts[part - 1].messages.front().attachments.front().filename; };
  struct Case {
    const char* name;
    MailboxOperation op;
    std::string detail;
  };
  for (const Case& c : std::vector<Case>{{"conversation of part 2", MailboxOperation::Conversation, parts[1].id},
                                         {"conversation of the last part", MailboxOperation::Conversation, parts[3].id},
                                         {"attachment of part 1", MailboxOperation::Attachment, attachmentOf(1)},
                                         {"attachment of part 3", MailboxOperation::Attachment, attachmentOf(3)}}) {
    SCOPED_TRACE(c.name);
    std::map<bool, std::vector<std::string>> logs;
    for (bool offered : {false, true}) {
      connectWithCompanion(offered);
      auto file = listedFile("four.bin");
      ASSERT_TRUE(file);
      mailbox_.failMatching(c.op, c.detail, NUMBER_RETRIES);
      log_.lines.clear();
      EXPECT_THROW(file->download(local("target"), false), GmailException) << offered;
      mailbox_.clearFaults();
      ASSERT_FALSE(log_.lines.empty());
      EXPECT_EQ(log_.lines.back().text, "      Failed.");
      EXPECT_EQ(log_.lines.back().flag, LOG_FLAG_ERROR);
      EXPECT_EQ(scratch_.entries(), (std::vector<std::string>{"four.bin", "tmp"})) << offered;
      logs[offered] = log_.texts();
    }
    EXPECT_EQ(logs[true], logs[false]);
  }
}

class FolderDownload : public DataNodeTest {};

TEST_F(FolderDownload, RefusesAnExistingPathAndWritesNothing) {
  upload("a.txt", "x");
  std::filesystem::create_directory(local("there"));
  EXPECT_FALSE(root_->download(local("there"), true));
  EXPECT_TRUE(ScratchFolder::entriesOf(local("there")).empty());
  writeLocalFile(local("file"), "f");
  EXPECT_FALSE(root_->download(local("file"), true));
  EXPECT_EQ(readLocalFile(local("file")), "f");
}

TEST_F(FolderDownload, WritesTheTreeAndSkipsNamesThatWouldLeaveTheFolder) {
  auto sub = root_->makeSubDir("sub");
  writeLocalFile(local("src"), "inner");
  ASSERT_TRUE(sub->uploadSubFile(local("src"), "inner.txt"));
  auto top = upload("top.txt", "top");
  // Entries with hostile names pointing at real data, as a tampered mailbox could hold.
  const std::string dataId = top->getDataNode()->getNodeId();
  for (const std::string& name : std::vector<std::string>{"..", ".", "../escape.txt", "a\\b", std::string("nul\0x", 5)}) {
    mailbox_.addThread(buildSubject("0", "9" + std::to_string(name.size()) + std::to_string(name[0]), NODE_TYPE_FILE,
                                    encode_name(name), 3, dataId));
  }
  relist();
  log_.lines.clear();
  ASSERT_TRUE(root_->download(local("out") / "copy", false));
  EXPECT_EQ(ScratchFolder::entriesOf(local("out") / "copy"), (std::vector<std::string>{"sub", "top.txt"}));
  EXPECT_EQ(readLocalFile(local("out") / "copy" / "top.txt"), "top");
  EXPECT_EQ(readLocalFile(local("out") / "copy" / "sub" / "inner.txt"), "inner");
  EXPECT_EQ(ScratchFolder::entriesOf(local("out")), std::vector<std::string>{"copy"});
  std::size_t skipped = 0;
  for (const RecordingLog::Line& line : log_.lines) {
    if (line.text.find("Skipped") != std::string::npos) {
      ++skipped;
      EXPECT_EQ(line.flag, LOG_FLAG_ERROR);
    }
  }
  EXPECT_EQ(skipped, 5u);
}

}  // namespace
}  // namespace kestro
