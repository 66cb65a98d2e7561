// Uploads, downloads and deletions of files driven as a user would: choosers and
// confirmations scripted, the log read line by line, the mailbox and the local folder
// checked afterwards.

#include <gmock/gmock.h>
#include <wx/dnd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/gui/explorer_fixture.h"

namespace kestro::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Reads the whole file in binary mode through its stream buffer, so the bytes come back exactly as
// stored, with no newline translation.
std::string contentOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Adds to FolderWindow's login, tree and log helpers a scratch folder of local source files and
// shortcuts for the upload command's scripted prompts.
class FileTransfers : public FolderWindow {
 protected:
  // The window's own lines since `before`: the storage layer's progress lines, indented
  // one level deeper than a file's line, are left out.
  std::vector<std::string> windowLinesSince(const std::vector<std::string>& before) const {
    std::vector<std::string> own;
    for (const auto& line : linesSince(before)) {
      // rfind with position 0 is a starts-with test. A line beginning with six spaces is dropped,
      // while a file's line indented four spaces is kept, as are the unindented batch lines.
      if (line.rfind("      ", 0) != 0) own.push_back(line);
    }
    return own;
  }

  // A fresh folder of the root, selected, for the test's own files.
  void inOwnFolder(const std::string& name) {
    // The new folder starts empty and is selected, so the list shows only what the test uploads,
    // and its stored content can be checked by name.
    loginAlice();
    newFolder(name);
    select(name);
  }

  // "File > Upload > Upload File ...", choosing `paths` and confirming.
  void uploadConfirmed(const std::vector<std::string>& paths) {
    // The chooser result and the confirmation answer are queued before the command, because the
    // command consumes both while it runs. waitIdle then waits for the queued upload to finish.
    prompts.chooseNext(paths);
    prompts.answerNext(ANSWER_YES);
    frame->ProcessCommand(ID_MENU_UPLOADFILE);
    ASSERT_TRUE(waitIdle());
  }

  // Holds the files each test writes locally before uploading them.
  ScratchFolder local;
};

TEST_F(FileTransfers, UploadLogsTheBatchWithIndentedLinesAndListsTheFiles) {
  inOwnFolder("Upload batch");
  const auto one = local.write("one.txt", "first");
  const auto two = local.write("two.bin", std::string(5000, 't'));
  // A snapshot of the log, so that only the lines this upload adds are compared.
  const auto before = log();
  uploadConfirmed({one.string(), two.string()});
  // One confirmation box for the whole batch, listing both chosen paths in the order they were
  // chosen.
  ASSERT_EQ(prompts.shown().size(), 1u);
  EXPECT_EQ(prompts.shown()[0].kind, BoxKind::Confirm);
  EXPECT_THAT(prompts.shown()[0].items, ElementsAre(one.string(), two.string()));
  // The batch's opening and closing lines are unindented, and each file adds an indented pair of
  // lines. Storage progress lines, indented deeper, have already been filtered out.
  EXPECT_THAT(windowLinesSince(before), ElementsAre("Start to upload 2 file(s) ...",
                                              "    Uploading file <" + one.string() + "> -> <one.txt> ...",
                                              "    Uploaded file successfully.",
                                              "    Uploading file <" + two.string() + "> -> <two.bin> ...",
                                              "    Uploaded file successfully.", "Upload file(s) completely."));
  // listNames checks what the window shows, and storedFiles checks what the store itself holds.
  EXPECT_THAT(listNames(), UnorderedElementsAre("one.txt", "two.bin"));
  EXPECT_THAT(storedFiles("Upload batch"), UnorderedElementsAre("one.txt", "two.bin"));
}

TEST_F(FileTransfers, ClashingUploadsGetTheFirstFreeNumberedName) {
  inOwnFolder("Clashes");
  // The first batch takes report.txt, report (1).txt and README, so the second batch's names
  // clash.
  uploadConfirmed({local.write("report.txt", "old").string(), local.write("report (1).txt", "older").string(),
                   local.write("README", "read").string()});
  // A second local folder, because the same local names must now carry new content.
  ScratchFolder again;
  const auto report = again.write("report.txt", "new report");
  const auto readme = again.write("README", "new readme");
  const auto before = log();
  uploadConfirmed({report.string(), readme.string()});
  const auto lines = linesSince(before);
  // report.txt clashes and report (1).txt is also taken, so the first free number is 2. The number
  // goes before the extension.
  EXPECT_THAT(lines, Contains("Remote file <report.txt> exists, rename to <report (2).txt>."));
  // README has no extension, so its number is appended at the end of the name.
  EXPECT_THAT(lines, Contains("Remote file <README> exists, rename to <README (1)>."));
  EXPECT_THAT(lines, Contains("    Uploading file <" + report.string() + "> -> <report (2).txt> ..."));
  // Index before.size() is the first line this upload wrote, and it must be brown. Both sides are
  // compared as HTML colour strings.
  EXPECT_EQ(logLineColour(*frame->logPanel(), static_cast<int>(before.size())),
            std::string(wxTheColourDatabase->Find("BROWN").GetAsString(wxC2S_HTML_SYNTAX).utf8_str()));
  EXPECT_THAT(storedFiles("Clashes"),
              UnorderedElementsAre("report.txt", "report (1).txt", "README", "report (2).txt", "README (1)"));
}

