// The folder view's less travelled roads: what a file row and the "Loading ..." row
// show in each column, an enumeration the mailbox refuses (the retry-or-logout
// question), and the file list's context menu, whose items run the handlers of the
// menu items with the same identifiers.

#include <gmock/gmock.h>

#include <atomic>

#include "cli/size_text.h"
#include "storage/mailbox_operations.h"
#include "tests/gui/explorer_fixture.h"
#include "webmail/forwarding_mailbox.h"

namespace kestro::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Fails the next `failures` searches and pauses not at all between attempts, so an
// enumeration fails after its retries at once.
class RefusingSearches : public ForwardingMailbox {
 public:
  RefusingSearches(std::unique_ptr<Mailbox> inner, std::atomic<int>& failures)
      : ForwardingMailbox(std::move(inner)), failures_(failures) {}
  GmailSearchResult getMessagesByQuery(const std::string& query, bool allPages) override {
    if (failures_.fetch_sub(1) > 0) throw GmailError("search refused");
    failures_.store(0);
    return ForwardingMailbox::getMessagesByQuery(query, allPages);
  }
  void pauseBeforeRetry(std::chrono::milliseconds) override {}

 private:
  std::atomic<int>& failures_;
};

class FileListRows : public FolderWindow {
 protected:
  struct Shown {
    std::string name, size, date;
    int image;
  };
  Shown row(long index) const {
    wxListCtrl* list = frame->fileList();
    wxListItem item;
    item.SetId(index);
    item.SetColumn(0);
    item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_IMAGE);
    EXPECT_TRUE(list->GetItem(item)) << "row " << index;
    return {fromWx(item.GetText()), fromWx(list->GetItemText(index, 1)), fromWx(list->GetItemText(index, 2)),
            item.GetImage()};
  }
  static std::string fromWx(const wxString& text) { return std::string(text.utf8_str()); }
};

TEST_F(FileListRows, FileRowsShowNameWithTheFileImageSizeAndDate) {
  loginAlice();
  const auto files = frame->nodeManager().getRootNode()->getSubFiles();  // loaded by the first listing
  ASSERT_EQ(frame->fileList()->GetItemCount(), static_cast<int>(files.size()));
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Shown shown = row(static_cast<long>(i));
    EXPECT_EQ(shown.name, files[i]->getName());
    EXPECT_EQ(shown.image, 2) << shown.name;
    EXPECT_EQ(shown.size, FormatSize2Text(files[i]->getSize()) + "B") << shown.name;
    EXPECT_FALSE(files[i]->getDate().empty()) << "the service dates every entry";
    EXPECT_EQ(shown.date, files[i]->getDate()) << shown.name;
  }
}

TEST_F(FileListRows, LoadingRowHoldsItsTextAndNothingElse) {
  loginAlice();
  gate.arm(Gate::Call::Search);
  frame->dirTree()->SelectItem(item("Photos"));  // never listed: the enumeration is held
  ASSERT_TRUE(pumpUntil([&] { return gate.reached(); }));
  ASSERT_EQ(frame->fileList()->GetItemCount(), 1);
  const Shown loading = row(0);
  EXPECT_EQ(loading.name, "Loading ...");
  EXPECT_EQ(loading.image, -1);
  EXPECT_EQ(loading.size, "");
  EXPECT_EQ(loading.date, "");
  gate.release();
  ASSERT_TRUE(waitIdle());
  EXPECT_THAT(listNames(), IsEmpty()) << "Photos holds no files";
}

class EnumerationFailure : public FolderWindow {
 protected:
  EnumerationFailure() {
    wrapMailbox = [this](std::unique_ptr<Mailbox> inner) -> std::unique_ptr<Mailbox> {
      return std::make_unique<RefusingSearches>(std::move(inner), failures);
    };
  }

  std::atomic<int> failures{0};
};

TEST_F(EnumerationFailure, YesRetriesTheSameFolder) {
  loginAlice();
  failures = NUMBER_RETRIES;  // exactly one enumeration's attempts
  const auto before = log();
  prompts.answerNext(ANSWER_YES);
  select("Photos");
  ASSERT_TRUE(waitIdle());
  ASSERT_EQ(prompts.shown().size(), 1u);
  EXPECT_EQ(prompts.shown()[0].message, "List sub-directories failed!\n YES: Retry, NO: Logout");
  EXPECT_THAT(linesSince(before),
              ElementsAre("Enumerating folder <Photos> ...", "Failed to enumerate folder.",
                          "Enumerating folder <Photos> ...", "Enumerated folder Successfully."));
  EXPECT_EQ(logLineColour(*frame->logPanel(), static_cast<int>(before.size()) + 1), "#FF0000");
  EXPECT_TRUE(frame->isLogined());
  EXPECT_EQ(selectedLabel(), "Photos");
  EXPECT_THAT(listNames(), IsEmpty()) << "the listed folder, not a Loading row";
}

TEST_F(EnumerationFailure, NoLogsOut) {
  loginAlice();
  failures = NUMBER_RETRIES;
  prompts.answerNext(ANSWER_NO);
  select("Docs");
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(prompts.shown().size(), 1u);
  EXPECT_EQ(lastLogText(), "Failed to enumerate folder.");
  EXPECT_FALSE(frame->isLogined());
  EXPECT_THAT(treeLabels(), IsEmpty());
  EXPECT_THAT(listNames(), IsEmpty());
  EXPECT_EQ(frame->getState(), KestroMainFrame::STATE_NOLOGINED);
}

// What a chosen item of the list's context menu does: its event reaches the list the
// menu was opened on and goes up to the frame, like the menu bar's item of that id.
struct PopupItem {
  const char* name;
  int id;
  bool rowSelected;
  std::string box;  // the message of the box it shows
};

class ContextMenu : public FolderWindow, public ::testing::WithParamInterface<PopupItem> {};

TEST_P(ContextMenu, ItemRunsTheMenuHandler) {
  const PopupItem& item = GetParam();
  loginAlice();
  ASSERT_NE(frame->fileListMenu()->FindItem(item.id), nullptr) << "the popup holds the item";
  if (item.rowSelected) selectRows({"readme.txt"});
  if (item.rowSelected) prompts.answerNext(ANSWER_NO);  // the confirmation
  wxCommandEvent chosen(wxEVT_MENU, item.id);
  chosen.SetEventObject(frame->fileListMenu());
  frame->fileList()->GetEventHandler()->ProcessEvent(chosen);
  pumpPending();
  if (item.box.empty()) {
    EXPECT_THAT(prompts.shown(), IsEmpty());
  } else {
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].message, item.box);
  }
  EXPECT_THAT(listNames(), UnorderedElementsAre("readme.txt", "report.pdf")) << "nothing was changed";
}

INSTANTIATE_TEST_SUITE_P(
    Items, ContextMenu,
    ::testing::Values(PopupItem{"DownloadWithoutRow", ID_MENU_DOWNLOADFILE, false, "Please select a file."},
                      PopupItem{"DeleteWithoutRow", ID_MENU_DELETEFILE, false, "Please select a file."},
                      PopupItem{"RenameWithoutRow", ID_MENU_RENAMEFILE, false, "Please select a file."},
                      PopupItem{"DeleteAsksAboutTheRow", ID_MENU_DELETEFILE, true, "Are you sure to delete these file(s): ?"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestro::testing
