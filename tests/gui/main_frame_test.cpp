// The main window driven as a user would: start-up, the enabling rules, login through
// the dialog, the running indicator, and what happens to work still under way when the
// user logs out or closes the window.

#include <gmock/gmock.h>
#include <wx/evtloop.h>
#include <wx/gdicmn.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/treectrl.h>

#include <map>
#include <regex>
#include <set>

#include "commands/file_commands.h"
#include "storage/dir_node.h"
#include "storage/file_node.h"
#include "storage/gmail_account_factory.h"
#include "tests/gui/window_fixture.h"

namespace kestro::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The toolkit's standard colour names, as the log panel picks them.
std::string colourNamed(const char* name) {
  // Looks up a standard colour name and formats it as "#RRGGBB", the form logLineColour returns,
  // so the two compare as strings.
  return std::string(wxTheColourDatabase->Find(name).GetAsString(wxC2S_HTML_SYNTAX).utf8_str());
}

// The commands greyed both while logged out and while an operation runs.
const std::set<int> ACTION_ITEMS = {ID_MENU_UPLOADFILE,   ID_MENU_UPLOADFILE_WITHTIMESTAMP, ID_MENU_DOWNLOADFILE,
                                    ID_MENU_DELETEFILE,   ID_MENU_DELETEFOLDER,             ID_MENU_NEWFOLDER,
                                    ID_MENU_RENAMEFOLDER, ID_MENU_RENAMEFILE,               ID_MENU_DOWNLOADFOLDER,
                                    ID_MENU_WRITEMSGTOAUTHOR};
// With the root selected and nothing running, only deleting and renaming a folder stay greyed.
const std::set<int> ROOT_DISABLED = {ID_MENU_DELETEFOLDER, ID_MENU_RENAMEFOLDER};

class MainWindow : public WindowTest {
 protected:
  // The menu commands that are greyed now, after the toolkit's update pass. Tools and
  // popup items carry the same identifiers and must agree with the menu bar.
  std::set<int> greyedItems() {
    // The recursive update pass sends update-UI events so the menu bar and tool bar enabling is
    // current. The popup menu is not attached to a bar, so it is updated separately.
    frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    frame->fileListMenu()->UpdateUI(frame);
    std::set<int> greyed;
    // Every command identifier from ID_MENU_LOGIN to ID_MENU_ABOUT is checked; commands with
    // identifiers outside that range are not.
    for (int id = ID_MENU_LOGIN; id <= ID_MENU_ABOUT; ++id) {
      const bool enabled = frame->GetMenuBar()->IsEnabled(id);
      if (!enabled) greyed.insert(id);
      // Only commands that actually have a tool or popup item are compared; the rest are checked
      // on the menu bar alone.
      if (frame->GetToolBar()->FindById(id)) {
        EXPECT_EQ(frame->GetToolBar()->GetToolEnabled(id), enabled) << "tool " << id;
      }
      if (wxMenuItem* item = frame->fileListMenu()->FindItem(id)) {
        EXPECT_EQ(item->IsEnabled(), enabled) << "popup item " << id;
      }
    }
    return greyed;
  }

  // Field 1 of the status bar, where the status text and the running indicator appear.
  std::string statusBarText() const { return std::string(frame->GetStatusBar()->GetStatusText(1).utf8_str()); }

  // Only direct children of the root are searched. A missing label gives an empty id whose IsOk is
  // false.
  wxTreeItemId treeItem(const std::string& label) const {
    wxTreeCtrl* tree = frame->dirTree();
    wxTreeItemIdValue cookie;
    for (auto child = tree->GetFirstChild(frame->rootItem(), cookie); child.IsOk();
         child = tree->GetNextChild(frame->rootItem(), cookie)) {
      if (tree->GetItemText(child) == label) return child;
    }
    return {};
  }
};

