/*
 * Drives the node tree against the in-memory mailbox through StorageFixture, whose root_,
 * mailbox_, manager_ and log_ the tests use; relist() gives a root listed afresh from what the
 * mailbox holds. The groups cover lazy folder listing and how it treats odd or broken entries,
 * path lookup, folder creation and recursive deletion. They also cover files whose data several
 * entries share, moves that race with another run or break off half way, and login. Faults are
 * injected through the mailbox, so each test can pin which calls were made and which were not.
 */
#include <gtest/gtest.h>

#include <functional>

#include "storage/file_node.h"
#include "storage/gmail_exception.h"
#include "storage/mailbox_operations.h"
#include "storage/move_errors.h"
#include "storage/node_names.h"
#include "storage/node_subject.h"
#include "storage/stored_format_error.h"
#include "tests/storage/storage_fixture.h"

namespace kestro {
namespace {

using testing::MailboxOperation;
using testing::StoredMessage;

// Folder entries carry size 0 and extra info "0"; the name goes through encode_name as stored
// entries do.
std::string folderSubject(const std::string& parent, const std::string& id, const std::string& name) {
  return buildSubject(parent, id, NODE_TYPE_DIR, encode_name(name), 0, "0");
}

class NodeListing : public StorageFixture {};

// Listing is lazy: the first getChildren searches. An empty result still marks the folder loaded,
// so the second call makes no search.
TEST_F(NodeListing, EmptySearchGivesALoadedEmptyList) {
  EXPECT_FALSE(root_->isChildrenLoaded());
  EXPECT_TRUE(root_->getChildren().empty());
  EXPECT_TRUE(root_->isChildrenLoaded());
  root_->getChildren();
  EXPECT_EQ(mailbox_.callCount(MailboxOperation::Search), 1u) << "a loaded folder is not listed again";
}

// Threads come back newest first. The "unparsable" thread has no message to fall back on and is
// skipped; the "shown differently" thread is read from its first message's subject. The file
// entry's extra info "14" becomes its data node id, and its date text "<b>Jan 2</b>" shows as "Jan
// 2". Listed folders start not loaded.
TEST_F(NodeListing, ListsInSearchOrderSkippingUnparsableAndFallingBackToTheFirstMessage) {
  mailbox_.addThread(folderSubject("0", "11", "Older"));
  mailbox_.addThread("kestro1: [p:0 unparsable");
  mailbox_.addThread("kestro1: [p:0 shown differently",
                     {StoredMessage{folderSubject("0", "12", "From message"), "", "", {}}});
  mailbox_.addThread(buildSubject("0", "13", NODE_TYPE_FILE, encode_name("a.txt"), 42, "14"), {}, "<b>Jan 2</b>");

  const std::vector<NodePtr> children = root_->getChildren();
  EXPECT_EQ(names(children), (std::vector<std::string>{"a.txt", "From message", "Older"}));
  auto file = std::dynamic_pointer_cast<FileNode>(children[0]);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->getSize(), 42u);
  EXPECT_EQ(file->getDate(), "Jan 2");
  ASSERT_TRUE(file->getDataNode());
  EXPECT_EQ(file->getDataNode()->getNodeId(), "14");
  EXPECT_EQ(file->getExtraInfo(), "14");
  EXPECT_FALSE(children[1]->isChildrenLoaded());
  EXPECT_EQ(children[1]->getParent(), root_);
}

TEST_F(NodeListing, ReadsSubjectsTheServiceEscaped) {
  // With escaping on, the thread list returns escaped subjects, and the listing must still yield
  // the plain name.
  mailbox_.setEscapeThreadListSubjects(true);
  mailbox_.addThread(folderSubject("0", "11", "Docs"));
  EXPECT_EQ(names(root_->getChildren()), std::vector<std::string>{"Docs"});
}

// Both twins are listed, newest first, and path lookup takes the first one listed, so "Twin"
// resolves to node 12, the one added last.
TEST_F(NodeListing, DuplicateNamesAreBothListedAndPathLookupTakesTheFirst) {
  mailbox_.addThread(folderSubject("0", "11", "Twin"));
  mailbox_.addThread(folderSubject("0", "12", "Twin"));
  const std::vector<NodePtr> twins = root_->findChildrenByName("Twin");
  ASSERT_EQ(twins.size(), 2u);
  EXPECT_EQ(root_->findChildNodeByPath("Twin"), twins[0]);
  EXPECT_EQ(twins[0]->getNodeId(), "12");
}

// An upload lists its folder again before it picks a name: what other runs stored
// appears, while the nodes the tree (and the window) holds stay the same objects.
TEST_F(NodeListing, ARelistingAddsWhatOthersStoredAndKeepsTheNodesItHolds) {
  mailbox_.addThread(folderSubject("0", "11", "Docs"));
  const NodePtr docs = root_->findChildNodeByPath("Docs");
  ASSERT_TRUE(docs);
  ASSERT_TRUE(std::dynamic_pointer_cast<DirNode>(docs)->makeSubDir("Inside"));
  const NodePtr gone = root_->makeSubDir("Gone");
  ASSERT_TRUE(gone);
  // The entry is found by its id-only subject and trashed behind the tree's back, as another run
  // would do.
  for (const GmailThread& thread : getMessagesByQuerySubject(mailbox_, gone->getSubjectIDOnly(), "find")) {
    mailbox_.trashThread(thread);  // another run deleted it
  }
  mailbox_.addThread(folderSubject("0", "12", "New"));

  // refreshChildren puts the new entry in front and keeps Docs as the same object with its loaded
  // children. Gone stays even though its entry is trashed.
  root_->refreshChildren();
  const std::vector<NodePtr> children = root_->getChildren();
  EXPECT_EQ(names(children), (std::vector<std::string>{"New", "Docs", "Gone"}));
  EXPECT_EQ(children[1], docs);
  EXPECT_TRUE(docs->isChildrenLoaded());
  EXPECT_EQ(names(docs->getChildren()), std::vector<std::string>{"Inside"});
  EXPECT_EQ(children[2], gone) << "a relisting only adds";
}

// Each case gets its own mailbox and manager, so a failed listing leaves nothing for the next. The
// cases are a name one '=' short, an unknown type letter, a subject whose parsed entry names
// parent 5 though a search for parent 0 finds it, and an empty date text. One bad entry fails the
// whole listing, good entry included, and the folder stays unloaded, so the next access lists
// again.
TEST_F(NodeListing, ABrokenSubjectFailsTheListingAndLeavesTheFolderNotLoaded) {
  struct Case { const char* what; std::string subject; std::optional<std::string> date; };
  for (const Case& c : std::vector<Case>{
           {"name not Base64", "kestro1: [p:0 n:11 t:d nm:RG9jcw= sz:0 ex:0]", std::nullopt},
           {"unknown type", "kestro1: [p:0 n:11 t:x nm:RG9jcw== sz:0 ex:0]", std::nullopt},
           {"other parent", "Re: kestro1: [p:0 kestro1: [p:5 n:11 t:d nm:RG9jcw== sz:0 ex:0]", std::nullopt},
           {"no date text", folderSubject("0", "11", "Docs"), std::string()}}) {
    testing::MemoryMailbox box;
    NodeManager manager([&](const std::string& u, const std::string& p, const std::optional<std::string>&) {
      return std::unique_ptr<Mailbox>(box.openAs(u, p));
    });
    ASSERT_TRUE(manager.login("alice", "alice-password", std::nullopt));
    box.addThread(folderSubject("0", "10", "Good"));
    box.addThread(c.subject, {StoredMessage{c.subject, "", "", {}}}, c.date);
    EXPECT_THROW(manager.getRootNode()->getChildren(), StoredFormatError) << c.what;
    EXPECT_FALSE(manager.getRootNode()->isChildrenLoaded()) << c.what;
  }
}

TEST_F(NodeListing, ASearchThatFailsEveryAttemptRaisesAndTheNextAccessListsAgain) {
  mailbox_.addThread(folderSubject("0", "11", "Docs"));
  // The search fails from call 1 for NUMBER_RETRIES calls in a row, which uses up every attempt
  // the listing makes. The next access then takes call NUMBER_RETRIES + 1, which succeeds.
  mailbox_.failCalls(MailboxOperation::Search, 1, NUMBER_RETRIES);
  try {
    root_->getChildren();
    FAIL() << "no exception";
  } catch (const GmailException& error) {
    EXPECT_EQ(error.value(), "Load children failed! getMessagesByQuery failed!");
  }
  EXPECT_FALSE(root_->isChildrenLoaded());
  EXPECT_EQ(names(root_->getChildren()), std::vector<std::string>{"Docs"});
  EXPECT_EQ(mailbox_.callCount(MailboxOperation::Search), static_cast<std::size_t>(NUMBER_RETRIES) + 1);
}

class NodeLookup : public StorageFixture {};

// Either separator works. A file ends the walk, so "a/f/x" finds nothing, and an empty component
// or an empty path finds nothing either.
TEST_F(NodeLookup, PathLookupWalksNamesAndStopsAtFiles) {
  mailbox_.addThread(folderSubject("0", "11", "a"));
  mailbox_.addThread(folderSubject("11", "12", "b"));
  mailbox_.addThread(buildSubject("11", "13", NODE_TYPE_FILE, encode_name("f"), 1, "14"));
  struct Case { std::string path; std::optional<std::string> foundId; };
  for (const Case& c : std::vector<Case>{{"a", "11"},
                                         {"a/b", "12"},
                                         {"a\\b", "12"},
                                         {"a/f", "13"},
                                         {"a/f/x", std::nullopt},
                                         {"a//b", std::nullopt},
                                         {"a/missing", std::nullopt},
                                         {"", std::nullopt}}) {
    NodePtr found = root_->findChildNodeByPath(c.path);
    EXPECT_EQ(found ? std::optional<std::string>(found->getNodeId()) : std::nullopt, c.foundId) << c.path;
  }
}

class MakeSubDir : public StorageFixture {};

// Each is refused before any send: an existing name, a missing parent, a file as parent, and a
// trailing separator that leaves an empty name.
TEST_F(MakeSubDir, RefusesExistingNamesAndMissingFoldersWithoutSending) {
  mailbox_.addThread(folderSubject("0", "11", "a"));
  mailbox_.addThread(buildSubject("0", "13", NODE_TYPE_FILE, encode_name("f"), 1, "14"));
  for (const std::string path : {"a", "missing/b", "f/b", "a/"}) {
    EXPECT_EQ(root_->makeSubDir(path), nullptr) << path;
  }
  EXPECT_EQ(mailbox_.callCount(MailboxOperation::Send), 0u);
}

TEST_F(MakeSubDir, CreatesInsideAnExistingFolderAsALoadedEmptyFolder) {
  mailbox_.addThread(folderSubject("0", "11", "a"));
  std::shared_ptr<DirNode> made = root_->makeSubDir("a/b");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->getFullPathStr(), "ROOT/a/b");
  EXPECT_TRUE(made->isChildrenLoaded());
  EXPECT_EQ(root_->findChildNodeByPath("a/b"), made);