TEST_F(FileTransfers, TimeStampGoesBeforeTheFirstDotOrAtTheEnd) {
  inOwnFolder("Stamped");
  // Each name is uploaded by its own command and waited for in turn.
  for (const char* name : {"archive.tar.gz", "notes"}) {
    // Only a chooser result is queued, because the time-stamped command is expected to ask
    // nothing.
    prompts.chooseNext(std::vector<std::string>{local.write(name, name).string()});
    frame->ProcessCommand(ID_MENU_UPLOADFILE_WITHTIMESTAMP);
    ASSERT_TRUE(waitIdle());
  }
  EXPECT_THAT(prompts.shown(), IsEmpty()) << "no confirmation for a time-stamped upload";
  const auto names = storedFiles("Stamped");
  ASSERT_EQ(names.size(), 2u);
  // Fourteen digits go before the first dot, so the double extension .tar.gz stays whole.
  const std::regex archive(R"(archive-\d{14}\.tar\.gz)");
  // With no dot in the name, the stamp is appended at the end.
  const std::regex notes(R"(notes-\d{14})");
  // count_if is used as a truth value: any match passes. On failure the message prints both stored
  // names.
  EXPECT_TRUE(std::count_if(names.begin(), names.end(), [&](const auto& n) { return std::regex_match(n, archive); }))
      << names[0] << ", " << names[1];
  EXPECT_TRUE(std::count_if(names.begin(), names.end(), [&](const auto& n) { return std::regex_match(n, notes); }))
      << names[0] << ", " << names[1];
}

TEST_F(FileTransfers, DownloadNeverOverwritesALocalFile) {
  inOwnFolder("Download");
  // Puts a.txt in the mailbox before the local clash is set up.
  uploadConfirmed({local.write("a.txt", "from the mailbox").string()});
  ScratchFolder target;
  // Both a.txt and a.txt.1 exist locally, so the download needs a third name.
  target.write("a.txt", "mine");
  target.write("a.txt.1", "mine too");
  // Selects the single row to download.
  selectRows({"a.txt"});
  const auto before = log();
  // The chooser returns the destination directory, not a file name.
  prompts.chooseNext(std::vector<std::string>{target.path().string()});
  frame->ProcessCommand(ID_MENU_DOWNLOADFILE);
  ASSERT_TRUE(waitIdle());
  const std::string wanted = (target.path() / "a.txt").string();
  // The expected new name is a.txt.1.1, not a.txt.2, because ".1" is appended to the already-taken
  // a.txt.1. The rename notice comes before the batch's opening line.
  EXPECT_THAT(windowLinesSince(before),
              ElementsAre("Local file <" + wanted + "> exists, rename to <" + wanted + ".1.1>.",
                          "Start to download 1 file(s) ...",
                          "    Downloading file <a.txt> to <" + target.path().string() + "> ...",
                          "    Downloaded file successfully.", "Downloaded file(s) completely."));
  // Both existing local files keep their content, and only the new name receives the mailbox copy.
  EXPECT_EQ(contentOf(target.path() / "a.txt"), "mine");
  EXPECT_EQ(contentOf(target.path() / "a.txt.1"), "mine too");
  EXPECT_EQ(contentOf(target.path() / "a.txt.1.1"), "from the mailbox");
}

