// The folder operations driven as a user would: the "Folder" menu with its questions
// and choosers scripted, renames typed into the tree's own label editor, and the store
// checked afterwards through a second login of its own.

#include <gmock/gmock.h>
#include <fstream>
#include <sstream>

#include "tests/gui/explorer_fixture.h"

namespace kestro::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::Not;

TEST_F(FolderWindow, NewFolderIsStoredAndListedAsAnEmptyEnumeratedFolder) {
  loginAlice();
  newFolder("Fresh");
  const auto lines = log();
  ASSERT_GE(lines.size(), 2u);
  // log() lines carry a prefix closed by "]", so EndsWith matches the text after it. The
  // "Creating" line is second to last, right before the success line.
  EXPECT_THAT(lines[lines.size() - 2], EndsWith("] Creating folder <Fresh> ..."));
  EXPECT_EQ(lastLogText(), "Created folder Successfully.");
  // A successful creation shows no box.
  EXPECT_THAT(prompts.shown(), IsEmpty());

  const auto fresh = item("Fresh");
  ASSERT_TRUE(fresh.IsOk());
  // A folder just created is known to be empty, so it gets no placeholder child and therefore no
  // expand button.
  EXPECT_FALSE(frame->dirTree()->ItemHasChildren(fresh)) << "a new folder has no expand button";
  EXPECT_EQ(frame->dirTree()->GetItemParent(fresh), frame->rootItem());

  const auto before = log();
  select("Fresh");
  // Because the folder is known to be empty, selecting it starts no enumeration and writes no log
  // line.
  EXPECT_EQ(log(), before) << "selecting it enumerates nothing";
  EXPECT_THAT(listNames(), IsEmpty()) << "an empty list, not the loading row";
  // storedRootFolders checks the store through its own login, not through the window's tree.
  EXPECT_THAT(storedRootFolders(), Contains("Fresh"));
}

TEST_F(FolderWindow, CancelledNewFolderAsksNothingMore) {
  loginAlice();
  const auto tree = treeLabels();
  const auto before = log();
  // A cancelled name prompt must stop the command before any log line, tree change or box.
  prompts.chooseNext(std::nullopt);
  frame->ProcessCommand(ID_MENU_NEWFOLDER);
  pumpPending();
  EXPECT_EQ(log(), before);
  EXPECT_EQ(treeLabels(), tree);
  EXPECT_THAT(prompts.shown(), IsEmpty());
}

// One refused folder name: a label for the test's name, the text typed into the name prompt, and
// the box expected for it.
struct RefusedName {
  const char* label;
  const char* typed;
  BoxKind kind;
  const char* message;
};

// ctest names the case by its label rather than by its bytes.
void PrintTo(const RefusedName& name, std::ostream* out) { *out << name.label; }

// Runs the refused-name test once for each RefusedName below.
class NewFolderRefused : public FolderWindow, public ::testing::WithParamInterface<RefusedName> {};

TEST_P(NewFolderRefused, ShowsTheBoxAndQueuesNothing) {
  loginAlice();
  const auto tree = treeLabels();
  const auto before = log();
  // The typed text goes through the same chooser queue as a chosen path.
  prompts.chooseNext(std::vector<std::string>{GetParam().typed});
  frame->ProcessCommand(ID_MENU_NEWFOLDER);
  pumpPending();
  EXPECT_EQ(onlyBoxShown().kind, GetParam().kind);
  EXPECT_EQ(onlyBoxShown().message, GetParam().message);
  EXPECT_EQ(log(), before);
  EXPECT_EQ(treeLabels(), tree);
  // The state stays STATE_NONE, showing that no command was queued for the worker.
  EXPECT_EQ(frame->getState(), KestroMainFrame::STATE_NONE);
}

