// Renames of files typed into the list's own label editor, and moves of rows dragged
// onto the folder tree: the confirmation, the window's clash check, the tree selection
// while and after a drag hovers, and the store checked afterwards.

#include <gmock/gmock.h>
#include <wx/dnd.h>

#include "app/move_drop_target.h"
#include "tests/gui/explorer_fixture.h"

namespace kestro::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Every test starts with folderWith, which logs in and leaves a new folder of the root selected
// with its files listed; the other helpers then act on that list and on the folder tree beside it.
class FileMoves : public FolderWindow {
 protected:
  // A fresh folder of the root holding `names`, selected.
  void folderWith(const std::string& folder, const std::vector<std::string>& names) {
    loginAlice();
    newFolder(folder);
    select(folder);
    std::vector<std::string> paths;
    // Each file holds its own name as content, so every uploaded file is non-empty and differs
    // from the others.
    for (const auto& name : names) paths.push_back(local.write(name, name).string());
    // The file choice and the confirmation are queued before the upload command, in the order the
    // upload asks for them.
    prompts.chooseNext(paths);
    prompts.answerNext(ANSWER_YES);
    frame->ProcessCommand(ID_MENU_UPLOADFILE);
    ASSERT_TRUE(waitIdle());
    // Forgets the upload's boxes so a test counts only the prompts its own steps show, as the
    // rename test's expected count of one shows.
    prompts.clearShown();
  }

  // Selects the row, types `text` into its label editor and presses Enter.
  void editRow(const std::string& name, const std::string& text) {
    selectRows({name});
    wxListCtrl* list = frame->fileList();
    // FindItem searching from -1 starts at the first row; -1 back means no row has that label.
    const long row = list->FindItem(-1, wxString::FromUTF8(name));
    ASSERT_NE(row, -1) << name;
    wxTextCtrl* editor = list->EditLabel(row);
    ASSERT_NE(editor, nullptr);
    editor->SetValue(wxString::FromUTF8(text));
    // Ending the edit without cancelling commits the typed text; pumpPending then handles the
    // events this queued before the test checks the list.
    list->EndEditLabel(/*cancel=*/false);
    pumpPending();
  }

  MoveNodeFolderTreeDropTarget& treeTarget() {
    auto* target = dynamic_cast<MoveNodeFolderTreeDropTarget*>(frame->dirTree()->GetDropTarget());
    // EXPECT rather than ASSERT, because ASSERT can only return from a function returning void.
    EXPECT_NE(target, nullptr) << "the folder tree has no move drop target";
    return *target;
  }

  // The middle of the item's label, in tree client coordinates.
  wxPoint labelCentre(const std::string& label) {
    const auto target = item(label);
    EXPECT_TRUE(target.IsOk()) << label;
    // The item is scrolled into view and the tree's pending layout handled first, so the rectangle
    // read next is where the label is drawn.
    frame->dirTree()->EnsureVisible(target);
    pumpPending();
    wxRect rect;
    // textOnly asks for the label's own box rather than the whole row; the hover tests show that
    // points off the label are refused.
    EXPECT_TRUE(frame->dirTree()->GetBoundingRect(target, rect, /*textOnly=*/true)) << label;
    // For a label box at x 20 with width 40, the point lands at x 40.
    return {rect.x + rect.width / 2, rect.y + rect.height / 2};
  }

