// Renders the pictures of docs/screenshots: run by scripts/screenshots.sh, which sets
// KESTRO_SCREENSHOT_DIR and asks for these disabled tests. Each picture is taken from
// the screen of the private Xvfb display, exactly as a user would see the window.

#include <dlfcn.h>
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
  window.Update();
}

// The few GTK and cairo calls the capture needs, found in the toolkit the process has
// already loaded (no GTK development headers needed to build the tests).
template <class Function>
Function* gtkCall(const char* name) {
  void* symbol = dlsym(RTLD_DEFAULT, name);
  if (!symbol) throw std::runtime_error(std::string("the toolkit lacks ") + name);
  return reinterpret_cast<Function*>(symbol);
}

// GTK draws the window's whole widget tree into an image of its own (reading the
// screen back gives stale pixels on a display without a compositor).
void capture(wxWindow& window, const std::string& name) {
  constexpr int CAIRO_FORMAT_RGB24 = 1;
  void* widget = window.GetHandle();
  const int width = gtkCall<int(void*)>("gtk_widget_get_allocated_width")(widget);
  const int height = gtkCall<int(void*)>("gtk_widget_get_allocated_height")(widget);
  void* surface = gtkCall<void*(int, int, int)>("cairo_image_surface_create")(CAIRO_FORMAT_RGB24, width, height);
  void* cr = gtkCall<void*(void*)>("cairo_create")(surface);
  gtkCall<void(void*, void*)>("gtk_widget_draw")(widget, cr);
  gtkCall<void(void*)>("cairo_destroy")(cr);
  const auto path = screenshotDir() / name;
  const int written = gtkCall<int(void*, const char*)>("cairo_surface_write_to_png")(surface, path.string().c_str());
  gtkCall<void(void*)>("cairo_surface_destroy")(surface);
  ASSERT_EQ(written, 0) << path;
  std::cout << "wrote " << path.string() << " (" << width << " x " << height << ")\n";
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
