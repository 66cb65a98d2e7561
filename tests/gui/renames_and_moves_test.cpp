// Renames of files typed into the list's own label editor: the confirmation, the
// window's clash check, and the store checked afterwards.

#include <gmock/gmock.h>

#include "tests/gui/explorer_fixture.h"

namespace kestro::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class FileRenames : public FolderWindow {
 protected:
  // A fresh folder of the root holding `names`, selected.
  void folderWith(const std::string& folder, const std::vector<std::string>& names) {
    loginAlice();
    newFolder(folder);
    select(folder);
    std::vector<std::string> paths;
    for (const auto& name : names) paths.push_back(local.write(name, name).string());
    prompts.chooseNext(paths);
    prompts.answerNext(ANSWER_YES);
    frame->ProcessCommand(ID_MENU_UPLOADFILE);
    ASSERT_TRUE(waitIdle());
    prompts.clearShown();
  }

  // Selects the row, types `text` into its label editor and presses Enter.
  void editRow(const std::string& name, const std::string& text) {
    selectRows({name});
    wxListCtrl* list = frame->fileList();
    const long row = list->FindItem(-1, wxString::FromUTF8(name));
    ASSERT_NE(row, -1) << name;
    wxTextCtrl* editor = list->EditLabel(row);
    ASSERT_NE(editor, nullptr);
    editor->SetValue(wxString::FromUTF8(text));
    list->EndEditLabel(/*cancel=*/false);
    pumpPending();
  }


  ScratchFolder local;
};

TEST_F(FileRenames, ConfirmedRenameMovesTheEntryUnderItsNewName) {
  folderWith("Renames", {"draft.txt"});
  const auto before = log();
  prompts.answerNext(ANSWER_YES);
  editRow("draft.txt", "final.txt");
  ASSERT_TRUE(waitIdle());
  ASSERT_EQ(prompts.shown().size(), 1u);
  EXPECT_THAT(prompts.shown()[0].items, ElementsAre("draft.txt"));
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

  editRow("keep.txt", "bad|name");
  ASSERT_EQ(prompts.shown().size(), 2u);
  EXPECT_EQ(prompts.shown()[1].message, "Invalid name.");
  EXPECT_THAT(listNames(), ElementsAre("keep.txt"));
  EXPECT_EQ(log(), before);
  EXPECT_THAT(storedFiles("Rename kept"), ElementsAre("keep.txt"));
}

}  // namespace
}  // namespace kestro::testing