  // A press on the selected rows and a move, as the list starts a drag: the rows leave
  // as a "nodeIndexes" data object and arrive, through the data object interface, in
  // the tree's drop target.
  void beginDrag(const std::vector<std::string>& names) {
    selectRows(names);
    std::vector<long> rows;
    wxListCtrl* list = frame->fileList();
    // Collects the indexes of the selected rows in list order; these are what the data object
    // carries.
    for (long row = 0; row < list->GetItemCount(); ++row) {
      if (list->GetItemState(row, wxLIST_STATE_SELECTED)) rows.push_back(row);
    }
    NodeIndexesDataObject dragged(rows);
    const wxDataFormat format = NodeIndexesDataObject::format();
    std::vector<char> bytes(dragged.GetDataSize(format));
    ASSERT_TRUE(dragged.GetDataHere(format, bytes.data()));
    // The window's drag mode starts before the bytes arrive; the last FileMoves test shows the
    // same bytes without it name no rows.
    frame->_startDraggingMode();
    // Handing the serialised bytes straight to the target's data object stands in for the
    // platform's drag loop, which a test cannot run.
    ASSERT_TRUE(treeTarget().GetDataObject()->SetData(format, bytes.size(), bytes.data()));
  }
  wxDragResult hover(const std::string& label) {
    const wxPoint at = labelCentre(label);
    // Over a folder label of this window's drag the target answers wxDragMove; anywhere else
    // wxDragNone.
    return treeTarget().OnDragOver(at.x, at.y, wxDragMove);
  }
  wxDragResult hoverAt(const wxPoint& at) { return treeTarget().OnDragOver(at.x, at.y, wxDragMove); }
  // Hovers the folder, then releases the button there; the drag is over afterwards.
  wxDragResult dropOn(const std::string& label) {
    const wxPoint at = labelCentre(label);
    treeTarget().OnDragOver(at.x, at.y, wxDragMove);
    // The drop itself: this is where the move confirmation is shown and answered from the queued
    // prompts.
    const wxDragResult result = treeTarget().dropReceived(at.x, at.y, wxDragMove);
    // Ends the window's drag mode as a finished drag would; after it the same bytes no longer
    // count as this window's drag.
    frame->_endRowsDrag();
    return result;
  }

  ScratchFolder local;
};

// Shares every helper of FileMoves; the separate name only groups the rename tests.
class FileRenames : public FileMoves {};

TEST_F(FileRenames, ConfirmedRenameMovesTheEntryUnderItsNewName) {
  folderWith("Renames", {"draft.txt"});
  const auto before = log();
  prompts.answerNext(ANSWER_YES);
  editRow("draft.txt", "final.txt");
  ASSERT_TRUE(waitIdle());
  ASSERT_EQ(prompts.shown().size(), 1u);
  EXPECT_THAT(prompts.shown()[0].items, ElementsAre("draft.txt"));
  // A rename runs as a one-file move whose target is the new name.
  EXPECT_THAT(linesSince(before), ElementsAre("Start to move <1> file(s) ...",
                                              "    Moveing file <draft.txt> to <final.txt> ...",
                                              "    Moved file Successfully.", "Moved file(s) completely."));
  EXPECT_THAT(listNames(), ElementsAre("final.txt"));
  EXPECT_THAT(storedFiles("Renames"), ElementsAre("final.txt"));
}

TEST_F(FileRenames, RenameOntoAnExistingNameIsStoppedBeforeAnyCommand) {
  folderWith("Rename clash", {"a.txt", "b.txt"});
  const auto before = log();
  prompts.answerNext(ANSWER_YES);
  editRow("a.txt", "b.txt");
  ASSERT_TRUE(waitIdle());
  // Only the clash line is logged, with no "Start to move" line, so the check stopped the rename
  // before any move began.
  EXPECT_THAT(linesSince(before), ElementsAre("Remote file <b.txt> exists, operation cancelled."));
  EXPECT_THAT(listNames(), UnorderedElementsAre("a.txt", "b.txt")) << "the row keeps its old name";
  EXPECT_THAT(storedFiles("Rename clash"), UnorderedElementsAre("a.txt", "b.txt"));
}

TEST_F(FileRenames, DeclinedOrInvalidRenameKeepsTheOldName) {
  folderWith("Rename kept", {"keep.txt"});
  const auto before = log();
  prompts.answerNext(ANSWER_NO);
  editRow("keep.txt", "other.txt");
  EXPECT_THAT(listNames(), ElementsAre("keep.txt"));

  // An invalid name shows its own box without asking for confirmation, which is why exactly two
  // boxes are expected: the declined confirmation and this one.
  editRow("keep.txt", "bad|name");
  ASSERT_EQ(prompts.shown().size(), 2u);
  EXPECT_EQ(prompts.shown()[1].message, "Invalid name.");
  EXPECT_THAT(listNames(), ElementsAre("keep.txt"));
  // Neither the declined nor the invalid rename logged anything.
  EXPECT_EQ(log(), before);
  EXPECT_THAT(storedFiles("Rename kept"), ElementsAre("keep.txt"));
}