  // The folder's entry is the newest thread: its subject names parent 11, its body is the full
  // path, and it goes to the account's own address.
  ASSERT_EQ(mailbox_.threads().size(), 2u);
  const testing::StoredThread sent = mailbox_.threads().front();
  EXPECT_EQ(sent.subject, folderSubject("11", made->getNodeId(), "b"));
  EXPECT_EQ(sent.messages.front().body, "ROOT/a/b");
  EXPECT_EQ(sent.messages.front().to, "alice@localhost");

  const std::size_t searches = mailbox_.callCount(MailboxOperation::Search);
  EXPECT_TRUE(made->getChildren().empty());
  EXPECT_EQ(mailbox_.callCount(MailboxOperation::Search), searches) << "a new folder is not listed";
  EXPECT_EQ(names(relist()->findChildNodeByPath("a")->getChildren()), std::vector<std::string>{"b"});
}

TEST_F(MakeSubDir, ALostReplyStoresTheFolderTwiceButItIsListedOnce) {
  // The first send stores the entry and then throws; the retry stores it again and succeeds, so
  // makeSubDir still returns the folder. In the cached tree and in a fresh listing alike, the two
  // stored copies show as one entry.
  mailbox_.loseSendReplies(1);
  ASSERT_TRUE(root_->makeSubDir("Docs"));
  EXPECT_EQ(names(root_->getChildren()), std::vector<std::string>{"Docs"});
  EXPECT_EQ(mailbox_.threads().size(), 2u) << "the retried send stored the entry again";
  EXPECT_EQ(names(relist()->getChildren()), std::vector<std::string>{"Docs"});
}

