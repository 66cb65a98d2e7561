#pragma once
// ToolWindowTest: the real frame, as WindowTest gives it, against a kestro-mailservice
// of the suite's own that also holds the maker's account, with every maker address of
// the frame (update, home and group pages, contact address) pointing at that service.
// What the desktop would have opened (help pages, web addresses) is recorded instead.

#include <wx/listctrl.h>

#include <string>
#include <vector>

#include "dialogs/shell_open.h"
#include "foundation/startup_settings.h"
#include "storage/dir_node.h"
#include "storage/file_node.h"
#include "storage/gmail_account_factory.h"
#include "storage/mailbox_operations.h"
#include "storage/node_id.h"
#include "storage/node_names.h"
#include "storage/node_subject.h"
#include "tests/support/byte_files.h"
#include "tests/gui/window_fixture.h"
#include "webmail/gmail_account.h"

namespace kestro::testing {

inline constexpr const char* MAKER = "maker";
inline constexpr const char* MAKER_PASSWORD = "maker-password";

// One entry message as another client might have left it: subject and body by hand.
inline void sendEntry(Mailbox& session, const std::string& parentId, char type, const std::string& name,
               std::uint64_t size, const std::string& extra, const std::string& body) {
  const std::string subject = buildSubject(parentId, generateNodeID(), type, encode_name(name), size, extra);
  writeMessageTo(session, session.name() + "@" + session.mailDomain(), subject, body);
}

struct PlantedStore {
  std::filesystem::path uploadedFrom;  // the data whose entry is gone
  std::string content;
};

// Damage of every kind the window lists: an entry that can never hang under the root
// (its parent is the reserved "no parent" id), a file entry whose data was never
// stored, a folder whose own entry is gone while an entry below it is intact, and
// whole data that no entry names.
inline PlantedStore plantDamage(LocalService& service, const ScratchFolder& scratch) {
  NodeManager manager(gmailAccountFactory(service.endpoints()));
  EXPECT_TRUE(manager.login(ALICE, ALICE_PASSWORD, std::nullopt));
  Mailbox& session = *manager.getGmailAccount();
  sendEntry(session, std::string(NO_PARENT_ID), NODE_TYPE_DIR, "Stray", 0, "0", "ROOT/Stray");
  sendEntry(session, std::string(ROOT_NODE_ID), NODE_TYPE_FILE, "nodata.txt", 12, generateNodeID(),
            "ROOT/nodata.txt");
  sendEntry(session, generateNodeID(), NODE_TYPE_DIR, "Inner", 0, "0", "ROOT/Lost/Inner");

  PlantedStore planted;
  planted.content = randomBytes(40000, 7);
  planted.uploadedFrom = scratch / "report.doc";
  writeBytes(planted.uploadedFrom, planted.content);
  auto root = manager.getRootNode();
  root->getSubDirs();
  auto file = root->uploadSubFile(planted.uploadedFrom);
  EXPECT_TRUE(file);
  if (file) manager.deleteNodeInGmail(*file, "planting");  // the entry only: its data stays
  return planted;
}

class ToolWindowTest : public WindowTest {
 protected:
  static LocalServiceOptions toolServiceOptions(std::vector<std::string> extraArgs = {}) {
    LocalServiceOptions options;
    options.accounts = {{ALICE, ALICE_PASSWORD}, {MAKER, MAKER_PASSWORD}};
    options.extraArgs = std::move(extraArgs);
    return options;
  }

  // A suite that needs other service options hides this with its own.
  static void SetUpTestSuite() { startService(toolServiceOptions()); }

  static void startService(LocalServiceOptions options) {
    service = new LocalService(std::move(options));
    NodeManager seeding(gmailAccountFactory(service->endpoints()));
    ASSERT_TRUE(seeding.login(ALICE, ALICE_PASSWORD, std::nullopt));
    auto root = seeding.getRootNode();
    root->getSubDirs();
    ASSERT_TRUE(root->makeSubDir("Docs"));
    ScratchFolder files;
    ASSERT_TRUE(root->uploadSubFile(files.write("readme.txt", "Kestro keeps files in a mailbox.\n")));
  }

  void SetUp() override {
    previousOpener = setShellOpener([this](const std::string& target) { opened.push_back(target); });
    openToolFrame();
  }

  void TearDown() override {
    WindowTest::TearDown();
    setShellOpener(std::move(previousOpener));
  }

  // As WindowTest::openFrame, with the maker's addresses on the suite's service. With
  // `waitForVersionCheck` false the test gets the frame before any event was handled.
  void openToolFrame(bool waitForVersionCheck = true) {
    config = std::make_unique<Configger>(openProgramConfig(scratch / "kestro.ini"));
    FrameSettings settings;
    settings.endpoints = service->endpoints();
    settings.storage.splitSize = splitSize;
    settings.latestVersionUrl = latestVersionUrl.empty() ? service->pagesUrl() + "latest-version.txt" : latestVersionUrl;
    settings.maker.latestVersionUrl = settings.latestVersionUrl;
    settings.maker.updatePageUrl = service->pagesUrl() + "update.html";
    settings.maker.homePageUrl = service->pagesUrl();
    settings.maker.groupPageUrl = service->pagesUrl() + "group.html";
    settings.maker.contactAddress = std::string(MAKER) + "@" + service->endpoints().mailDomain;
    const ServiceEndpoints endpoints = service->endpoints();
    settings.mailboxFactory = [this, endpoints](const std::string& user, const std::string& password,
                                                const std::optional<std::string>& proxy) {
      return std::make_unique<GateMailbox>(std::make_unique<GmailAccount>(user, password, proxy, "", endpoints), gate);
    };
    frame = new KestroMainFrame(nullptr, "Kestro", *config, std::move(settings));
    alive = frame;
    frame->SetSize(678, 480);
    frame->Centre();
    frame->Show();
    if (waitForVersionCheck) {
      ASSERT_TRUE(pumpUntil([&] { return !frame->isWorkerBusy(); }));
    }
  }

  // Selects the root's file row named `name` (the only selected row then).
  bool selectFileRow(const std::string& name) {
    wxListCtrl* list = frame->fileList();
    bool found = false;
    for (long row = 0; row < list->GetItemCount(); ++row) {
      const bool match = std::string(list->GetItemText(row).utf8_str()) == name;
      list->SetItemState(row, match ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
      found = found || match;
    }
    return found;
  }

  // The subjects of the maker account's messages.
  static std::vector<std::string> makerSubjects() {
    GmailAccount maker(MAKER, MAKER_PASSWORD, std::nullopt, "", service->endpoints());
    maker.login();
    std::vector<std::string> subjects;
    for (auto& thread : maker.getMessagesByQuery("in:inbox", true)) subjects.push_back(thread.subject);
    return subjects;
  }

  std::string latestVersionUrl;  // empty: the suite's service's page
  std::vector<std::string> opened;
  ShellOpener previousOpener;
};

}  // namespace kestro::testing
