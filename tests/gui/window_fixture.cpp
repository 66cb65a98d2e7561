/*
 * Implements the WindowTest fixture. The suite starts one LocalService and seeds alice's store
 * through a NodeManager of its own, outside any window. Each test then opens a KestroMainFrame
 * whose mailbox factory wraps every GmailAccount first in a GateMailbox and then in the test's
 * wrapMailbox, and closes that frame at the end. The helpers pump the event loop until the worker
 * is idle, and read the log panel, the folder tree and the file list back as plain strings.
 */
#include "tests/gui/window_fixture.h"

#include <wx/listctrl.h>
#include <wx/treectrl.h>

#include "foundation/startup_settings.h"
#include "storage/dir_node.h"
#include "storage/gmail_account_factory.h"
#include "webmail/gmail_account.h"

namespace kestro::testing {

// Shared by every test in the suite; it is null before SetUpTestSuite and after TearDownTestSuite.
LocalService* WindowTest::service = nullptr;

void WindowTest::SetUpTestSuite() {
  // One service for the whole suite, so whatever one test stores stays visible to the tests that
  // run after it.
  service = new LocalService();
  // The store alice finds: two folders (one with a sub-folder) and two files at the root.
  NodeManager seeding(gmailAccountFactory(service->endpoints()));
  ASSERT_TRUE(seeding.login(ALICE, ALICE_PASSWORD, std::nullopt));
  auto root = seeding.getRootNode();
  root->getSubDirs();
  auto docs = root->makeSubDir("Docs");
  ASSERT_TRUE(docs);
  ASSERT_TRUE(docs->makeSubDir("Letters"));
  ASSERT_TRUE(root->makeSubDir("Photos"));
  // The local copies only have to exist while uploadSubFile reads them; the folder goes away when
  // the function returns.
  ScratchFolder files;
  ASSERT_TRUE(root->uploadSubFile(files.write("readme.txt", "Kestro keeps files in a mailbox.\n")));
  ASSERT_TRUE(root->uploadSubFile(files.write("report.pdf", std::string(3000, 'r'))));
}

void WindowTest::TearDownTestSuite() {
  delete service;
  service = nullptr;
}

void WindowTest::SetUp() { openFrame(); }

void WindowTest::TearDown() {
  // The gate is released before the close, so a command still held in it can run on and closeFrame
  // is not left waiting on it.
  gate.release();
  closeFrame();
}

void WindowTest::openFrame() {
  // This is the same file that storedConfig reads, so a test can compare what the frame wrote with
  // a fresh read.
  config = std::make_unique<Configger>(openProgramConfig(scratch / "kestro.ini"));
  FrameSettings settings;
  settings.endpoints = service->endpoints();
  // splitSize, resumeJournal, presetUser and wrapMailbox are all read here, inside SetUp. A
  // derived fixture must therefore set them in its constructor, as TransferTiming and UploadResume
  // do.
  settings.storage.splitSize = splitSize;
  settings.storage.resumeJournal = resumeJournal;
  settings.presetUser = presetUser;
  settings.latestVersionUrl = service->pagesUrl() + "latest-version.txt";
  const ServiceEndpoints endpoints = service->endpoints();
  // The endpoints are captured by value and the fixture by pointer, so wrapMailbox is looked up at
  // each login, not when the frame is built.
  settings.mailboxFactory = [this, endpoints](const std::string& user, const std::string& password,
                                              const std::optional<std::string>& proxy) {
    std::unique_ptr<Mailbox> account =
        std::make_unique<GateMailbox>(std::make_unique<GmailAccount>(user, password, proxy, "", endpoints), gate);
    // The test's wrapper sits outside the gate, so its overrides see each call before the gate
    // does.
    return wrapMailbox ? wrapMailbox(std::move(account)) : std::move(account);
  };
  frame = new KestroMainFrame(nullptr, "Kestro", *config, std::move(settings));
  // A wxWeakRef turns null once wx destroys the frame; closeFrame waits on exactly that.
  alive = frame;
  frame->SetSize(678, 480);
  frame->Centre();
  frame->Show();
  // The version check queued at start-up has run.
  ASSERT_TRUE(pumpUntil([&] { return !frame->isWorkerBusy(); }));
}

void WindowTest::closeFrame() {
  // Close only asks the frame to close, and the frame may be destroyed later from the event loop,
  // so the loop is pumped until the weak reference clears. If the frame is already gone, the wait
  // passes at once.
  if (alive) alive->Close();
  ASSERT_TRUE(pumpUntil([&] { return !alive; })) << "the frame did not go away";
  frame = nullptr;
}

void WindowTest::loginThroughDialog(const std::string& user, const std::string& password, bool remember) {
  // The handler is queued before the command, so it runs on the login dialog that the command
  // opens modally.
  prompts.onNextDialog([=](wxDialog& dialog) {
    typeInto(dialog, ID_TEXTCTRL_USER, user);
    typeInto(dialog, ID_TEXTCTRL_PASSWORD, password);
    setChecked(dialog, ID_CHECKBOX_REMEMBER, remember);
    pressButton(dialog, wxID_OK);
  });
  frame->ProcessCommand(ID_MENU_LOGIN);
}

void WindowTest::loginAlice() {
  loginThroughDialog(ALICE, ALICE_PASSWORD);
  ASSERT_TRUE(waitIdle());
  ASSERT_TRUE(frame->isLogined());
  ASSERT_EQ(lastLogText(), "Enumerated folder Successfully.");
}

bool WindowTest::waitIdle() {
  // Both checks are needed: the worker can be idle while the frame's state still reads
  // STATE_RUNNING_CMD until its timer notices the end.
  return pumpUntil([&] { return !frame->isWorkerBusy() && frame->getState() != KestroMainFrame::STATE_RUNNING_CMD; });
}

Configger WindowTest::storedConfig() const { return openProgramConfig(scratch / "kestro.ini"); }

std::string WindowTest::lastLogText() const {
  const auto lines = log();
  if (lines.empty()) return "";
  const std::string& line = lines.back();
  // Splits at the first "] ": "[t] Done." gives "Done.". A line without a stamp comes back whole,
  // and an empty log gives "".
  const std::size_t end = line.find("] ");
  return end == std::string::npos ? line : line.substr(end + 2);
}

std::vector<std::string> WindowTest::treeLabels() const {
  std::vector<std::string> labels;
  wxTreeCtrl* tree = frame->dirTree();
  // Held in a std::function so the lambda can call itself for each child.
  std::function<void(const wxTreeItemId&, int)> walk = [&](const wxTreeItemId& item, int depth) {
    // For example, root gives "Root" at depth 0, Docs gives "  Docs", and Letters gives "
    // Letters".
    labels.push_back(std::string(depth * 2, ' ') + std::string(tree->GetItemText(item).utf8_str()));
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(item, cookie); child.IsOk(); child = tree->GetNextChild(item, cookie)) {
      walk(child, depth + 1);
    }
  };
  // A tree with no root item gives an empty vector.
  if (tree->GetRootItem().IsOk()) walk(tree->GetRootItem(), 0);
  return labels;
}

std::vector<std::string> WindowTest::listNames() const {
  std::vector<std::string> names;
  for (long row = 0; row < frame->fileList()->GetItemCount(); ++row) {
    names.push_back(std::string(frame->fileList()->GetItemText(row).utf8_str()));
  }
  return names;
}

}  // namespace kestro::testing