class NodeDelete : public StorageFixture {};

TEST_F(NodeDelete, DeletesChildrenThenTheFolder) {
  auto folder = root_->makeSubDir("f");
  for (const char* name : {"c1", "c2", "c3"}) folder->makeSubDir(name);
  folder->makeSubDir("c2/deep");
  // unlink removes the nested "deep" folder and every child before the folder itself, leaving no
  // thread at all. The root's cached children drop the folder.
  EXPECT_TRUE(folder->unlink());
  EXPECT_TRUE(mailbox_.threads().empty());
  EXPECT_TRUE(root_->getChildren().empty());
}

TEST_F(NodeDelete, AFailureAtTheSecondChildLeavesTheThirdAndTheFolder) {
  auto folder = root_->makeSubDir("f");
  std::vector<std::shared_ptr<DirNode>> children;
  for (const char* name : {"c1", "c2", "c3"}) children.push_back(folder->makeSubDir(name));
  // Searches for c2's entry fail every attempt, so c1 goes, unlink throws at c2, and c3 and the
  // folder stay. The cached list keeps creation order (c2, c3), while a fresh listing is newest
  // first (c3, c2).
  mailbox_.failMatching(MailboxOperation::Search, children[1]->getSubjectIDOnly(), NUMBER_RETRIES);

  EXPECT_THROW(folder->unlink(), GmailException);
  EXPECT_EQ(names(folder->getChildren()), (std::vector<std::string>{"c2", "c3"}));
  EXPECT_EQ(names(relist()->getChildren()), std::vector<std::string>{"f"});
  EXPECT_EQ(names(root_->findChildNodeByPath("f")->getChildren()), (std::vector<std::string>{"c3", "c2"}));
}