TEST_F(MainWindow, StartsLoggedOutWithNavyLinesAndEverythingGreyed) {
  // Two lines from the start itself, then the answer of the version check.
  ASSERT_TRUE(pumpUntil([&] { return log().size() >= 3; }));
  const auto lines = log();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_FALSE(frame->logPanel()->GetValue().StartsWith("\n"));
  // Each line starts with a bracketed stamp of eight digits, a hyphen and hh:mm:ss, then a space
  // and some text.
  const std::regex stamped(R"(^\[\d{8}-\d{2}:\d{2}:\d{2}\] .+$)");
  EXPECT_TRUE(std::regex_match(lines[0], stamped)) << lines[0];
  EXPECT_THAT(lines[0], HasSubstr("] Default language is "));
  EXPECT_THAT(lines[1], EndsWith("] Current version is 0.99.2"));
  EXPECT_EQ(logLineColour(*frame->logPanel(), 0), colourNamed("NAVY"));
  EXPECT_EQ(logLineColour(*frame->logPanel(), 1), colourNamed("NAVY"));
  EXPECT_THAT(lines[2], EndsWith("] No new version was detected."));
  EXPECT_EQ(logLineColour(*frame->logPanel(), 2), colourNamed("NAVY"));

  EXPECT_EQ(frame->getState(), KestroMainFrame::STATE_NOLOGINED);
  EXPECT_FALSE(frame->dirTree()->IsEnabled());
  EXPECT_FALSE(frame->fileList()->IsEnabled());
  EXPECT_EQ(greyedItems(), ACTION_ITEMS);
}

TEST_F(MainWindow, LogPanelKeepsTheNewestLinesWithinItsCap) {
  // Writes 500 lines past the cap. The trimming may drop a batch of the oldest lines at once, so
  // the count need only stay above 80% of the cap without exceeding it.
  const int written = KestroMainFrame::MAX_LOG_LINES + 500;
  for (int i = 0; i < written; ++i) frame->writeTextLog("line " + std::to_string(i));
  const auto lines = log();
  EXPECT_LE(static_cast<int>(lines.size()), KestroMainFrame::MAX_LOG_LINES);
  EXPECT_GT(static_cast<int>(lines.size()), KestroMainFrame::MAX_LOG_LINES * 8 / 10);
  EXPECT_THAT(lines.back(), EndsWith("] line " + std::to_string(written - 1)));
  // The start-up lines were the oldest, so they must be gone.
  EXPECT_THAT(lines.front(), Not(HasSubstr("Default language is"))) << "the oldest lines went first";
}

TEST_F(MainWindow, EnablingFollowsStateAndSelection) {
  // Logged in, but the root's first listing is held on the worker: an operation runs.
  gate.arm(Gate::Call::Search);
  loginThroughDialog(ALICE, ALICE_PASSWORD);
  ASSERT_TRUE(pumpUntil([&] { return gate.reached(); }));
  EXPECT_EQ(frame->getState(), KestroMainFrame::STATE_RUNNING_CMD);
  EXPECT_FALSE(frame->dirTree()->IsEnabled());
  EXPECT_EQ(greyedItems(), ACTION_ITEMS) << "while running";

  gate.release();
  // Once released, the listing finishes and the window goes idle with the root selected.
  ASSERT_TRUE(waitIdle());
  ASSERT_EQ(frame->dirTree()->GetSelection(), frame->rootItem());
  EXPECT_TRUE(frame->dirTree()->IsEnabled());
  EXPECT_TRUE(frame->fileList()->IsEnabled());
  EXPECT_EQ(greyedItems(), ROOT_DISABLED) << "idle with the root selected";

  // Selecting a sub-folder lifts the root-only greying, leaving nothing greyed.
  frame->dirTree()->SelectItem(treeItem("Docs"));
  ASSERT_TRUE(waitIdle());
  ASSERT_EQ(frame->dirTree()->GetItemText(frame->dirTree()->GetSelection()), "Docs");
  EXPECT_THAT(greyedItems(), IsEmpty()) << "idle with a sub-folder selected";
}

TEST_F(MainWindow, LoginThroughTheDialogShowsTheRootFolder) {
  loginAlice();
  EXPECT_EQ(frame->getState(), KestroMainFrame::STATE_NONE);
  // Entries appear in the order the folder lists them (the service lists newest first).
  EXPECT_THAT(treeLabels(), ElementsAre("ROOT", "  Photos", "    Loading ...", "  Docs", "    Loading ..."));
  EXPECT_THAT(listNames(), ElementsAre("report.pdf", "readme.txt"));
  // Column 1 holds the formatted size for each row in list order.
  EXPECT_EQ(frame->fileList()->GetItemText(0, 1), "2.9 KB");
  EXPECT_EQ(frame->fileList()->GetItemText(1, 1), "33 B");
  const auto lines = log();
  EXPECT_THAT(lines, Contains(EndsWith("] Logining to GMail as (alice@localhost) ...")));
  EXPECT_THAT(lines, Contains(EndsWith("] Logining successfully.")));
  EXPECT_THAT(lines, Contains(EndsWith("] Enumerating folder <ROOT> ...")));
}

