// The command set against the in-process mailbox: what each command does and what its
// callbacks receive, on success and on failure.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "commands/file_commands.h"
#include "commands/folder_commands.h"
#include "commands/login_cmd.h"
#include "commands/move_commands.h"
#include "commands/multi_cmds_cmd.h"
#include "storage/file_node.h"
#include "storage/mailbox_operations.h"
#include "tests/commands/test_commands.h"
#include "tests/storage/storage_fixture.h"

namespace kestro {
namespace {

using testing::EventLog;
using testing::MailboxOperation;

// The handler every Recorder passes in. The start callback checks that it comes back unchanged.
CommandHandler theHandler;

// Callbacks that record "<label> start/success/failure" and keep the last result.
template <class Cmd>
struct Recorder {
  // Labelled callback events in the order they ran, across every Execute() that used these
  // callbacks.
  EventLog events;
  // Params from the most recent start callback.
  std::optional<typename Cmd::Params> started;
  // Result from the most recent success or failure callback. It is overwritten on each run, so a
  // Recorder reused across several Execute() calls shows the last run.
  std::optional<typename Cmd::Result> result;

  // All three callbacks capture this, so the Recorder must outlive every command that holds them.
  // The label lets several recorders write distinguishable events.
  typename Cmd::Callbacks callbacks(const std::string& label = "cmd") {
    return {&theHandler,
            [this, label](CommandHandler* handler, const typename Cmd::Params& params) {
              EXPECT_EQ(handler, &theHandler);
              started = params;
              events.add(label + " start");
            },
            [this, label](CommandHandler*, const typename Cmd::Result& r) {
              result = r;
              events.add(label + " success");
            },
            [this, label](CommandHandler*, const typename Cmd::Result& r) {
              result = r;
              events.add(label + " failure");
            }};
  }
  // Looks only at the last event, so at least one callback must have run, and a later run decides
  // the answer.
  bool succeeded() const { return events.events().back().ends_with("success"); }
};

class NodeCommands : public StorageFixture {
 protected:
  // Uses EXPECT rather than ASSERT, so a failed creation is reported but a null pointer is still
  // returned to the caller.
  std::shared_ptr<DirNode> makeFolder(const std::shared_ptr<DirNode>& parent, const std::string& name) {
    auto folder = parent->makeSubDir(name);
    EXPECT_TRUE(folder) << name;
    return folder;
  }
  // Writes the bytes to a scratch file with the same name, then uploads that file into parent
  // under that name.
  std::shared_ptr<FileNode> uploadFile(const std::shared_ptr<DirNode>& parent, const std::string& name,
                                       const std::string& bytes = "hello") {
    writeLocalFile(local(name), bytes);
    auto file = parent->uploadSubFile(local(name), name);
    EXPECT_TRUE(file) << name;
    return file;
  }
  std::size_t calls(MailboxOperation op) const { return mailbox_.callCount(op); }
  // Every mailbox operation fails from now on (each gives up after its last attempt).
  void breakMailbox() {
    // failCalls takes the call number at which faults start and how many calls fail. Starting at
    // each operation's next call and covering 1000 calls outlasts every retry in these tests.
    // clearFaults() undoes it.
    for (auto op : {MailboxOperation::Search, MailboxOperation::Trash, MailboxOperation::Send,
                    MailboxOperation::Conversation, MailboxOperation::Attachment}) {
      mailbox_.failCalls(op, calls(op) + 1, 1000);
    }
  }
};

// ---- login -----------------------------------------------------------------------

TEST_F(NodeCommands, LoginSucceedsFailsOnRefusalAndOnError) {
  struct Case {
    const char* title;
    std::string password;
    bool factoryThrows;
    bool expectedOutcome;
  };
  // One case per outcome: accepted, refused by the mailbox, and the mailbox factory throwing.
  const Case cases[] = {
      {"right password", "alice-password", false, true},
      {"wrong password", "wrong", false, false},
      {"network down", "alice-password", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // The factory receives the proxy argument but ignores it. Throwing GmailError stands for a
    // connection that cannot be made, and the command must turn it into a plain false.
    NodeManager manager([&](const std::string& user, const std::string& password, const std::optional<std::string>&) {
      if (c.factoryThrows) throw GmailError("cannot connect");
      return std::unique_ptr<Mailbox>(mailbox_.openAs(user, password));
    });
    Recorder<LoginCmd> recorder;
    // The proxy string is not used by the fake mailbox. The test only checks that it reaches the
    // result unchanged.
    LoginCmd command({&manager, "alice", c.password, "10.0.0.1:3128"}, recorder.callbacks());
    EXPECT_EQ(command.Execute(), c.expectedOutcome);
    EXPECT_EQ(recorder.succeeded(), c.expectedOutcome);
    // Every case, failure included, fills result with the manager, password and proxy it was
    // given.
    ASSERT_TRUE(recorder.result);
    EXPECT_EQ(recorder.result->manager, &manager);
    EXPECT_EQ(recorder.result->password, c.password);
    EXPECT_EQ(recorder.result->proxy, "10.0.0.1:3128");
    EXPECT_EQ(manager.isLogined(), c.expectedOutcome);
  }
}

TEST_F(NodeCommands, CommandWithoutItsNodeOrManagerFails) {
  Recorder<LoginCmd> login;
  // With no manager the start callback still runs before the failure, so a caller's start handling
  // always gets a matching end.
  EXPECT_FALSE(LoginCmd({nullptr, "alice", "alice-password", std::nullopt}, login.callbacks()).Execute());
  EXPECT_EQ(login.events.events(), (std::vector<std::string>{"cmd start", "cmd failure"}));
  Recorder<DeleteNodeCmd> deletion;
  EXPECT_FALSE(DeleteNodeCmd({nullptr, {}}, deletion.callbacks()).Execute());
  EXPECT_EQ(deletion.events.events(), (std::vector<std::string>{"cmd start", "cmd failure"}));
}

// ---- folders ---------------------------------------------------------------------

TEST_F(NodeCommands, LoadSubNodesListsOnceAndFailsWhenTheListingRaises) {
  makeFolder(root_, "Docs");
  // relist() gives a tree that has not loaded its children yet, so the command has to search the
  // mailbox.
  auto fresh = relist();
  breakMailbox();
  Recorder<LoadSubNodesCmd> failing;
  EXPECT_FALSE(LoadSubNodesCmd({fresh, std::string("item-0")}, failing.callbacks()).Execute());
  // After a failed listing the folder stays unloaded, so the retry below searches again instead of
  // trusting a partial list.
  EXPECT_FALSE(fresh->isChildrenLoaded());
  ASSERT_TRUE(failing.result);
  // The caller's item value travels through to the failure result untouched.
  EXPECT_EQ(std::any_cast<std::string>(failing.result->item), "item-0");

  mailbox_.clearFaults();
  Recorder<LoadSubNodesCmd> loading;
  EXPECT_TRUE(LoadSubNodesCmd({fresh, std::string("item-0")}, loading.callbacks()).Execute());
  EXPECT_EQ(names(fresh->getChildren()), std::vector<std::string>{"Docs"});
  EXPECT_EQ(loading.result->folder, fresh);

  // The third run finds the folder already loaded. It must make no search, which is shown by the
  // unchanged Search count.
  const auto searches = calls(MailboxOperation::Search);
  EXPECT_TRUE(LoadSubNodesCmd({fresh, {}}, loading.callbacks()).Execute());
  EXPECT_EQ(calls(MailboxOperation::Search), searches) << "a loaded folder is not listed again";
}

TEST_F(NodeCommands, MakeSubDirGivesTheNewFolderOrNothing) {
  Recorder<MakeSubDirCmd> made;
  EXPECT_TRUE(MakeSubDirCmd({root_, std::string("root-item"), "Docs"}, made.callbacks()).Execute());
  ASSERT_TRUE(made.result && made.result->newFolder);
  EXPECT_EQ(made.result->newFolder->getName(), "Docs");
  EXPECT_EQ(made.result->name, "Docs");
  EXPECT_EQ(std::any_cast<std::string>(made.result->item), "root-item");

  const auto sends = calls(MailboxOperation::Send);
  Recorder<MakeSubDirCmd> taken;
  // "Docs" already exists, so the command fails before sending anything. The result carries no
  // folder, and item is empty because the params left it empty.
  EXPECT_FALSE(MakeSubDirCmd({root_, {}, "Docs"}, taken.callbacks()).Execute());
  EXPECT_EQ(taken.result->newFolder, nullptr);
  EXPECT_FALSE(taken.result->item.has_value());
  EXPECT_EQ(taken.result->name, "Docs");
  EXPECT_EQ(calls(MailboxOperation::Send), sends);

  breakMailbox();
  Recorder<MakeSubDirCmd> broken;
  // A nested name with a broken mailbox still gets start then failure, and the requested name is
  // echoed in the result.
  EXPECT_FALSE(MakeSubDirCmd({root_, {}, "Docs/Sub"}, broken.callbacks()).Execute());
  EXPECT_EQ(broken.events.events(), (std::vector<std::string>{"cmd start", "cmd failure"}));
  EXPECT_EQ(broken.result->newFolder, nullptr);
  EXPECT_EQ(broken.result->name, "Docs/Sub");
}

TEST_F(NodeCommands, DeleteFolderHonoursTheDeleteContentsFlag) {
  auto docs = makeFolder(root_, "Docs");
  uploadFile(docs, "a.txt");
  makeFolder(docs, "Sub");
  const auto threadsBefore = mailbox_.threads().size();

  Recorder<DeleteFolderCmd> keep;
  // The folder has a file and a subfolder and the delete-contents flag is false, so the command
  // refuses. No message is trashed and the thread count is unchanged.
  EXPECT_FALSE(DeleteFolderCmd({docs, std::string("docs-item"), false}, keep.callbacks()).Execute());
  EXPECT_EQ(keep.result->folder, docs);
  EXPECT_EQ(std::any_cast<std::string>(keep.result->item), "docs-item");
  EXPECT_FALSE(keep.result->outcome);
  EXPECT_EQ(calls(MailboxOperation::Trash), 0u);
  EXPECT_EQ(mailbox_.threads().size(), threadsBefore);

  Recorder<DeleteFolderCmd> all;
  EXPECT_TRUE(DeleteFolderCmd({docs, std::string("docs-item"), true}, all.callbacks()).Execute());
  EXPECT_TRUE(all.result->outcome);
  // The mailbox ends up with no threads, so deleting Docs removed every thread the fixture
  // created.
  EXPECT_TRUE(mailbox_.threads().empty()) << "entries, data parts and the folder are gone";
  EXPECT_TRUE(relist()->getChildren().empty());
}

TEST_F(NodeCommands, DeleteFolderWithoutChildrenNeedsNoFlagAndFailsOnMailboxErrors) {
  auto empty = makeFolder(root_, "Empty");
  auto other = makeFolder(root_, "Other");
  Recorder<DeleteFolderCmd> recorder;
  // A folder with no children is deleted even with the flag false.
  EXPECT_TRUE(DeleteFolderCmd({empty, {}, false}, recorder.callbacks()).Execute());
  EXPECT_EQ(names(root_->getChildren()), std::vector<std::string>{"Other"});

  breakMailbox();
  // With every operation failing, the flag does not help: the result still names the folder and
  // reports false.
  EXPECT_FALSE(DeleteFolderCmd({other, {}, true}, recorder.callbacks()).Execute());
  EXPECT_EQ(recorder.result->folder, other);
  EXPECT_FALSE(recorder.result->outcome);
}

TEST_F(NodeCommands, DownloadFolderWritesANewLocalFolderNamedAfterIt) {
  auto docs = makeFolder(root_, "Docs");
  uploadFile(docs, "a.txt", "content of a");
  const auto target = local("target");
  std::filesystem::create_directory(target);

  Recorder<DownloadFolderCmd> recorder;
  // The command creates target/Docs and writes each file inside it, so the target must already
  // exist.
  EXPECT_TRUE(DownloadFolderCmd({docs, target}, recorder.callbacks()).Execute());
  EXPECT_EQ(recorder.result->folder, docs);
  EXPECT_EQ(recorder.result->localFolder, target);
  EXPECT_TRUE(recorder.result->outcome);
  EXPECT_EQ(readLocalFile(target / "Docs" / "a.txt"), "content of a");

  // The folder exists locally now: nothing is written.
  EXPECT_FALSE(DownloadFolderCmd({docs, target}, recorder.callbacks()).Execute());
  EXPECT_FALSE(recorder.result->outcome);
  EXPECT_EQ(recorder.result->localFolder, target);
}

TEST_F(NodeCommands, DownloadFolderRefusesANameThatLeavesTheTarget) {
  // Each name would point outside target if joined to it. With std::filesystem, target / "/abs"
  // yields "/abs", and ".." climbs to the parent. An empty target shows nothing was written
  // anywhere inside it.
  for (const std::string name : {"..", "a/..", "/abs"}) {
    SCOPED_TRACE(name);
    auto odd = std::make_shared<DirNode>(manager_.get(), &log_, manager_->getSession(), root_, std::nullopt, name, true);
    const auto target = local("inner");
    std::filesystem::create_directories(target);
    Recorder<DownloadFolderCmd> recorder;
    EXPECT_FALSE(DownloadFolderCmd({odd, target}, recorder.callbacks()).Execute());
    EXPECT_FALSE(recorder.result->outcome);
    EXPECT_TRUE(std::filesystem::is_empty(target));
  }
}

// ---- files -----------------------------------------------------------------------

TEST_F(NodeCommands, UploadFileHandsItsParametersToTheCallbacks) {
  writeLocalFile(local("report.txt"), "quarterly");
  Recorder<UploadFileCmd> recorder;
  // The remote name differs from the local file name. The folder listing shows that the remote
  // name is the one stored.
  EXPECT_TRUE(UploadFileCmd({root_, local("report.txt"), "renamed.txt", std::string("root-item")}, recorder.callbacks())
                  .Execute());
  EXPECT_EQ(recorder.result->folder, root_);
  EXPECT_EQ(recorder.result->localPath, local("report.txt"));
  EXPECT_EQ(recorder.result->remoteName, "renamed.txt");
  EXPECT_EQ(names(root_->getChildren()), std::vector<std::string>{"renamed.txt"});

  // The same name again: nothing is sent.
  const auto sends = calls(MailboxOperation::Send);
  // The taken name is refused before any send, as the unchanged Send count shows.
  EXPECT_FALSE(UploadFileCmd({root_, local("report.txt"), "renamed.txt", {}}, recorder.callbacks()).Execute());
  EXPECT_EQ(calls(MailboxOperation::Send), sends);
  EXPECT_EQ(recorder.result->remoteName, "renamed.txt");

  breakMailbox();
  // With no remote name and a failing mailbox, the result keeps remoteName empty as given.
  EXPECT_FALSE(UploadFileCmd({root_, local("report.txt"), std::nullopt, {}}, recorder.callbacks()).Execute());
  EXPECT_EQ(recorder.result->remoteName, std::nullopt);
}

// With a resume journal the upload looks at its folder again when it runs: a name that
// another run stored after this tree was listed gives the next free name, said in the
// log, and the callbacks see the name that was stored.
TEST_F(NodeCommands, UploadTakesTheNextFreeNameWhenAnotherRunStoredItsNameMeanwhile) {
  // Both managers share one journal file, as two runs of the same folder would.
  manager_->setResumeJournal(local("kestro_resume.db"));
  auto docs = makeFolder(root_, "docs");
  NodeManager other([this](const std::string& user, const std::string& password, const std::optional<std::string>&) {
    return std::unique_ptr<Mailbox>(mailbox_.openAs(user, password));
  });
  ASSERT_TRUE(other.login("alice", "alice-password", std::nullopt));
  other.setResumeJournal(local("kestro_resume.db"));  // a run of the same kestro.ini folder
  writeLocalFile(local("a.txt"), "bytes of a");

  struct Case {
    const char* title;
    std::string storedMeanwhile;  // by the other run, below its root; empty: nothing
    std::string wanted;
    std::string stored;
  };
  // Cases run in order on the same tree. The third case expects "a (3).txt" because "a (1).txt" is
  // left over from the second case and the other run has just stored "a (2).txt".
  const Case cases[] = {
      {"name free", "", "free.txt", "free.txt"},
      {"stored meanwhile", "a.txt", "a.txt", "a (1).txt"},
      {"stored meanwhile, as is the next number (a (1).txt is the case above's)", "a (2).txt", "a.txt", "a (3).txt"},
      {"in a folder", "docs/a.txt", "docs/a.txt", "docs/a (1).txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Loads this tree's view of both folders before the other run stores, so the stored name is
    // missing from the cached listing.
    root_->getChildren();
    docs->getChildren();  // this tree's view: listed before the other run stores
    if (!c.storedMeanwhile.empty()) {
      ASSERT_TRUE(other.getRootNode()->uploadSubFile(local("a.txt"), c.storedMeanwhile));
    }
    // Cleared so the count below sees only this upload's log lines.
    log_.lines.clear();
    Recorder<UploadFileCmd> recorder;
    EXPECT_TRUE(UploadFileCmd({root_, local("a.txt"), c.wanted, {}}, recorder.callbacks()).Execute());
    ASSERT_TRUE(recorder.result);
    EXPECT_EQ(recorder.result->remoteName, c.stored);
    const std::vector<std::string> texts = log_.texts();
    const std::string renamed = "Remote file <" + c.wanted + "> exists, rename to <" + c.stored + ">.";
    // The rename line appears exactly once when the stored name differs, and never when the wanted
    // name was free.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), renamed), c.stored == c.wanted ? 0 : 1);
    EXPECT_TRUE(root_->findChildNodeByPath(c.stored)) << c.stored;
  }
}

// The second listing under the lock costs a request per page of the folder; it is needed
// only when a run sharing the journal stored an entry since this tree listed the folder.
TEST_F(NodeCommands, AnUploadListsItsFolderAgainOnlyWhenAnotherRunStoredSinceTheListing) {
  manager_->setResumeJournal(local("kestro_resume.db"));
  NodeManager other([this](const std::string& user, const std::string& password, const std::optional<std::string>&) {
    return std::unique_ptr<Mailbox>(mailbox_.openAs(user, password));
  });
  ASSERT_TRUE(other.login("alice", "alice-password", std::nullopt));
  other.setResumeJournal(local("kestro_resume.db"));
  writeLocalFile(local("a.txt"), "bytes of a");
  auto docs = makeFolder(root_, "docs");
  root_->getChildren();

  struct Case {
    const char* title;
    std::shared_ptr<DirNode> folder;
    std::string storedByTheOtherRun;  // below the other run's root; empty: nothing
    bool listedAgain;
  };
  // Cases share state and run in order. The last one expects a new listing of root even though the
  // other run stored in docs, so any store by a run sharing the journal is enough.
  const Case cases[] = {
      {"a folder this tree made", docs, "", false},
      {"only this tree stored since the listing", root_, "", false},
      {"only this tree stored since, in other folders", docs, "", false},
      {"the other run stored in this folder", root_, "b.txt", true},
      {"the other run stored elsewhere (one count for the journal)", root_, "docs/c.txt", true},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    if (!c.storedByTheOtherRun.empty()) {
      ASSERT_TRUE(other.getRootNode()->uploadSubFile(local("a.txt"), c.storedByTheOtherRun));
    }
    const std::string listing = "subject:" + c.folder->getSearchChildrenSubject();
    int listings = 0;
    // Counts searches whose detail holds this folder's children subject, meaning listings of
    // c.folder only.
    mailbox_.onCall([&](MailboxOperation op, const std::string& detail) {
      if (op == MailboxOperation::Search && detail.find(c.folder->getSearchChildrenSubject()) != std::string::npos) {
        ++listings;
      }
    });
    Recorder<UploadFileCmd> recorder;
    // A fresh name each time (mine1.txt, mine2.txt, ...) keeps name clashes from causing any extra
    // search.
    const std::string name = "mine" + std::to_string(++number) + ".txt";
    EXPECT_TRUE(UploadFileCmd({c.folder, local("a.txt"), name, {}}, recorder.callbacks()).Execute());
    // Removes the hook before listings and c go out of scope, because the lambda holds references
    // to both.
    mailbox_.onCall({});
    EXPECT_EQ(listings > 0, c.listedAgain) << listings << " listings of " << listing;
    EXPECT_TRUE(c.folder->findChildNodeByPath(name));
  }
}

TEST_F(NodeCommands, DownloadFileGivesTheDownloadsOutcome) {
  auto file = uploadFile(root_, "a.txt", "bytes of a");
  Recorder<DownloadFileCmd> recorder;
  // The parameters are the node, the local destination, a scratch folder and whether an existing
  // file may be overwritten. The result is compared directly with a bool.
  EXPECT_TRUE(DownloadFileCmd({file, local("out.txt"), scratch_.path(), true}, recorder.callbacks()).Execute());
  EXPECT_EQ(recorder.result, true);
  EXPECT_EQ(readLocalFile(local("out.txt")), "bytes of a");

  // An existing local file without overwrite.
  EXPECT_FALSE(DownloadFileCmd({file, local("out.txt"), scratch_.path(), false}, recorder.callbacks()).Execute());
  EXPECT_EQ(recorder.result, false);

  // A node from a new listing, so its data has to be fetched from the failing mailbox. The test
  // also requires that no local file is left behind.
  auto fresh = std::dynamic_pointer_cast<FileNode>(relist()->getChildren().at(0));
  breakMailbox();
  EXPECT_FALSE(DownloadFileCmd({fresh, local("again.txt"), scratch_.path(), true}, recorder.callbacks()).Execute());
  EXPECT_EQ(recorder.result, false);
  EXPECT_FALSE(std::filesystem::exists(local("again.txt")));
}

TEST_F(NodeCommands, DeleteNodeRemovesTheEntryAndItsData) {
  auto file = uploadFile(root_, "a.txt");
  auto keep = uploadFile(root_, "b.txt");
  Recorder<DeleteNodeCmd> recorder;
  // furtherValues is passed through as given, here a single string.
  EXPECT_TRUE(DeleteNodeCmd({file, {std::string("row 3")}}, recorder.callbacks()).Execute());
  EXPECT_EQ(recorder.result->node, file);
  ASSERT_EQ(recorder.result->furtherValues.size(), 1u);
  EXPECT_EQ(std::any_cast<std::string>(recorder.result->furtherValues[0]), "row 3");
  EXPECT_EQ(mailbox_.threads().size(), 2u) << "b.txt: its entry and one data part";

  breakMailbox();
  EXPECT_FALSE(DeleteNodeCmd({keep, {}}, recorder.callbacks()).Execute());
  EXPECT_EQ(recorder.result->node, keep);
}

// ---- moves -----------------------------------------------------------------------

TEST_F(NodeCommands, MoveOntoATakenNameFailsWithItsTextAndSendsNothing) {
  auto from = makeFolder(root_, "From");
  auto to = makeFolder(root_, "To");
  auto folder = makeFolder(from, "Docs");
  auto file = uploadFile(from, "a.txt");
  makeFolder(to, "Docs");
  uploadFile(to, "a.txt");
  const auto sends = calls(MailboxOperation::Send);
  const auto trashes = calls(MailboxOperation::Trash);

  Recorder<MoveFolderCmd> folderMove;
  // The target already holds "Docs", so the move fails with a fixed text. All three caller items
  // come back unchanged in the result.
  EXPECT_FALSE(MoveFolderCmd({manager_.get(), folder, "Docs", from, to, std::string("docs-item"),
                              std::string("from-item"), std::string("to-item")},
                             folderMove.callbacks())
                   .Execute());
  ASSERT_TRUE(folderMove.result);
  EXPECT_EQ(folderMove.result->errorText, "A folder with the same name exists.");
  EXPECT_EQ(folderMove.result->node, folder);
  EXPECT_EQ(folderMove.result->newName, "Docs");
  EXPECT_EQ(std::any_cast<std::string>(folderMove.result->reference), "docs-item");
  EXPECT_EQ(std::any_cast<std::string>(folderMove.result->currentParentItem), "from-item");
  EXPECT_EQ(std::any_cast<std::string>(folderMove.result->newParentItem), "to-item");
  EXPECT_EQ(folderMove.result->newNode, nullptr);

  Recorder<MoveFileCmd> fileMove;
  // For a file move, reference is an int. The value 7 is only checked for being echoed back.
  EXPECT_FALSE(MoveFileCmd({manager_.get(), file, "a.txt", from, to, 7, {}, {}}, fileMove.callbacks()).Execute());
  EXPECT_EQ(fileMove.result->errorText, "A file with the same name exists.");
  EXPECT_EQ(fileMove.result->reference, 7);
  EXPECT_EQ(fileMove.result->newNode, nullptr);

  // Both name clashes are found before the mailbox is touched: nothing is sent or trashed.
  EXPECT_EQ(calls(MailboxOperation::Send), sends);
  EXPECT_EQ(calls(MailboxOperation::Trash), trashes);
}

TEST_F(NodeCommands, MoveGivesTheReplacingNode) {
  auto from = makeFolder(root_, "From");
  auto to = makeFolder(root_, "To");
  auto folder = makeFolder(from, "Docs");
  auto file = uploadFile(from, "a.txt", "moved bytes");

  Recorder<MoveFolderCmd> folderMove;
  // A successful move returns the node that replaces the old one, under its new name and parent,
  // and an empty error text.
  EXPECT_TRUE(MoveFolderCmd({manager_.get(), folder, "Papers", from, to, {}, {}, {}}, folderMove.callbacks()).Execute());
  ASSERT_TRUE(folderMove.result->newNode);
  EXPECT_EQ(folderMove.result->newNode->getName(), "Papers");
  EXPECT_EQ(folderMove.result->newNode->getParent(), to);
  EXPECT_EQ(folderMove.result->errorText, "");

  Recorder<MoveFileCmd> rename;
  // Source and target are the same folder, so the move is a rename.
  EXPECT_TRUE(MoveFileCmd({manager_.get(), file, "b.txt", from, from, 0, {}, {}}, rename.callbacks()).Execute());
  ASSERT_TRUE(rename.result->newNode);
  EXPECT_EQ(rename.result->newNode->getName(), "b.txt");

  auto fresh = relist();
  EXPECT_EQ(names(fresh->findChildNodeByPath("To")->getChildren()), std::vector<std::string>{"Papers"});
  auto renamed = std::dynamic_pointer_cast<FileNode>(fresh->findChildNodeByPath("From/b.txt"));
  ASSERT_TRUE(renamed);
  // Downloading from a new listing shows that the renamed entry still reaches the original data.
  EXPECT_TRUE(renamed->download(local("b.txt"), false));
  EXPECT_EQ(readLocalFile(local("b.txt")), "moved bytes");
}

TEST_F(NodeCommands, MoveThatFailsInTheStorageLayerHasNoErrorText) {
  auto folder = makeFolder(root_, "Docs");
  auto to = makeFolder(root_, "To");
  breakMailbox();
  Recorder<MoveFolderCmd> recorder;
  EXPECT_FALSE(MoveFolderCmd({manager_.get(), folder, "Docs", root_, to, {}, {}, {}}, recorder.callbacks()).Execute());
  EXPECT_EQ(recorder.events.events(), (std::vector<std::string>{"cmd start", "cmd failure"}));
  // A storage failure gives an empty error text, unlike the name-clash texts above, so callers can
  // tell the two apart.
  EXPECT_EQ(recorder.result->errorText, "");
  EXPECT_EQ(recorder.result->newNode, nullptr);
  EXPECT_EQ(recorder.result->node, folder);
}

// ---- batches ---------------------------------------------------------------------

TEST_F(NodeCommands, BatchOfThreeUploadsWhoseSecondFails) {
  for (const char* name : {"1.txt", "2.txt", "3.txt"}) writeLocalFile(local(name), name);
  // A small file is one data part and one entry: two sends. The second upload's first
  // send fails every attempt.
  mailbox_.failCalls(MailboxOperation::Send, calls(MailboxOperation::Send) + 3, NUMBER_RETRIES);

  EventLog events;
  Recorder<UploadFileCmd> uploads[3];
  std::vector<std::shared_ptr<ParamsCmd>> commands;
  for (int i = 0; i < 3; ++i) {
    const std::string name = std::to_string(i + 1) + ".txt";
    auto callbacks = uploads[i].callbacks();
    // These replace the Recorder's callbacks so that all three uploads and the batch write into
    // one log, which shows how the calls interleave.
    callbacks.onStart = [&events, name](CommandHandler*, const UploadFileParams&) { events.add(name + " start"); };
    callbacks.onSuccess = [&events, name](CommandHandler*, const UploadFileParams&) { events.add(name + " success"); };
    callbacks.onFailure = [&events, name](CommandHandler*, const UploadFileParams&) { events.add(name + " failure"); };
    commands.push_back(std::make_shared<UploadFileCmd>(UploadFileParams{root_, local(name), name, {}}, callbacks));
  }
  MultiCmdsCmd batch({commands, {std::string("target-item")}},
                     {&theHandler, [&](CommandHandler*, const MultiCmdsParams& p) {
                        EXPECT_EQ(p.commands.size(), 3u);
                        events.add("multi start");
                      },
                      [&](CommandHandler*, const MultiCmdsParams& r) {
                        EXPECT_EQ(std::any_cast<std::string>(r.furtherValues.at(0)), "target-item");
                        events.add("multi success");
                      },
                      [&](CommandHandler*, const MultiCmdsParams&) { events.add("multi failure"); }});
  // The batch reports success even though one of its commands failed, and it runs the remaining
  // commands.
  EXPECT_TRUE(batch.Execute());
  EXPECT_EQ(events.events(), (std::vector<std::string>{"multi start", "1.txt start", "1.txt success", "2.txt start",
                                                       "2.txt failure", "3.txt start", "3.txt success",
                                                       "multi success"}));
  // 2.txt was never stored. Only the other two uploads appear in a new listing.
  EXPECT_EQ(names(relist()->getChildren()), (std::vector<std::string>{"3.txt", "1.txt"}));
}

TEST_F(NodeCommands, BatchGoesOnWhenACommandsCallbackThrows) {
  EventLog events;
  auto throwing = std::make_shared<testing::ScriptedCmd>(
      "A", testing::ScriptedCmd::Callbacks{&theHandler, nullptr,
                                           [](CommandHandler*, const std::string&) { throw std::logic_error("bug"); },
                                           nullptr});
  auto next = std::make_shared<testing::ScriptedCmd>("B", testing::recordingCallbacks(events, &theHandler));
  // The middle entry is a null command. It produces no event, and the batch continues past it.
  MultiCmdsCmd batch({{throwing, nullptr, next}, {}},
                     {&theHandler, nullptr, [&](CommandHandler*, const MultiCmdsParams&) { events.add("multi success"); },
                      nullptr});
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(batch.Execute());
  const std::string console = ::testing::internal::GetCapturedStderr();
  // A's success callback throws. A leaves no event, B still runs, and the batch succeeds.
  EXPECT_EQ(events.events(), (std::vector<std::string>{"B start", "B success", "multi success"}));
  // The exception text goes to stderr, which is captured here to check for "bug".
  EXPECT_NE(console.find("bug"), std::string::npos) << "logged where the diagnostic log is missing";
}

}  // namespace
}  // namespace kestro