// Entries that name one data node: two runs that moved one file at once leave two
// entries of the same node id; a run with an older listing sees an entry that another
// run has moved since.
class SharedData : public StorageFixture {
 protected:
  std::shared_ptr<FileNode> upload(const std::string& name, const std::string& bytes) {
    writeLocalFile(local(name), bytes);
    return root_->uploadSubFile(local(name));
  }

  // Counts live subjects that contain the data node's id-only subject, which is how many stored
  // parts of the data remain.
  std::size_t partsOf(const FileNode& file) const {
    std::size_t parts = 0;
    for (const auto& subject : mailbox_.subjects()) {
      if (subject.find(file.getDataNode()->getSubjectIDOnly()) != std::string::npos) ++parts;
    }
    return parts;
  }
};

// In each case a second entry for report.pdf is added in another folder, either with the uploaded
// node's id or with id 99, and both name the same data through extra info. Unlinking the original
// warns and keeps the data. The survivor still downloads the same bytes, and unlinking it removes
// the last part. Folder names differ per case so both fit under one root.
TEST_F(SharedData, DeletingOneOfTwoEntriesOfTheSameDataKeepsTheData) {
  struct Case {
    const char* what;
    bool sameId;  // the second entry has the first one's node id (a doubled move) or an id of its own
  };
  for (const Case& c : {Case{"same node id in another folder", true}, Case{"another node id", false}}) {
    SCOPED_TRACE(c.what);
    auto other = root_->makeSubDir(std::string("other-") + (c.sameId ? "1" : "2"));
    auto file = upload("report.pdf", patternBytes(3000, 7));
    ASSERT_TRUE(file);
    mailbox_.addThread(buildSubject(other->getNodeId(), c.sameId ? file->getNodeId() : "99", NODE_TYPE_FILE,
                                    encode_name("report.pdf"), file->getSize(), *file->getExtraInfo()));
    log_.lines.clear();

    EXPECT_TRUE(file->unlink());
    EXPECT_EQ(partsOf(*file), 1u) << "the data outlives the first entry deleted";
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_EQ(log_.lines[0].text, "      Kept the data of <ROOT/report.pdf>: 1 other entry still uses it.");
    EXPECT_EQ(log_.lines[0].flag, LOG_FLAG_WARN);

    relist();
    auto survivor = std::dynamic_pointer_cast<FileNode>(root_->findChildNodeByPath(other->getName() + "/report.pdf"));
    ASSERT_TRUE(survivor);
    EXPECT_TRUE(survivor->download(local("back"), true));
    EXPECT_EQ(readLocalFile(local("back")), patternBytes(3000, 7));
    EXPECT_TRUE(survivor->unlink());
    EXPECT_EQ(partsOf(*survivor), 0u) << "the last entry takes the data with it";
    // Removing the downloaded copy lets the next case's download start from no file.
    std::filesystem::remove(local("back"));
  }
}

