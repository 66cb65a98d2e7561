// The Help menu: the help page and the maker's pages open with the desktop, the about
// box names the version, and the message to the maker goes from the logged-in account
// to the maker's account; a blank text is refused, and a failed send keeps the text.

#include <gmock/gmock.h>
#include <wx/button.h>
#include <wx/generic/aboutdlgg.h>

#include "app/program_data.h"
#include "dialogs/about_box.h"
#include "dialogs/write_to_author_dialog.h"
#include "tests/gui/tool_window_fixture.h"

namespace kestro::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ToolWindowTest's SetUp opens the frame against the suite's own service and sends every desktop
// open into `opened`, so each test here starts with a live frame and nothing recorded.
class HelpMenu : public ToolWindowTest {};

TEST_F(HelpMenu, PagesOpenWithTheDesktop) {
  struct Case {
    int command;
    std::string opened;
  };
  // The help page is a file in the program data, while the home and group addresses come from the
  // service's pagesUrl, because openToolFrame points the maker's page settings there.
  const Case cases[] = {
      {ID_MENU_HELP, (programDataDir() / "help" / "content_en.html").string()},
      {ID_MENU_HOMEPAGE, service->pagesUrl()},
      {ID_MENU_GOOGLEGROUP, service->pagesUrl() + "group.html"},
  };
  for (const Case& item : cases) {
    // Cleared per case so that ElementsAre demands exactly one open, the one this command caused.
    opened.clear();
    frame->ProcessCommand(item.command);
    EXPECT_THAT(opened, ElementsAre(item.opened)) << item.command;
  }
  // The help page and the recover tool's page must both exist in the shipped data, not merely be
  // named.
  EXPECT_TRUE(std::filesystem::exists(programDataDir() / "help" / "content_en.html"));
  EXPECT_TRUE(std::filesystem::exists(programDataDir() / "help" / "recovertool_en.html"));
}

TEST_F(HelpMenu, AboutBoxNamesProgramVersionAndHomePage) {
  // The info is built directly, with no dialog shown, so its fields can be read.
  const wxAboutDialogInfo info = kestroAboutInfo(frame, KS_CURRENT_VERSION, service->pagesUrl());
  EXPECT_EQ(info.GetName(), "Kestro");
  // The expected text follows KS_CURRENT_VERSION and must change with it.
  EXPECT_EQ(info.GetVersion(), "0.99.2");
  EXPECT_EQ(info.GetWebSiteURL(), wxString::FromUTF8(service->pagesUrl()));
  EXPECT_TRUE(info.HasTranslators());
  // FromDIP scales the 350 limit by the display's DPI; at 200% it becomes 700 pixels, measured
  // with the frame's font.
  for (const wxString& line : wxSplit(info.GetDescription(), '\n')) {
    EXPECT_LE(frame->GetTextExtent(line).GetWidth(), frame->FromDIP(350)) << line;
  }
  bool shown = false;
  // The handler ends the box itself; until the modal ends, the menu command does not return.
  prompts.onNextDialog([&](wxDialog& box) {
    shown = dynamic_cast<wxGenericAboutDialog*>(&box) != nullptr;
    box.EndModal(wxID_OK);
  });
  frame->ProcessCommand(ID_MENU_ABOUT);
  EXPECT_TRUE(shown);
}

TEST_F(HelpMenu, MessageToTheMakerArrivesInTheMakersAccount) {
  // The message is sent from the logged-in account, so a login must come first.
  loginAlice();
  prompts.onNextDialog([&](wxDialog& shown) {
    auto& dialog = dynamic_cast<KestroWrite2AuthorDlg&>(shown);
    EXPECT_EQ(dialog.GetTitle(), "Write a Message to the author");
    EXPECT_EQ(textOf(dialog, ID_TEXTCTRL_BODY), "Hi Kestro team, ");
    // An emptied body is refused with one box, and the dialog stays modal, so the refusal does not
    // close it.
    typeInto(dialog, ID_TEXTCTRL_BODY, "");
    pressButton(dialog, ID_BTN_SEND);
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].message, "Message cannot be blank.");
    EXPECT_TRUE(dialog.IsModal());

    // Held at its send, the dialog keeps answering with the editor and "Send" off.
    gate.arm(Gate::Call::Send);
    typeInto(dialog, ID_TEXTCTRL_BODY, "Hi, Kestro keeps my photos. Thanks!");
    pressButton(dialog, ID_BTN_SEND);
    ASSERT_TRUE(pumpUntil([&] { return gate.reached(); }));
    EXPECT_TRUE(dialog.sending());
    EXPECT_FALSE(dialog.FindWindow(ID_BTN_SEND)->IsEnabled());
    EXPECT_FALSE(dialog.FindWindow(ID_TEXTCTRL_BODY)->IsEnabled());
    // Close returns false while a send is in flight.
    EXPECT_FALSE(dialog.Close());
    gate.release();
    // Released, the send succeeds and ends the dialog; the "Thank you!" box is the last one shown.
    ASSERT_TRUE(pumpUntil([&] { return !dialog.IsModal(); }));
  });
  frame->ProcessCommand(ID_MENU_WRITEMSGTOAUTHOR);
  EXPECT_EQ(prompts.shown().back().message, "Thank you!");
  EXPECT_THAT(makerSubjects(), Contains("write msg to you"));
}

// Runs without a frame: the dialog gets a send callback that throws on every call.
TEST(MessageToTheMaker, FailedSendIsToldAndKeepsTheText) {
  ScriptedPrompts prompts;
  int attempts = 0;
  KestroWrite2AuthorDlg dialog(
      [&](const std::string&) {
        ++attempts;
        throw std::runtime_error("writeMessageTo maker@localhost error! _sendMessage failed!");
      },
      nullptr, wxID_ANY, "Write a Message to the author");
  prompts.onNextDialog([&](wxDialog& shown) {
    typeInto(shown, ID_TEXTCTRL_BODY, "   ");  // blanks are a message, sent as they are
    pressButton(shown, ID_BTN_SEND);
    // Waits for the dialog to leave its sending state before the boxes are looked at.
    ASSERT_TRUE(pumpUntil([&] { return !dialog.sending(); }));
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].message, "Sorry! Failed to send this message.\nPlease try it again later.");
    EXPECT_EQ(textOf(shown, ID_TEXTCTRL_BODY), "   ");
    EXPECT_TRUE(shown.FindWindow(ID_BTN_SEND)->IsEnabled());
    EXPECT_TRUE(shown.IsModal());
    // Once the send is over, Close is accepted, which is why showModal below gives wxID_CANCEL.
    EXPECT_TRUE(shown.Close());
  });
  EXPECT_EQ(prompts.showModal(dialog), wxID_CANCEL);
  // One press makes one send call; the failure is not retried.
  EXPECT_EQ(attempts, 1);
}

}  // namespace
}  // namespace kestro::testing