TEST_F(FileMoves, RowsDroppedOnAnotherFolderMoveThereAndThatFolderIsListed) {
  folderWith("Drag from", {"a.txt", "b.txt", "c.txt"});
  // Selecting the root first makes "Drag to" a sibling of "Drag from"; the source is then selected
  // again so its rows are listed for the drag.
  select("ROOT");
  newFolder("Drag to");
  select("Drag from");
  beginDrag({"a.txt", "c.txt"});
  ASSERT_EQ(hover("Drag to"), wxDragMove);
  // Hovering moves the tree selection to the folder under the pointer, yet the list still shows
  // the source's rows.
  EXPECT_EQ(selectedLabel(), "Drag to") << "the hovered folder is selected";
  EXPECT_THAT(listNames(), ElementsAre("a.txt", "b.txt", "c.txt")) << "the list keeps the dragged rows";

  const auto before = log();
  prompts.answerNext(ANSWER_YES);
  ASSERT_EQ(dropOn("Drag to"), wxDragMove);
  ASSERT_TRUE(waitIdle());
  EXPECT_THAT(onlyBoxShown().items, ElementsAre("a.txt", "c.txt"));
  // Moves keep each file's name, so every file's target equals its source name.
  EXPECT_THAT(linesSince(before),
              ElementsAre("Start to move <2> file(s) ...", "    Moveing file <a.txt> to <a.txt> ...",
                          "    Moved file Successfully.", "    Moveing file <c.txt> to <c.txt> ...",
                          "    Moved file Successfully.", "Moved file(s) completely."));
  EXPECT_EQ(selectedLabel(), "Drag to");
  EXPECT_THAT(listNames(), ElementsAre("a.txt", "c.txt")) << "the list shows the selected folder";
  EXPECT_THAT(storedFiles("Drag from"), ElementsAre("b.txt"));
  EXPECT_THAT(storedFiles("Drag to"), UnorderedElementsAre("a.txt", "c.txt"));
}

TEST_F(FileMoves, LeavingTheTreeSelectsTheFolderTheRowsCameFrom) {
  folderWith("Leave from", {"x.txt"});
  beginDrag({"x.txt"});
  ASSERT_EQ(hover("Photos"), wxDragMove);
  ASSERT_EQ(selectedLabel(), "Photos");
  // The pointer leaving the tree puts the selection back on the folder the rows came from, once
  // the drag has ended and events are handled.
  treeTarget().OnLeave();
  frame->_endRowsDrag();
  pumpPending();
  EXPECT_EQ(selectedLabel(), "Leave from");
  EXPECT_THAT(listNames(), ElementsAre("x.txt"));
}

TEST_F(FileMoves, OnlyFolderLabelsOfThisWindowsOwnDragTakeTheRows) {
  folderWith("Hover from", {"y.txt"});
  beginDrag({"y.txt"});
  // Two pixels inside the tree's right edge, on the row of the "Photos" label but off its text.
  const wxPoint besideALabel(frame->dirTree()->GetClientSize().x - 2, labelCentre("Photos").y);
  EXPECT_EQ(hoverAt(besideALabel), wxDragNone);
  EXPECT_EQ(selectedLabel(), "Hover from");
  // A drop at that point is refused as well, and no box is shown.
  EXPECT_EQ(treeTarget().dropReceived(besideALabel.x, besideALabel.y, wxDragMove), wxDragNone);
  frame->_endRowsDrag();
  EXPECT_TRUE(prompts.shown().empty()) << "a drop beside the labels asks nothing";

  // The same bytes from a drag this window did not start (another program's) name no rows here.
  EXPECT_EQ(hover("Photos"), wxDragNone);
  EXPECT_EQ(selectedLabel(), "Hover from");
}