// A second manager on the same store lists the root before the move, so its node still sits in the
// old place. Unlinking that stale node after the move must leave the data the moved entry points
// to.
TEST_F(SharedData, AnOlderListingDeletingAFileMovedSinceKeepsTheData) {
  auto file = upload("report.pdf", patternBytes(2000, 3));
  auto team = root_->makeSubDir("Team");
  testing::MemoryMailbox& store = mailbox_;
  NodeManager stale([&store](const std::string& u, const std::string& p, const std::optional<std::string>&) {
    return std::unique_ptr<Mailbox>(store.openAs(u, p));
  });
  ASSERT_TRUE(stale.login("alice", "alice-password", std::nullopt));
  NodePtr staleFile = stale.getRootNode()->findChildNodeByPath("report.pdf");
  ASSERT_TRUE(staleFile);

  ASSERT_TRUE(manager_->moveNode(file, root_, team, "report.pdf"));
  EXPECT_TRUE(staleFile->unlink());
  EXPECT_EQ(partsOf(*file), 1u);
  auto moved = std::dynamic_pointer_cast<FileNode>(relist()->findChildNodeByPath("Team/report.pdf"));
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->download(local("back"), true));
  EXPECT_EQ(readLocalFile(local("back")), patternBytes(2000, 3));
}

class NodeMove : public StorageFixture {};