TEST_F(MainWindow, CancelledLoginChangesNothing) {
  // The log is taken before the attempt so any line added by a cancelled login would show.
  const auto before = log();
  prompts.onNextDialog([](wxDialog& dialog) {
    typeInto(dialog, ID_TEXTCTRL_USER, ALICE);
    pressButton(dialog, wxID_CANCEL);
  });
  frame->ProcessCommand(ID_MENU_LOGIN);
  pumpPending();
  EXPECT_EQ(log(), before);
  EXPECT_EQ(frame->getState(), KestroMainFrame::STATE_NOLOGINED);
  // Cancelling writes no kestro.ini at all.
  EXPECT_FALSE(std::filesystem::exists(scratch / "kestro.ini"));
}

// presetUser is read when the window opens, so the window is reopened after setting it.
TEST_F(MainWindow, UserNameHandedInFillsTheLoginDialog) {
  closeFrame();
  presetUser = "demo";
  openFrame();
  prompts.onNextDialog([](wxDialog& dialog) {
    EXPECT_EQ(textOf(dialog, ID_TEXTCTRL_USER), "demo");
    EXPECT_EQ(textOf(dialog, ID_TEXTCTRL_PASSWORD), "");
    pressButton(dialog, wxID_CANCEL);
  });
  // Opening the login runs the dialog and its script synchronously through the scripted prompts,
  // and the prompts' destructor checks that the script was used.
  frame->ProcessCommand(ID_MENU_LOGIN);
}

TEST_F(MainWindow, InvalidProxyAddressKeepsTheDialogOpenAndSavesNothing) {
  // The lambda captures this to read the same prompts from inside the dialog, while its modal loop
  // is still running.
  prompts.onNextDialog([this](wxDialog& dialog) {
    typeInto(dialog, ID_TEXTCTRL_USER, ALICE);
    typeInto(dialog, ID_TEXTCTRL_PASSWORD, ALICE_PASSWORD);
    setChecked(dialog, ID_CHECKBOX_PROXY, true);
    typeInto(dialog, ID_TEXTCTRL_IPADDR, "proxy.example");
    setSpin(dialog, ID_SPINCTRL_PORT, 8080);
    pressButton(dialog, wxID_OK);
    // The error box is recorded by the scripted prompts while the dialog is still modal, so the
    // refusal happens before the dialog closes.
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].kind, BoxKind::Error);
    EXPECT_EQ(prompts.shown()[0].message, "Invalid proxy ip address/port.");
    EXPECT_TRUE(dialog.IsModal()) << "the dialog stays open with the user's input";
    EXPECT_EQ(textOf(dialog, ID_TEXTCTRL_IPADDR), "proxy.example");
    pressButton(dialog, wxID_CANCEL);
  });
  frame->ProcessCommand(ID_MENU_LOGIN);
  EXPECT_EQ(frame->getState(), KestroMainFrame::STATE_NOLOGINED);
  // Because the dialog was cancelled after the refusal, not even the proxy section reaches the
  // file.
  EXPECT_FALSE(storedConfig().hasSection("proxy"));
}

TEST_F(MainWindow, RememberOnStoresTheLoginAndRememberOffRemovesIt) {
  loginThroughDialog(ALICE, ALICE_PASSWORD, /*remember=*/true);
  ASSERT_TRUE(waitIdle());
  ASSERT_TRUE(frame->isLogined());
  {
    const Configger stored = storedConfig();
    EXPECT_EQ(stored.getValue("login", "remember"), "True");
    EXPECT_EQ(stored.getValue("login", "username"), ALICE);
    // The password is read through getPassword, apart from the plain values.
    EXPECT_EQ(stored.getPassword("login", "password"), ALICE_PASSWORD);
    EXPECT_EQ(stored.getValue("proxy", "enable"), "False");
  }

  // The next opening shows the remembered login; unticking "Remember me" forgets it.
  prompts.onNextDialog([](wxDialog& dialog) {
    EXPECT_EQ(textOf(dialog, ID_TEXTCTRL_USER), ALICE);
    EXPECT_EQ(textOf(dialog, ID_TEXTCTRL_PASSWORD), ALICE_PASSWORD);
    EXPECT_TRUE(isChecked(dialog, ID_CHECKBOX_REMEMBER));
    setChecked(dialog, ID_CHECKBOX_REMEMBER, false);
    pressButton(dialog, wxID_OK);
  });
  frame->ProcessCommand(ID_MENU_LOGIN);
  ASSERT_TRUE(waitIdle());
  EXPECT_TRUE(frame->isLogined());
  const Configger stored = storedConfig();
  // Logging in again with remember off removes all three login keys rather than setting them to
  // false.
  EXPECT_FALSE(stored.hasKey("login", "remember"));
  EXPECT_FALSE(stored.hasKey("login", "username"));
  EXPECT_FALSE(stored.hasKey("login", "password"));
}