// Blank, empty, slash and colon names are errors. A name already used in the root, whether by the
// file readme.txt or the folder Docs, is a warning with the same "A folder with same name"
// message. Test names come from the label, because typed text such as "a/b" or "" cannot form a
// gtest name.
INSTANTIATE_TEST_SUITE_P(
    Names, NewFolderRefused,
    ::testing::Values(RefusedName{"WhiteSpaceOnly", "   ", BoxKind::Error, "Invalid name."},
                      RefusedName{"HoldingASlash", "a/b", BoxKind::Error, "Invalid name."},
                      RefusedName{"HoldingAColon", "a:b", BoxKind::Error, "Invalid name."},
                      RefusedName{"NamedLikeAFile", "readme.txt", BoxKind::Warn,
                                  "A folder with same name <readme.txt> exists."},
                      RefusedName{"NamedLikeAFolder", "Docs", BoxKind::Warn, "A folder with same name <Docs> exists."},
                      RefusedName{"Empty", "", BoxKind::Error, "Invalid name."}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FolderWindow, DeletingTheRootIsRefused) {
  loginAlice();
  const auto before = log();
  // After login the root is selected, so the command targets it.
  frame->ProcessCommand(ID_MENU_DELETEFOLDER);
  EXPECT_EQ(onlyBoxShown().kind, BoxKind::Warn);
  EXPECT_EQ(onlyBoxShown().message, "The root folder cannot be deleted.");
  EXPECT_EQ(log(), before);
}

TEST_F(FolderWindow, DeclinedDeleteWritesNothing) {
  loginAlice();
  newFolder("Keep me");
  select("Keep me");
  const auto before = log();
  prompts.answerNext(ANSWER_NO);
  frame->ProcessCommand(ID_MENU_DELETEFOLDER);
  pumpPending();
  EXPECT_EQ(onlyBoxShown().kind, BoxKind::Confirm);
  // The confirmation quotes the folder's name and warns that its sub-entries will be deleted.
  EXPECT_EQ(onlyBoxShown().message,
            "Are you sure to delete this folder <Keep me>, all sub-entries in this folder will be deleted ?");
  EXPECT_EQ(log(), before);
  EXPECT_TRUE(item("Keep me").IsOk());
  EXPECT_THAT(storedRootFolders(), Contains("Keep me"));
}

TEST_F(FolderWindow, DeleteRemovesTheFolderWithItsContentAndSelectsTheRoot) {
  loginAlice();
  newFolder("Old stuff");
  select("Old stuff");
  // Inner is created inside Old stuff, so the delete must remove a non-empty folder.
  newFolder("Inner");  // not empty: deleted together with its content
  ASSERT_TRUE(item("Inner").IsOk());
  // Old stuff is selected again so that it, not Inner, is the folder deleted.
  select("Old stuff");

  prompts.answerNext(ANSWER_YES);
  frame->ProcessCommand(ID_MENU_DELETEFOLDER);
  ASSERT_TRUE(waitIdle());
  const auto lines = log();
  EXPECT_THAT(lines, Contains(EndsWith("] Deleting folder <Old stuff> ...")));
  EXPECT_EQ(lastLogText(), "Deleted folder Successfully.");
  EXPECT_FALSE(item("Old stuff").IsOk());
  // After the delete the root is selected, and the list shows the root's files in listed order.
  EXPECT_EQ(frame->dirTree()->GetSelection(), frame->rootItem());
  EXPECT_THAT(listNames(), ElementsAre("report.pdf", "readme.txt"));
  EXPECT_THAT(storedRootFolders(), Not(Contains("Old stuff")));
}

TEST_F(FolderWindow, RenameByEditingTheLabelMovesTheFolderAndKeepsItsContent) {
  loginAlice();
  newFolder("Draft");
  select("Draft");
  newFolder("Chapter");
  // editLabel types into the tree's label editor. The rename runs as a move on the worker, hence
  // the wait.
  editLabel("Draft", "Final");
  ASSERT_TRUE(waitIdle());
  // The expected text matches the log exactly as written.
  EXPECT_THAT(log(), Contains(EndsWith("] Moveing folder <Draft> to <Final> ...")));
  EXPECT_EQ(lastLogText(), "Moved folder Successfully.");
  const auto renamed = item("Final");
  ASSERT_TRUE(renamed.IsOk());
  EXPECT_FALSE(item("Draft").IsOk());
  EXPECT_TRUE(item("Chapter").IsOk());
  // The renamed item keeps its sub-items, so Chapter's parent is the same item under its new
  // label.
  EXPECT_EQ(frame->dirTree()->GetItemParent(item("Chapter")), renamed) << "its sub-items stay";
  const auto stored = storedRootFolders();
  EXPECT_THAT(stored, Contains("Final"));
  EXPECT_THAT(stored, Not(Contains("Draft")));

  // The item holds the renamed folder: a second rename starts from the new name.
  editLabel("Final", "Final 2");
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(lastLogText(), "Moved folder Successfully.");
  EXPECT_THAT(storedRootFolders(), Contains("Final 2"));
}

TEST_F(FolderWindow, RenameOntoASiblingFailsAndRestoresTheLabel) {
  loginAlice();
  newFolder("Clash");
  editLabel("Clash", "Photos");
  ASSERT_TRUE(waitIdle());
  // Matched exactly, trailing space included. The rename fails because Photos already exists
  // beside Clash.
  EXPECT_EQ(lastLogText(), "Failed to move folder. A folder with the same name exists. ");
  // The last log line, at index size - 1, must be red.
  EXPECT_EQ(logLineColour(*frame->logPanel(), static_cast<int>(log().size()) - 1),
            std::string(wxTheColourDatabase->Find("RED").GetAsString(wxC2S_HTML_SYNTAX).utf8_str()));
  EXPECT_TRUE(item("Clash").IsOk()) << "the label shows the old name again";
  EXPECT_THAT(prompts.shown(), IsEmpty()) << "no box after the command ran";
  EXPECT_THAT(storedRootFolders(), Contains("Clash"));
}

TEST_F(FolderWindow, RenameToAnInvalidNameIsRefusedBeforeAnyCommand) {
  loginAlice();
  newFolder("Plain");
  const auto before = log();
  // An invalid name is refused inside the editor: one box, no log line and no label change, so no
  // wait is needed.
  editLabel("Plain", "a*b");
  EXPECT_EQ(onlyBoxShown().message, "Invalid name.");
  EXPECT_TRUE(item("Plain").IsOk());
  EXPECT_FALSE(item("a*b").IsOk());
  EXPECT_EQ(log(), before);
}

TEST_F(FolderWindow, RenameToTheSameNameDoesNothing) {
  loginAlice();
  newFolder("Same");
  const auto before = log();
  // An unchanged name starts no move and writes nothing.
  editLabel("Same", "Same");
  EXPECT_EQ(log(), before);
  EXPECT_TRUE(item("Same").IsOk());
}

TEST_F(FolderWindow, TheRootAndPlaceholdersCannotBeEdited) {
  loginAlice();
  wxTreeCtrl* tree = frame->dirTree();
  // A nullptr from EditLabel means no editor was opened.
  EXPECT_EQ(tree->EditLabel(frame->rootItem()), nullptr);
  wxTreeItemIdValue cookie;
  // Docs has never been listed, so its first child is the "Loading ..." placeholder row.
  const auto placeholder = tree->GetFirstChild(item("Docs"), cookie);
  ASSERT_EQ(tree->GetItemText(placeholder), "Loading ...");
  EXPECT_EQ(tree->EditLabel(placeholder), nullptr);
  pumpPending();
  // Pending events run first, so a late label change on the root would show up here.
  EXPECT_EQ(tree->GetItemText(frame->rootItem()), "ROOT");
}

// Reads a downloaded file in binary mode, so its bytes are compared unchanged.
std::string contentOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(FolderWindow, DownloadingTheRootTwiceIsRefusedTheSecondTime) {
  loginAlice();
  ScratchFolder target;
  prompts.chooseNext(std::vector<std::string>{target.path().string()});
  frame->ProcessCommand(ID_MENU_DOWNLOADFOLDER);
  ASSERT_TRUE(waitIdle());
  // The folder download names ROOT and the chosen target in its log line.
  EXPECT_THAT(log(), Contains(EndsWith("] Downloading all files in <ROOT> to <" + target.path().string() + "> ...")));
  EXPECT_EQ(lastLogText(), "Folder <ROOT> downloaded successfully.");
  // The download recreates ROOT as a folder under the target, copies files byte for byte, and also
  // creates empty sub-folders such as Docs/Letters.
  EXPECT_EQ(contentOf(target.path() / "ROOT" / "readme.txt"), "Kestro keeps files in a mailbox.\n");
  EXPECT_EQ(contentOf(target.path() / "ROOT" / "report.pdf"), std::string(3000, 'r'));
  EXPECT_TRUE(std::filesystem::is_directory(target.path() / "ROOT" / "Docs" / "Letters"));

  const auto before = log();
  // The same target again: target/ROOT now exists, so a warning box appears and nothing is queued,
  // which is why pumpPending is enough.
  prompts.chooseNext(std::vector<std::string>{target.path().string()});
  frame->ProcessCommand(ID_MENU_DOWNLOADFOLDER);
  pumpPending();
  EXPECT_EQ(onlyBoxShown().kind, BoxKind::Warn);
  EXPECT_EQ(onlyBoxShown().message, "A folder with same name <" + (target.path() / "ROOT").string() + "> exists.");
  EXPECT_EQ(log(), before);
}

TEST_F(FolderWindow, CancelledDownloadChooserWritesNothing) {
  loginAlice();
  const auto before = log();
  // A cancelled directory chooser must end the command without a box or a log line.
  prompts.chooseNext(std::nullopt);
  frame->ProcessCommand(ID_MENU_DOWNLOADFOLDER);
  pumpPending();
  EXPECT_EQ(log(), before);
  EXPECT_THAT(prompts.shown(), IsEmpty());
}

TEST_F(FolderWindow, ExpandingAListedFolderSelectsItSoListAndSelectionAgree) {
  loginAlice();
  select("Docs");  // listed once
  wxTreeCtrl* tree = frame->dirTree();
  // Docs has been listed once. It is collapsed and the root is selected, so the list shows the
  // root's files before the expand.
  tree->Collapse(item("Docs"));
  select("ROOT");
  ASSERT_THAT(listNames(), ElementsAre("report.pdf", "readme.txt"));

  // Expanding the already-listed Docs needs no enumeration, but it still selects Docs, so the list
  // switches to Docs' own empty contents.
  tree->Expand(item("Docs"));
  pumpPending();
  EXPECT_EQ(selectedLabel(), "Docs");
  EXPECT_THAT(listNames(), IsEmpty()) << "Docs holds no files";
}

TEST_F(FolderWindow, AFolderWithoutSubFoldersLosesItsExpandButtonOnceListed) {
  loginAlice();
  wxTreeCtrl* tree = frame->dirTree();
  // Every unlisted folder shows a button, through its placeholder child.
  ASSERT_TRUE(tree->ItemHasChildren(item("Photos"))) << "unlisted folders all show a button";
  // The first expand enumerates Photos. With no sub-folders found, the button disappears, and the
  // expanded folder becomes the selection.
  tree->Expand(item("Photos"));
  ASSERT_TRUE(waitIdle());
  EXPECT_THAT(log(), Contains(EndsWith("] Enumerating folder <Photos> ...")));
  EXPECT_FALSE(tree->ItemHasChildren(item("Photos")));
  EXPECT_EQ(selectedLabel(), "Photos");
  EXPECT_THAT(listNames(), IsEmpty());
}

}  // namespace
}  // namespace kestro::testing