// Two managers share one mailbox, and the second lists Team before the first moves report into
// Alice or deletes it. The second's move must find the entry gone and throw NodeGoneError. It must
// send and trash nothing, log the reason and leave nothing under Bob.
TEST_F(NodeMove, AMoveOfAnEntryAnotherRunMovedOrDeletedFailsAndSendsNothing) {
  struct Case {
    const char* what;
    std::function<void(NodeManager&, const NodePtr&, const std::shared_ptr<DirNode>&)> otherRun;
  };
  const std::vector<Case> cases{
      {"moved", [](NodeManager& m, const NodePtr& f, const std::shared_ptr<DirNode>& alice) {
         ASSERT_TRUE(m.moveNode(f, f->getParent(), alice, f->getName()));
       }},
      {"deleted", [](NodeManager&, const NodePtr& f, const std::shared_ptr<DirNode>&) { ASSERT_TRUE(f->unlink()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::MemoryMailbox box;
    auto factory = [&box](const std::string& u, const std::string& p, const std::optional<std::string>&) {
      return std::unique_ptr<Mailbox>(box.openAs(u, p));
    };
    NodeManager first(factory);
    NodeManager second(factory, {}, &log_);
    ASSERT_TRUE(first.login("alice", "alice-password", std::nullopt));
    auto team = first.getRootNode()->makeSubDir("Team");
    auto alice = team->makeSubDir("Alice");
    team->makeSubDir("Bob");
    auto file = team->makeSubDir("report");  // a folder stands in for any entry: the same rule holds
    ASSERT_TRUE(second.login("alice", "alice-password", std::nullopt));
    NodePtr seen = second.getRootNode()->findChildNodeByPath("Team/report");
    auto bob = std::dynamic_pointer_cast<DirNode>(second.getRootNode()->findChildNodeByPath("Team/Bob"));
    ASSERT_TRUE(seen && bob);

    c.otherRun(first, file, alice);
    // Counts are taken after the other run, so only the refused move's calls are compared.
    const std::size_t sends = box.callCount(MailboxOperation::Send);
    const std::size_t trashes = box.callCount(MailboxOperation::Trash);
    log_.lines.clear();
    EXPECT_THROW(second.moveNode(seen, seen->getParent(), bob, "report"), NodeGoneError);
    EXPECT_EQ(box.callCount(MailboxOperation::Send), sends);
    EXPECT_EQ(box.callCount(MailboxOperation::Trash), trashes);
    ASSERT_FALSE(log_.lines.empty());
    EXPECT_EQ(log_.lines.back().text,
              "    Not moved: <ROOT/Team/report> is no longer there (moved or deleted by another run).");
    EXPECT_TRUE(bob->findChildrenByName("report").empty());
  }
}

// Only the send of the new entry under Archive fails, on every attempt. The old entry is already
// trashed by then, so moveNode throws MoveBrokenOffError, logs an error naming both paths and
// drops the node from the tree. The old entry, data id included, stays in the trash, and the
// data's one part stays live.
TEST_F(NodeMove, AMoveWhoseNewEntryCannotBeSentSaysSoAndKeepsTheNodeForTheDoctor) {
  writeLocalFile(local("report.pdf"), patternBytes(1500, 5));
  auto file = root_->uploadSubFile(local("report.pdf"));
  auto target = root_->makeSubDir("Archive");
  ASSERT_TRUE(file && target);
  const std::string newSubject =
      buildSubject(target->getNodeId(), file->getNodeId(), NODE_TYPE_FILE, encode_name("r.pdf"), 1500,
                   *file->getExtraInfo());
  mailbox_.failMatching(MailboxOperation::Send, newSubject, NUMBER_RETRIES);
  log_.lines.clear();

  EXPECT_THROW(manager_->moveNode(file, root_, target, "r.pdf"), MoveBrokenOffError);
  ASSERT_FALSE(log_.lines.empty());
  EXPECT_EQ(log_.lines.back().text,
            "    Moved out but not in: <ROOT/report.pdf> left its folder, but its new entry <ROOT/Archive/r.pdf> "
            "could not be sent; run the doctor.");
  EXPECT_EQ(log_.lines.back().flag, LOG_FLAG_ERROR);
  EXPECT_TRUE(root_->findChildrenByName("report.pdf").empty()) << "the tree shows what the mailbox holds";

  // The old entry sits in the trash with the node's id and data id; the data parts are live.
  bool oldEntryInTrash = false;
  for (const auto& thread : mailbox_.allThreads()) {
    if (thread.trashed && thread.subject == file->getSubjectB64()) oldEntryInTrash = true;
  }
  EXPECT_TRUE(oldEntryInTrash);
  std::size_t liveParts = 0;
  for (const auto& subject : mailbox_.subjects()) {
    if (subject.find(file->getDataNode()->getSubjectIDOnly()) != std::string::npos) ++liveParts;
  }
  EXPECT_EQ(liveParts, 1u);
}

TEST_F(NodeMove, AFolderMoveThatBrokeOffLeavesNoNodesHoldingEachOther) {
  auto folder = root_->makeSubDir("Photos");
  std::weak_ptr<Node> child = folder->makeSubDir("2024");
  auto target = root_->makeSubDir("Archive");
  // Spaces on both sides match the nm field only, so the send that fails is the one carrying the
  // Photos name.
  mailbox_.failMatching(MailboxOperation::Send, " nm:" + encode_name("Photos") + " ", NUMBER_RETRIES);

  EXPECT_THROW(manager_->moveNode(folder, root_, target, "Photos"), MoveBrokenOffError);
  // With the test's last reference dropped, the child can expire only if the folder's copies and
  // its children do not keep each other alive through shared pointers.
  folder.reset();
  EXPECT_TRUE(child.expired()) << "the folder's moved copy and its children still hold each other";
}

TEST_F(NodeMove, RenamingAFolderKeepsItsChildren) {
  auto folder = root_->makeSubDir("old");
  folder->makeSubDir("child");
  // A rename is a move within the same folder: the node id stays, and the children are handed to
  // the returned node, so their parent points at it.
  NodePtr renamed = manager_->moveNode(folder, root_, root_, "new");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->getNodeId(), folder->getNodeId());
  EXPECT_EQ(names(root_->getChildren()), std::vector<std::string>{"new"});
  EXPECT_EQ(names(renamed->getChildren()), std::vector<std::string>{"child"});
  EXPECT_EQ(renamed->getChildren()[0]->getParent(), renamed);

  EXPECT_EQ(names(relist()->getChildren()), std::vector<std::string>{"new"});
  EXPECT_EQ(names(root_->findChildNodeByPath("new")->getChildren()), std::vector<std::string>{"child"});
}

TEST_F(NodeMove, RefusesAnExistingNameAndAMoveIntoItselfWithoutSending) {
  auto a = root_->makeSubDir("a");
  auto b = a->makeSubDir("b");
  root_->makeSubDir("taken");
  const std::size_t sends = mailbox_.callCount(MailboxOperation::Send);
  // Refused before any send or trash: a name already taken in the target, a move into the folder
  // itself, and a move into its own child.
  EXPECT_EQ(manager_->moveNode(a, root_, root_, "taken"), nullptr);
  EXPECT_EQ(manager_->moveNode(a, root_, a, "x"), nullptr);
  EXPECT_EQ(manager_->moveNode(a, root_, b, "x"), nullptr);
  EXPECT_EQ(mailbox_.callCount(MailboxOperation::Send), sends);
  EXPECT_EQ(mailbox_.callCount(MailboxOperation::Trash), 0u);
}

TEST_F(NodeMove, AFailedTrashLeavesTheTreeAsItWas) {
  auto a = root_->makeSubDir("a");
  a->makeSubDir("child");
  auto target = root_->makeSubDir("target");
  // Searching for a's entry fails every attempt, so the old entry is never trashed. The tree keeps
  // a in place, with its child still pointing back to it.
  mailbox_.failMatching(MailboxOperation::Search, a->getSubjectIDOnly(), NUMBER_RETRIES);
  EXPECT_THROW(manager_->moveNode(a, root_, target, "a"), GmailException);
  EXPECT_EQ(names(root_->getChildren()), (std::vector<std::string>{"a", "target"}));
  EXPECT_EQ(names(a->getChildren()), std::vector<std::string>{"child"});
  EXPECT_EQ(a->getChildren()[0]->getParent(), a);
}

TEST_F(NodeMove, MovesAFolderIntoAnotherFolder) {
  auto a = root_->makeSubDir("a");
  a->makeSubDir("child");
  auto target = root_->makeSubDir("target");
  // The moved folder's path is rebuilt under target. After a fresh listing the root holds only
  // target, and the child is found under its new path.
  NodePtr moved = manager_->moveNode(a, root_, target, "a2");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->getFullPathStr(), "ROOT/target/a2");
  relist();
  EXPECT_EQ(names(root_->getChildren()), std::vector<std::string>{"target"});
  EXPECT_TRUE(root_->findChildNodeByPath("target/a2/child"));
}

class NodeLogin : public StorageFixture {};

TEST_F(NodeLogin, RefusedLoginGivesFalseAndOtherErrorsPassOn) {
  // A refused login returns false and keeps the current session. Any other error, here a failure
  // on the next login call, is thrown.
  EXPECT_FALSE(manager_->login("alice", "wrong", std::nullopt));
  EXPECT_EQ(manager_->getRootNode(), root_) << "the previous session stays";
  mailbox_.failCalls(MailboxOperation::Login, mailbox_.callCount(MailboxOperation::Login) + 1);
  EXPECT_THROW(manager_->login("alice", "alice-password", std::nullopt), GmailError);
  // logout clears the session, so the root becomes null.
  manager_->logout();
  EXPECT_FALSE(manager_->isLogined());
  EXPECT_EQ(manager_->getRootNode(), nullptr);
}

}  // namespace
}  // namespace kestro