TEST_F(MainWindow, ClearPasswordForgetsTheLoginAtOnceEvenWhenCancelled) {
  loginThroughDialog(ALICE, ALICE_PASSWORD, /*remember=*/true);
  ASSERT_TRUE(waitIdle());
  prompts.onNextDialog([this](wxDialog& dialog) {
    pressButton(dialog, ID_BUTTON_CLEARPASSWORD);
    EXPECT_EQ(textOf(dialog, ID_TEXTCTRL_USER), "");
    EXPECT_EQ(textOf(dialog, ID_TEXTCTRL_PASSWORD), "");
    EXPECT_FALSE(isChecked(dialog, ID_CHECKBOX_REMEMBER));
    // The keys are checked from disk while the dialog is still open, so the clear button writes at
    // once.
    EXPECT_FALSE(storedConfig().hasKey("login", "remember")) << "removed from the file before the dialog closes";
    pressButton(dialog, wxID_CANCEL);
  });
  frame->ProcessCommand(ID_MENU_LOGIN);
  EXPECT_TRUE(frame->isLogined()) << "Cancel leaves the session alone";
  const Configger stored = storedConfig();
  EXPECT_FALSE(stored.hasKey("login", "remember"));
  EXPECT_FALSE(stored.hasKey("login", "password"));
}

TEST_F(MainWindow, FailedLoginShowsTheErrorBoxARedLineAndAnEmptyTree) {
  loginThroughDialog(ALICE, "wrong-password");
  ASSERT_TRUE(waitIdle());
  ASSERT_EQ(prompts.shown().size(), 1u);
  EXPECT_EQ(prompts.shown()[0].kind, BoxKind::Error);
  EXPECT_EQ(prompts.shown()[0].message, "Login failed!");
  EXPECT_EQ(lastLogText(), "Failed to login.");
  // The last line of the log is the failure line, coloured red instead of navy.
  EXPECT_EQ(logLineColour(*frame->logPanel(), static_cast<int>(log().size()) - 1), colourNamed("RED"));
  EXPECT_EQ(frame->getState(), KestroMainFrame::STATE_NOLOGINED);
  EXPECT_FALSE(frame->isLogined());
  // After a failed login both the tree and the list are empty.
  EXPECT_EQ(frame->dirTree()->GetCount(), 0u);
  EXPECT_EQ(frame->fileList()->GetItemCount(), 0);
}

TEST_F(MainWindow, LoginWhileLoggedInClearsTheWindowBeforeTheNewLogin) {
  loginAlice();
  // The gate holds the new login's root listing, so the cleared state can be seen before the new
  // results arrive.
  gate.arm(Gate::Call::Search);
  loginThroughDialog(ALICE, ALICE_PASSWORD);
  // The dialog has closed: the old tree and list are gone and the new login is queued.
  EXPECT_EQ(frame->dirTree()->GetCount(), 0u);
  EXPECT_EQ(frame->fileList()->GetItemCount(), 0);
  EXPECT_FALSE(frame->isLogined());
  EXPECT_EQ(frame->getState(), KestroMainFrame::STATE_RUNNING_CMD);
  ASSERT_TRUE(pumpUntil([&] { return gate.reached(); }));
  gate.release();
  ASSERT_TRUE(waitIdle());
  EXPECT_TRUE(frame->isLogined());
  EXPECT_THAT(listNames(), ElementsAre("report.pdf", "readme.txt"));
}

