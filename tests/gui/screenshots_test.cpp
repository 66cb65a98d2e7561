// Renders the pictures of docs/screenshots: run by scripts/screenshots.sh, which sets
// KESTRO_SCREENSHOT_DIR and asks for these disabled tests. Each picture is taken from
// the screen of the private Xvfb display, exactly as a user would see the window.

#include <wx/listctrl.h>
#include <wx/statusbr.h>
#include <wx/treectrl.h>

#include <cstdlib>
#include <random>

#include "app/move_drop_target.h"
#include "tests/gui/explorer_fixture.h"
#include "tests/gui/screenshot_capture.h"

namespace kestro::testing {
namespace {

class Screenshots : public FolderWindow {
 protected:
  // Bytes that do not compress, so parts and sizes come out as for real photos.
  static std::string noise(std::size_t size) {
    std::string bytes(size, '\0');
    std::mt19937 random(static_cast<unsigned>(size));
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
  }

  void uploadConfirmed(const std::vector<std::string>& paths) {
    prompts.chooseNext(paths);
    prompts.answerNext(ANSWER_YES);
    frame->ProcessCommand(ID_MENU_UPLOADFILE);
  }

  ScratchFolder local;
};

TEST_F(Screenshots, DISABLED_Render) {
  frame->Move(0, 0);
  // 1. The login dialog, filled in, over the empty window.
  prompts.onNextDialog([](wxDialog& dialog) {
    dialog.Move(40, 60);
    typeInto(dialog, ID_TEXTCTRL_USER, ALICE);
    typeInto(dialog, ID_TEXTCTRL_PASSWORD, ALICE_PASSWORD);
    setChecked(dialog, ID_CHECKBOX_REMEMBER, true);
    settleForPicture(dialog);
    capturePicture(dialog, "login_dialog.png");
    pressButton(dialog, wxID_OK);
  });
  frame->ProcessCommand(ID_MENU_LOGIN);
  ASSERT_TRUE(waitIdle());

  // 2. The main window after login: folders on the left, the root's files on the right.
  frame->fileList()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  settleForPicture(*frame);
  capturePicture(*frame, "main_window.png");

  // 3. The log panel's colours: information navy, a warning brown, an error red.
  frame->_SetStatusText("Remote file <readme.txt> exists, rename to <readme (1).txt>.", LOG_FLAG_WARN);
  frame->ProcessCommand(ID_MENU_LOGOUT);
  loginThroughDialog(ALICE, "not-the-password");
  ASSERT_TRUE(waitIdle());
  settleForPicture(*frame);
  capturePicture(*frame, "log_panel.png");
}

TEST_F(Screenshots, DISABLED_Explorer) {
  frame->SetSize(760, 520);
  frame->Move(0, 0);
  loginAlice();
  newFolder("Holiday");
  select("Holiday");
  uploadConfirmed({local.write("beach.jpg", noise(2516582)).string(), local.write("itinerary.pdf", noise(184320)).string(),
                   local.write("notes.txt", std::string(1536, 'n')).string(),
                   local.write("sunset.jpg", noise(3250585)).string()});
  ASSERT_TRUE(waitIdle());

  // 1. A folder with its files: names, sizes and dates, one row selected.
  selectRows({"itinerary.pdf"});
  settleForPicture(*frame);
  capturePicture(*frame, "explorer_files.png");

  // 2. An upload held after its second part: the status bar's progress, the batch's
  // indented lines and the storage layer's part lines below them.
  gate.arm(Gate::Call::Send, /*skip=*/2);
  uploadConfirmed({local.write("video.mp4", noise(6 * 1048576)).string()});
  ASSERT_TRUE(pumpUntil([&] { return gate.reached(); }));
  ASSERT_TRUE(pumpUntil([&] { return !frame->GetStatusBar()->GetStatusText(0).empty(); }));
  settleForPicture(*frame);
  capturePicture(*frame, "upload_progress.png");
  gate.release();
  ASSERT_TRUE(waitIdle());

  // 3. A file's name being edited in its row.
  selectRows({"notes.txt"});
  wxListCtrl* list = frame->fileList();
  wxTextCtrl* editor = list->EditLabel(list->FindItem(-1, "notes.txt"));
  ASSERT_NE(editor, nullptr);
  editor->SetValue("trip notes.txt");
  editor->SetInsertionPointEnd();
  settleForPicture(*frame);
  capturePicture(*frame, "rename_edit.png");
  list->EndEditLabel(/*cancel=*/true);
  pumpPending();

  // 4. The confirmation of two rows dragged onto "Photos", as the desktop shows it;
  // cancelled once drawn.
  selectRows({"beach.jpg", "sunset.jpg"});
  NodeIndexesDataObject dragged(std::vector<long>{0, 3});
  const wxDataFormat format = NodeIndexesDataObject::format();
  std::vector<char> bytes(dragged.GetDataSize(format));
  ASSERT_TRUE(dragged.GetDataHere(format, bytes.data()));
  auto* target = dynamic_cast<MoveNodeFolderTreeDropTarget*>(frame->dirTree()->GetDropTarget());
  ASSERT_NE(target, nullptr);
  frame->_startDraggingMode();
  ASSERT_TRUE(target->GetDataObject()->SetData(format, bytes.size(), bytes.data()));
  wxRect rect;
  ASSERT_TRUE(frame->dirTree()->GetBoundingRect(item("Photos"), rect, /*textOnly=*/true));
  const wxPoint at = rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2);
  ASSERT_EQ(target->OnDragOver(at.x, at.y, wxDragMove), wxDragMove);
  bool captured = false;
  wxTheApp->CallAfter([&] {
    for (wxWindow* window : wxTopLevelWindows) {
      auto* box = dynamic_cast<wxDialog*>(window);
      if (!box || !box->IsModal()) continue;
      box->Move(60, 80);
      settleForPicture(*box);
      capturePicture(*box, "move_confirmation.png");
      captured = true;
      box->EndModal(wxID_CANCEL);
      return;
    }
  });
  Prompts* scripted = setPrompts(nullptr);  // the desktop's own box
  target->dropReceived(at.x, at.y, wxDragMove);
  setPrompts(scripted);
  frame->_endRowsDrag();
  EXPECT_TRUE(captured);
}

}  // namespace
}  // namespace kestro::testing