TEST_F(FileTransfers, TwoRowsOfOneNameDownloadSideBySide) {
  {
    // Two entries of one name in one folder, as two machines uploading at once leave
    // them: each run checks its own listing, made before the other's upload.
    NodeManager one(gmailAccountFactory(service->endpoints()));
    ASSERT_TRUE(one.login(ALICE, ALICE_PASSWORD, std::nullopt));
    one.getRootNode()->getSubDirs();
    auto twins = one.getRootNode()->makeSubDir("Twins");
    ASSERT_TRUE(twins);
    twins->getSubFiles();
    NodeManager other(gmailAccountFactory(service->endpoints()));
    ASSERT_TRUE(other.login(ALICE, ALICE_PASSWORD, std::nullopt));
    auto sameTwins = other.getRootNode()->findChildNodeByPath("Twins");
    ASSERT_TRUE(sameTwins);
    sameTwins->getSubFiles();
    ScratchFolder first;
    ScratchFolder second;
    ASSERT_TRUE(twins->uploadSubFile(first.write("dup.txt", "first copy")));
    ASSERT_TRUE(sameTwins->uploadSubFile(second.write("dup.txt", "second copy")));
  }
  // Both seeding sessions ended with the block. The window's own login lists Twins afresh and sees
  // both entries.
  loginAlice();
  select("Twins");
  ASSERT_THAT(listNames(), ElementsAre("dup.txt", "dup.txt"));
  // The rows are selected by index, because a selection by name cannot tell two rows of one name
  // apart.
  for (long row = 0; row < 2; ++row) frame->fileList()->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  ScratchFolder target;
  // A single chooser answer serves both rows.
  prompts.chooseNext(std::vector<std::string>{target.path().string()});
  frame->ProcessCommand(ID_MENU_DOWNLOADFILE);
  ASSERT_TRUE(waitIdle());
  // Neither download overwrites the other: the second row gets the next free name.
  EXPECT_THAT((std::vector<std::string>{contentOf(target.path() / "dup.txt"), contentOf(target.path() / "dup.txt.1")}),
              UnorderedElementsAre("first copy", "second copy"));
}

TEST_F(FileTransfers, DeleteWithoutASelectedRowOnlyAsksForOne) {
  loginAlice();
  // An empty list clears the selection, so the delete command has no row to act on.
  selectRows({});
  const auto before = log();
  // No wait is needed, because the command is expected to show its info box and queue nothing.
  frame->ProcessCommand(ID_MENU_DELETEFILE);
  ASSERT_EQ(prompts.shown().size(), 1u);
  EXPECT_EQ(prompts.shown()[0].kind, BoxKind::Info);
  EXPECT_EQ(prompts.shown()[0].message, "Please select a file.");
  // The log is unchanged, which shows that no command started.
  EXPECT_EQ(log(), before);
}

TEST_F(FileTransfers, DeleteRemovesTheConfirmedRowsOnly) {
  inOwnFolder("Delete");
  uploadConfirmed({local.write("keep.txt", "k").string(), local.write("drop.txt", "d").string()});

  selectRows({"drop.txt"});
  // The first attempt is declined, then the same row is deleted with a yes.
  prompts.answerNext(ANSWER_NO);
  const auto declined = log();
  frame->ProcessCommand(ID_MENU_DELETEFILE);
  // pumpPending is used rather than waitIdle, since a declined delete queues no command to wait
  // for.
  pumpPending();
  EXPECT_EQ(log(), declined) << "a declined confirmation writes nothing";

  // Forgets the first confirmation, so the size check below counts only the second one.
  prompts.clearShown();
  selectRows({"drop.txt"});
  prompts.answerNext(ANSWER_YES);
  const auto before = log();
  frame->ProcessCommand(ID_MENU_DELETEFILE);
  ASSERT_TRUE(waitIdle());
  ASSERT_EQ(prompts.shown().size(), 1u);
  // The confirmation names only the selected row, so keep.txt is not offered.
  EXPECT_THAT(prompts.shown()[0].items, ElementsAre("drop.txt"));
  EXPECT_THAT(windowLinesSince(before), ElementsAre("Start to delete 1 file(s) ...", "    Deleting file <drop.txt> ...",
                                              "    Deleted file successfully", "Deleted file(s) completely."));
  EXPECT_THAT(listNames(), ElementsAre("keep.txt"));
  EXPECT_THAT(storedFiles("Delete"), ElementsAre("keep.txt"));
}

TEST_F(FileTransfers, CancelledChooserOrDeclinedUploadWritesNothing) {
  inOwnFolder("Untouched");
  const auto before = log();
  // nullopt stands for a cancelled chooser. Each of the three commands below must stop before
  // writing, so a single pump at the end covers all of them.
  prompts.chooseNext(std::nullopt);
  frame->ProcessCommand(ID_MENU_UPLOADFILE);
  prompts.chooseNext(std::vector<std::string>{local.write("x.txt", "x").string()});
  // Here a file is chosen but the confirmation is declined.
  prompts.answerNext(ANSWER_NO);
  frame->ProcessCommand(ID_MENU_UPLOADFILE);
  prompts.chooseNext(std::nullopt);
  frame->ProcessCommand(ID_MENU_UPLOADFILE_WITHTIMESTAMP);
  pumpPending();
  EXPECT_EQ(log(), before);
  EXPECT_THAT(storedFiles("Untouched"), IsEmpty());
}