// Drops that end without a batch: the window writes nothing and selects the folder the
// rows came from again, so the list and the selection agree.
struct QueuesNothing {
  const char* name;
  const char* target;  // "" for the folder the rows came from
  // The answer queued for the move confirmation.
  int answer;
};

class DropQueuingNothing : public FileMoves, public ::testing::WithParamInterface<QueuesNothing> {};

TEST_P(DropQueuingNothing, WritesNothingAndSelectsTheSourceFolderAgain) {
  const QueuesNothing& drop = GetParam();
  const std::string source = std::string("Kept ") + drop.name;
  folderWith(source, {"k1.txt", "k2.txt"});
  beginDrag({"k1.txt", "k2.txt"});
  const auto before = log();
  prompts.answerNext(drop.answer);
  // *drop.target is false only for an empty target, which picks the source folder.
  EXPECT_EQ(dropOn(*drop.target ? drop.target : source), wxDragNone);
  ASSERT_TRUE(waitIdle());
  // Even a drop on its own folder asks first, listing both rows, before nothing is written.
  EXPECT_EQ(onlyBoxShown().items, (std::vector<std::string>{"k1.txt", "k2.txt"}));
  EXPECT_EQ(log(), before);
  EXPECT_EQ(selectedLabel(), source);
  EXPECT_THAT(listNames(), ElementsAre("k1.txt", "k2.txt"));
  EXPECT_THAT(storedFiles(source), UnorderedElementsAre("k1.txt", "k2.txt"));
  // "Photos" stays empty in both cases, declined or not.
  EXPECT_THAT(storedFiles("Photos"), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, DropQueuingNothing,
                         ::testing::Values(QueuesNothing{"on its own folder", "", ANSWER_YES},
                                           QueuesNothing{"declined", "Photos", ANSWER_NO}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           // Parameter names for test names may only hold letters, digits and
                           // underscores, so "on its own folder" becomes "on_its_own_folder".
                           for (char& c : name) if (c == ' ') c = '_';
                           return name;
                         });

TEST_F(FileMoves, DropOnANeverListedFolderChecksItsStoredEntries) {
  {
    // "Unlisted" holds a "same.txt" the window has never seen.
    NodeManager seeding(gmailAccountFactory(service->endpoints()));
    ASSERT_TRUE(seeding.login(ALICE, ALICE_PASSWORD, std::nullopt));
    seeding.getRootNode()->getSubDirs();
    auto unlisted = seeding.getRootNode()->makeSubDir("Unlisted");
    ASSERT_TRUE(unlisted);
    ScratchFolder files;
    ASSERT_TRUE(unlisted->uploadSubFile(files.write("same.txt", "stored")));
  }
  folderWith("Unlisted from", {"same.txt", "other.txt"});
  beginDrag({"same.txt", "other.txt"});
  const auto before = log();
  prompts.answerNext(ANSWER_YES);
  ASSERT_EQ(dropOn("Unlisted"), wxDragMove);
  ASSERT_TRUE(waitIdle());
  // The clash check reads the never-listed folder's stored entries, so only "same.txt" is refused
  // and the batch holds one file.
  EXPECT_THAT(linesSince(before),
              ElementsAre("Remote file <same.txt> exists, operation cancelled.", "Start to move <1> file(s) ...",
                          "    Moveing file <other.txt> to <other.txt> ...", "    Moved file Successfully.",
                          "Moved file(s) completely."));
  EXPECT_EQ(selectedLabel(), "Unlisted");
  // After the drop the list shows "Unlisted": its stored "same.txt" and the moved "other.txt".
  EXPECT_THAT(listNames(), ElementsAre("same.txt", "other.txt"));
  EXPECT_THAT(storedFiles("Unlisted from"), ElementsAre("same.txt"));
  EXPECT_THAT(storedFiles("Unlisted"), UnorderedElementsAre("same.txt", "other.txt"));
}

}  // namespace
}  // namespace kestro::testing
