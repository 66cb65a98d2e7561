// Renders the pictures of docs/screenshots: run by scripts/screenshots.sh, which sets
// KESTRO_SCREENSHOT_DIR and asks for these disabled tests. Each picture is taken from
// the screen of the private Xvfb display, exactly as a user would see the window.

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/listctrl.h>
#include <wx/treectrl.h>

#include <cstdlib>

#include "tests/gui/window_fixture.h"

namespace kestro::testing {
namespace {

std::filesystem::path screenshotDir() {
  const char* dir = std::getenv("KESTRO_SCREENSHOT_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::current_path();
}

// Lets the window finish painting: everything pending, then a few timer ticks.
void settle(wxWindow& window) {
  window.Refresh();
  window.Update();
  int ticks = 0;
  pumpUntil([&] { return ++ticks > 30; });
}

void capture(wxWindow& window, const std::string& name) {
  const wxRect area = window.GetScreenRect();
  wxBitmap picture(area.width, area.height, 24);
  {
    wxScreenDC screen;
    wxMemoryDC memory(picture);
    memory.Blit(0, 0, area.width, area.height, &screen, area.x, area.y);
  }
  const auto path = screenshotDir() / name;
  ASSERT_TRUE(picture.SaveFile(wxString::FromUTF8(path.string()), wxBITMAP_TYPE_PNG)) << path;
  std::cout << "wrote " << path.string() << " (" << area.width << " x " << area.height << ")\n";
}

class Screenshots : public WindowTest {};

TEST_F(Screenshots, DISABLED_Render) {
  frame->Move(0, 0);
  // 1. The login dialog, filled in, over the empty window.
  prompts.onNextDialog([](wxDialog& dialog) {
    dialog.Move(40, 60);
    typeInto(dialog, ID_TEXTCTRL_USER, ALICE);
    typeInto(dialog, ID_TEXTCTRL_PASSWORD, ALICE_PASSWORD);
    setChecked(dialog, ID_CHECKBOX_REMEMBER, true);
    settle(dialog);
    capture(dialog, "login_dialog.png");
    pressButton(dialog, wxID_OK);
  });
  frame->ProcessCommand(ID_MENU_LOGIN);
  ASSERT_TRUE(waitIdle());

  // 2. The main window after login: folders on the left, the root's files on the right.
  frame->fileList()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  settle(*frame);
  capture(*frame, "main_window.png");

  // 3. The log panel's colours: information navy, a warning brown, an error red.
  frame->_SetStatusText("Remote file <readme.txt> exists, rename to <readme (1).txt>.", LOG_FLAG_WARN);
  frame->ProcessCommand(ID_MENU_LOGOUT);
  loginThroughDialog(ALICE, "not-the-password");
  ASSERT_TRUE(waitIdle());
  settle(*frame);
  capture(*frame, "log_panel.png");
}

}  // namespace
}  // namespace kestro::testing