// What a drop from the desktop hands the list's drop target.
bool dropOnto(wxWindow& window, const std::vector<std::filesystem::path>& paths) {
  // The list must carry a wxFileDropTarget. EXPECT_NE records the failure and lets the caller's
  // ASSERT stop the test through the false return.
  auto* target = dynamic_cast<wxFileDropTarget*>(window.GetDropTarget());
  EXPECT_NE(target, nullptr) << "no file drop target";
  if (!target) return false;
  wxArrayString names;
  // Paths are converted from UTF-8, so names outside ASCII reach the target intact.
  for (const auto& path : paths) names.Add(wxString::FromUTF8(path.string()));
  // OnDropFiles is called directly at a point inside the list. Its return is what the tests check:
  // false when the confirmation is declined.
  return target->OnDropFiles(20, 20, names);
}

TEST_F(FileTransfers, DroppedFolderGoesIntoTheRemoteFolderOfItsNameWithFoldersFirst) {
  {
    // A remote "Album" under "Drop target" that the window has never listed.
    NodeManager seeding(gmailAccountFactory(service->endpoints()));
    ASSERT_TRUE(seeding.login(ALICE, ALICE_PASSWORD, std::nullopt));
    seeding.getRootNode()->getSubDirs();
    auto target = seeding.getRootNode()->makeSubDir("Drop target");
    ASSERT_TRUE(target);
    ASSERT_TRUE(target->makeSubDir("Album"));
  }
  loginAlice();
  select("Drop target");
  // Two local files, one of them one folder deeper, under a local folder named like the remote
  // one.
  local.write("Album/cover.txt", "cover");
  local.write("Album/Disc 1/track.txt", "track");
  const auto album = local / "Album";

  const auto before = log();
  prompts.answerNext(ANSWER_YES);
  // The answer was queued first, because the drop asks for confirmation before uploading anything.
  ASSERT_TRUE(dropOnto(*frame->fileList(), {album}));
  ASSERT_TRUE(waitIdle());
  // The last box shown lists the dropped folder's path, not the files inside it.
  EXPECT_THAT(prompts.shown().back().items, ElementsAre(album.string()));
  // The count 3 matches the entries below Album: cover.txt, the folder Disc 1 and track.txt. Only
  // one folder is created, Disc 1, because Album already exists remotely.
  EXPECT_THAT(windowLinesSince(before),
              ElementsAre("Start to upload 3 file(s) ...", "Created folder Successfully.",
                          "    Uploading file <" + (album / "cover.txt").string() + "> -> <Album/cover.txt> ...",
                          "    Uploaded file successfully.",
                          "    Uploading file <" + (album / "Disc 1" / "track.txt").string() +
                              "> -> <Album/Disc 1/track.txt> ...",
                          "    Uploaded file successfully.", "Upload file(s) completely."))
      << "the existing Album receives the entries; Disc 1 is made before its file";

  // A separate login reads the store as it is, independent of the window's cached tree.
  NodeManager check(gmailAccountFactory(service->endpoints()));
  ASSERT_TRUE(check.login(ALICE, ALICE_PASSWORD, std::nullopt));
  auto stored = check.getRootNode()->findChildNodeByPath("Drop target");
  ASSERT_TRUE(stored);
  // findChildrenByName returns every entry of that name, so a size of 1 rules out a duplicate
  // Album.
  EXPECT_EQ(stored->findChildrenByName("Album").size(), 1u) << "no second or numbered Album";
  EXPECT_TRUE(stored->findChildNodeByPath("Album/cover.txt"));
  EXPECT_TRUE(stored->findChildNodeByPath("Album/Disc 1/track.txt"));
}

TEST_F(FileTransfers, DeclinedDropWritesNothing) {
  inOwnFolder("Declined drop");
  const auto before = log();
  prompts.answerNext(ANSWER_NO);
  // A declined confirmation makes the drop handler return false.
  EXPECT_FALSE(dropOnto(*frame->fileList(), {local.write("x.txt", "x")}));
  pumpPending();
  EXPECT_EQ(log(), before);
  EXPECT_THAT(storedFiles("Declined drop"), IsEmpty());
}

}  // namespace
}  // namespace kestro::testing
