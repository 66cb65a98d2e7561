// The GUI tests' entry: a private Xvfb display, the toolkit started without the
// program's own start-up, one active event loop that pumpUntil drives, then the tests.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "tests/gui/xvfb_display.h"

namespace {

class GuiTestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

bool onlyListing() { return ::testing::GTEST_FLAG(list_tests); }

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(GuiTestApp);

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (onlyListing()) return RUN_ALL_TESTS();

  // Quiet, self-contained GTK: no accessibility bus, no dconf.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GTK_A11Y", "none", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  std::unique_ptr<kestro::testing::XvfbDisplay> display;
  try {
    display = std::make_unique<kestro::testing::XvfbDisplay>();
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }

  wxApp::SetInstance(new GuiTestApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    std::cerr << "the toolkit did not start on " << display->name() << "\n";
    return 1;
  }
  wxInitAllImageHandlers();
  int result = 0;
  {
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    result = RUN_ALL_TESTS();
    // Windows closed by the last test are deleted at idle time.
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}