TEST_F(MainWindow, RunningIndicatorTurnsEveryTickAndTheTimerReturnsToIdle) {
  gate.arm(Gate::Call::Search);
  loginThroughDialog(ALICE, ALICE_PASSWORD);
  ASSERT_TRUE(pumpUntil([&] { return gate.reached(); }));

  // Sets the status text, then restarts the indicator at its first frame. The field is then
  // blanked so that every text seen afterwards comes from a tick.
  frame->_SetStatusText("Working");
  frame->_switchToRunningCmd();  // the indicator starts again at its first frame
  frame->GetStatusBar()->SetStatusText("", 1);
  // One turn of the event loop at a time, so no tick can pass between two looks.
  std::vector<std::string> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Only changes are recorded, so a text that stays for several turns counts once. Five changes
  // make one full turn back to the first frame.
  while (seen.size() < 5 && std::chrono::steady_clock::now() < deadline) {
    wxEventLoopBase::GetActive()->DispatchTimeout(5);
    const std::string now = statusBarText();
    if (!now.empty() && (seen.empty() || seen.back() != now)) seen.push_back(now);
  }
  EXPECT_THAT(seen, ElementsAre("Working  | ", "Working  / ", "Working --", "Working  \\ ", "Working  | "));

  gate.release();
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(frame->getState(), KestroMainFrame::STATE_NONE);
  EXPECT_EQ(statusBarText(), "Enumerated folder Successfully.") << "no indicator once idle";
}

TEST_F(MainWindow, CallbackArrivingAfterLogoutTouchesNoRemovedItem) {
  loginAlice();
  // "Docs" has never been listed: selecting it queues its listing, held on the worker.
  gate.arm(Gate::Call::Search);
  // Selecting Docs queues its first listing, which the armed gate then holds on the worker.
  frame->dirTree()->SelectItem(treeItem("Docs"));
  ASSERT_TRUE(pumpUntil([&] { return gate.reached(); }));

  frame->ProcessCommand(ID_MENU_LOGOUT);
  // Logging out clears the tree at once, even though the listing is still held.
  EXPECT_EQ(frame->dirTree()->GetCount(), 0u);
  gate.release();
  // The listing ends on the worker and its success callback reaches a window whose
  // items are gone: it must be dropped, not applied to a deleted item.
  ASSERT_TRUE(pumpUntil([&] { return !frame->isWorkerBusy(); }));
  pumpPending();
  EXPECT_EQ(frame->dirTree()->GetCount(), 0u);
  EXPECT_EQ(frame->getState(), KestroMainFrame::STATE_NOLOGINED);
  EXPECT_NE(lastLogText(), "Enumerated folder Successfully.");
}

TEST_F(MainWindow, ClosingDuringAnUploadEndsQuicklyAndDropsItsCallbacks) {
  loginAlice();
  ScratchFolder local;
  // 6 MiB of one byte value, which the existing comment counts as six 1 MiB parts.
  const auto big = local.write("big.bin", std::string(6 * 1024 * 1024, 'k'));  // six 1 MiB parts

  bool callbackRan = false;
  UploadFileCmd::Callbacks callbacks;
  // The frame is the callbacks' handler, and both outcomes set the same flag, so any callback that
  // runs is detected.
  callbacks.handler = frame;
  const auto record = [&callbackRan](const UploadFileParams&) { callbackRan = true; };
  // Not bound to the login: only the closed window may drop these.
  callbacks.onSuccess = frame->onGui<UploadFileParams>(record, false);
  callbacks.onFailure = frame->onGui<UploadFileParams>(record, false);
  gate.arm(Gate::Call::Send, /*skip=*/1);  // hold the second part's send
  // The upload is queued directly with the root node and root item, and the window is put into the
  // running state by hand.
  frame->queueCommand(std::make_shared<UploadFileCmd>(
      UploadFileParams{frame->nodeManager().getRootNode(), big, std::string("big.bin"), TreeItemRef(frame->rootItem())},
      callbacks));
  frame->_switchToRunningCmd();
  ASSERT_TRUE(pumpUntil([&] { return gate.reached(); }));

  const auto closing = std::chrono::steady_clock::now();
  frame->Close();
  gate.release();
  // Waits up to ten seconds for the fixture's alive flag to drop, that is, for the window to be
  // destroyed.
  ASSERT_TRUE(pumpUntil([&] { return !alive; }, std::chrono::seconds(10)));
  // The window is gone, so the pointer is cleared and nothing afterwards touches it.
  frame = nullptr;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closing);
  // Well inside the retries' own pauses (over five seconds): the close cut them short.
  EXPECT_LT(took, std::chrono::seconds(4)) << "closing took " << took.count() << " ms";
  EXPECT_FALSE(callbackRan);

  // The upload stopped: no entry for the file was ever sent.
  NodeManager check(gmailAccountFactory(service->endpoints()));
  ASSERT_TRUE(check.login(ALICE, ALICE_PASSWORD, std::nullopt));
  std::vector<std::string> names;
  for (const auto& file : check.getRootNode()->getSubFiles()) names.push_back(file->getName());
  EXPECT_THAT(names, Not(Contains("big.bin")));
}

}  // namespace
}  // namespace kestro::testing
