// The recover tool's window: part files cut as `kestro-cli split` cuts them are listed,
// put in order with Move Up / Move Down and processed into the original bytes; parts
// out of order or damaged fail with the error box and write no target.

#include <gmock/gmock.h>
#include <wx/listbox.h>

#include "ostrel/envelope.h"
#include "storage/part_files.h"
#include "storage/storage_settings.h"
#include "storage/temporary_file.h"
#include "tests/gui/gui_harness.h"
#include "tests/support/byte_files.h"
#include "tests/support/scratch_folder.h"
#include "dialogs/shell_open.h"
#include "dialogs/window_ids.h"
#include "tools/gui/recover_tool_dialog.h"

namespace kestro::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test gets a fresh scratch folder holding the three parts of one random file, and a recover
// dialog whose help folder is scratch/help.
class RecoverToolWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // 2,097,152 + 300,000 = 2,397,152 bytes. With splitSize 1, each part holds at most 1,048,576
    // bytes, so the count is three as long as the envelope stays between 2,097,153 and 3,145,728
    // bytes.
    content = randomBytes(2 * 1024 * 1024 + 300000, 11);  // three parts of 1 MiB
    original = scratch.write("original.bin", content);
    std::filesystem::create_directories(scratch / "parts");
    // What `kestro-cli split` writes: the envelope of the file cut into part files.
    TemporaryFile envelope(".envelope_", ".tmp", scratch.path());
    // The part files are cut from the encrypted envelope, not from the plain file; processing must
    // undo both steps.
    EncodeAttachementOrThrow(original, envelope.path(), CRYPTFILE_PASSWORD_DEFAULT);
    StorageSettings upload;
    upload.splitSize = 1;
    cutIntoParts(envelope.path(), upload.maxAttachSize(), scratch / "parts",
                 [&](EnvelopePart& part) { parts.push_back(part.file.keep().string()); });
    ASSERT_EQ(parts.size(), 3u);
  }

  std::vector<std::string> rows() const { return dialog.partPaths(); }
  // The move and remove buttons act on the list box's selection, so it is read and set there
  // directly.
  int selection() { return static_cast<wxListBox*>(dialog.FindWindow(ID_LISTBOX_FILES))->GetSelection(); }
  void select(int row) { static_cast<wxListBox*>(dialog.FindWindow(ID_LISTBOX_FILES))->SetSelection(row); }

  // Process into `target`; gives the box it showed.
  BoxRequest process(const std::filesystem::path& target) {
    // Cleared first so that shown() holds only the box from this press; chooseNext answers the
    // save chooser with `target`.
    prompts.clearShown();
    prompts.chooseNext(std::vector<std::string>{target.string()});
    pressButton(dialog, ID_BTN_PROCESS);
    EXPECT_EQ(prompts.shown().size(), 1u);
    // If no box appeared, the EXPECT above has already failed, and an empty request is returned so
    // the caller can still read fields.
    return prompts.shown().empty() ? BoxRequest{} : prompts.shown().back();
  }

  ScratchFolder scratch;
  ScriptedPrompts prompts;
  std::string content;
  std::filesystem::path original;
  std::vector<std::string> parts;
  // Declared after `scratch`, so the folder exists when this initializer builds the help path from
  // it.
  RecoverToolDlg dialog{nullptr, wxID_ANY, "Recover", scratch / "help", std::string(CRYPTFILE_PASSWORD_DEFAULT)};
};

TEST_F(RecoverToolWindow, PartsOutOfOrderFailUntilMovedIntoPlace) {
  // The chooser's order becomes the list's order, putting the second part first.
  prompts.chooseNext(std::vector<std::string>{parts[1], parts[0], parts[2]});
  pressButton(dialog, ID_BTN_ADD);
  ASSERT_THAT(rows(), ElementsAre(parts[1], parts[0], parts[2]));

  const auto target = scratch / "rebuilt.bin";
  const BoxRequest failed = process(target);
  EXPECT_EQ(failed.kind, BoxKind::Error);
  EXPECT_EQ(failed.message, "Failed to recover the attachement(s).");
  // A failed recovery leaves no partial target behind.
  EXPECT_FALSE(std::filesystem::exists(target));

  // Row 1 moved up swaps with row 0, which restores the cut order.
  select(1);
  pressButton(dialog, ID_BTN_MOVEUP);
  EXPECT_THAT(rows(), ElementsAre(parts[0], parts[1], parts[2]));
  EXPECT_EQ(selection(), 0) << "the moved row stays selected";
  // At the ends nothing moves.
  pressButton(dialog, ID_BTN_MOVEUP);
  // The last row moved down stays where it is.
  select(2);
  pressButton(dialog, ID_BTN_MOVEDOWN);
  EXPECT_THAT(rows(), ElementsAre(parts[0], parts[1], parts[2]));

  const BoxRequest done = process(target);
  EXPECT_EQ(done.kind, BoxKind::Info);
  EXPECT_EQ(done.message, "Recover Successfully!");
  EXPECT_EQ(readBytes(target), content);
}

TEST_F(RecoverToolWindow, DamagedPartFailsAndLeavesNoTarget) {
  std::string damaged = readBytes(parts[1]);
  // Inverts the 100 bytes at offsets 1000 to 1099 of the middle part.
  for (std::size_t at = 1000; at < 1100; ++at) damaged[at] = static_cast<char>(~damaged[at]);
  writeBytes(parts[1], damaged);
  prompts.chooseNext(parts);
  pressButton(dialog, ID_BTN_ADD);
  const auto target = scratch / "rebuilt.bin";
  EXPECT_EQ(process(target).message, "Failed to recover the attachement(s).");
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(RecoverToolWindow, ListEditingAndAnEmptyListThatProcessesNothing) {
  pressButton(dialog, ID_BTN_PROCESS);  // no chooser, no box
  EXPECT_THAT(prompts.shown(), IsEmpty());
  // Cancelling the chooser leaves the list unchanged.
  prompts.chooseNext(std::nullopt);  // a cancelled chooser adds nothing
  pressButton(dialog, ID_BTN_ADD);
  EXPECT_THAT(rows(), IsEmpty());

  prompts.chooseNext(std::vector<std::string>{parts[0], parts[1]});
  pressButton(dialog, ID_BTN_ADD);
  prompts.chooseNext(std::vector<std::string>{parts[2]});
  pressButton(dialog, ID_BTN_ADD);  // appended at the end
  EXPECT_THAT(rows(), ElementsAre(parts[0], parts[1], parts[2]));
  select(1);
  // Remove drops only the selected row; the others keep their order.
  pressButton(dialog, ID_BTN_REMOVE);
  EXPECT_THAT(rows(), ElementsAre(parts[0], parts[2]));
  pressButton(dialog, ID_BTN_CLEAR);
  EXPECT_THAT(rows(), IsEmpty());
}

TEST_F(RecoverToolWindow, HelpOpensTheRecoverToolPage) {
  std::vector<std::string> opened;
  // The previous opener is restored right after the press, so other tests see the usual behaviour.
  ShellOpener previous = setShellOpener([&](const std::string& target) { opened.push_back(target); });
  pressButton(dialog, ID_BUTTON_HELP);
  setShellOpener(std::move(previous));
  // The page comes from the help folder passed to the dialog, not from the program data.
  EXPECT_THAT(opened, ElementsAre((scratch / "help" / "recovertool_en.html").string()));
}

}  // namespace
}  // namespace kestro::testing
