// One user's whole round through the window: a local folder holding a 12 MiB file is
// dropped onto the list, the file is downloaded elsewhere and compared byte for byte,
// then renamed by editing its row, dragged into another folder and deleted; finally
// kestro-cli, a separate program, lists what the mailbox holds.

#include <gmock/gmock.h>
#include <unistd.h>
#include <wx/dnd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "app/move_drop_target.h"
#include "tests/gui/explorer_fixture.h"

namespace kestro::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

std::string contentOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class RoundTrip : public FolderWindow {
 protected:
  RoundTrip() { splitSize = 5; }  // the default part size: three parts for 12 MiB

  // The names kestro-cli lists for a remote folder (folders end in "/"): its listing's
  // rows end in the name after two blanks.
  static std::vector<std::string> cliList(const std::string& remoteFolder) {
    const auto cli = std::filesystem::canonical("/proc/self/exe").parent_path() / "../../cli/kestro-cli";
    EXPECT_TRUE(std::filesystem::exists(cli)) << "kestro-cli is built beside the tests: " << cli;
    const ServiceEndpoints endpoints = service->endpoints();
    const std::string command = "KESTRO_PASSWORD=" + std::string(ALICE_PASSWORD) + " '" + cli.string() +
                                "' --login-url '" + endpoints.loginUrl + "' --mail-url '" + endpoints.mailUrl +
                                "' --mail-domain '" + endpoints.mailDomain + "' --ca-file '" + endpoints.caFile +
                                "' --user " + ALICE + " ls '" + remoteFolder + "' 2>/dev/null";
    std::vector<std::string> names;
    FILE* listing = popen(command.c_str(), "r");
    EXPECT_NE(listing, nullptr);
    if (!listing) return names;
    char line[4096];
    while (fgets(line, sizeof line, listing)) {
      std::string row(line);
      if (!row.empty() && row.back() == '\n') row.pop_back();
      const std::size_t at = row.rfind("  ");
      names.push_back(at == std::string::npos ? row : row.substr(at + 2));
    }
    EXPECT_EQ(pclose(listing), 0) << command;
    return names;
  }

  ScratchFolder local;
};

TEST_F(RoundTrip, DropDownloadRenameMoveDeleteAndTheMailboxAgrees) {
  std::string big(12 * 1048576, '\0');
  std::mt19937 random(12);
  for (char& byte : big) byte = static_cast<char>(random());
  local.write("Trip/big.bin", big);
  local.write("Trip/notes/readme.txt", "notes travel along\n");

  loginAlice();
  newFolder("Round trip");
  select("Round trip");

  // Dropped from the desktop onto the list.
  auto* drop = dynamic_cast<wxFileDropTarget*>(frame->fileList()->GetDropTarget());
  ASSERT_NE(drop, nullptr);
  wxArrayString dropped;
  dropped.Add(wxString::FromUTF8((local / "Trip").string()));
  prompts.answerNext(ANSWER_YES);
  ASSERT_TRUE(drop->OnDropFiles(20, 20, dropped));
  ASSERT_TRUE(pumpUntil([&] { return !frame->isWorkerBusy() && frame->getState() == KestroMainFrame::STATE_NONE; },
                        std::chrono::minutes(3)));
  ASSERT_EQ(lastLogText(), "Upload file(s) completely.");

  // Downloaded elsewhere, byte for byte.
  select("Trip");
  ASSERT_THAT(listNames(), ElementsAre("big.bin"));
  const auto elsewhere = local / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  selectRows({"big.bin"});
  prompts.chooseNext(std::vector<std::string>{elsewhere.string()});
  frame->ProcessCommand(ID_MENU_DOWNLOADFILE);
  ASSERT_TRUE(pumpUntil([&] { return !frame->isWorkerBusy() && frame->getState() == KestroMainFrame::STATE_NONE; },
                        std::chrono::minutes(3)));
  ASSERT_EQ(lastLogText(), "Downloaded file(s) completely.");
  EXPECT_TRUE(contentOf(elsewhere / "big.bin") == big) << "the download differs from the file dropped in";

  // Renamed by editing its row.
  selectRows({"big.bin"});
  wxListCtrl* list = frame->fileList();
  wxTextCtrl* editor = list->EditLabel(list->FindItem(-1, "big.bin"));
  ASSERT_NE(editor, nullptr);
  editor->SetValue("big renamed.bin");
  prompts.answerNext(ANSWER_YES);
  list->EndEditLabel(/*cancel=*/false);
  ASSERT_TRUE(waitIdle());
  ASSERT_THAT(listNames(), ElementsAre("big renamed.bin"));

  // Dragged onto "Round trip".
  selectRows({"big renamed.bin"});
  NodeIndexesDataObject dragged(std::vector<long>{0});
  const wxDataFormat format = NodeIndexesDataObject::format();
  std::vector<char> bytes(dragged.GetDataSize(format));
  ASSERT_TRUE(dragged.GetDataHere(format, bytes.data()));
  auto* target = dynamic_cast<MoveNodeFolderTreeDropTarget*>(frame->dirTree()->GetDropTarget());
  ASSERT_NE(target, nullptr);
  frame->_startDraggingMode();
  ASSERT_TRUE(target->GetDataObject()->SetData(format, bytes.size(), bytes.data()));
  wxRect rect;
  ASSERT_TRUE(frame->dirTree()->GetBoundingRect(item("Round trip"), rect, /*textOnly=*/true));
  const wxPoint at = rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2);
  ASSERT_EQ(target->OnDragOver(at.x, at.y, wxDragMove), wxDragMove);
  prompts.answerNext(ANSWER_YES);
  ASSERT_EQ(target->dropReceived(at.x, at.y, wxDragMove), wxDragMove);
  frame->_endRowsDrag();
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(selectedLabel(), "Round trip");
  ASSERT_THAT(listNames(), ElementsAre("big renamed.bin"));

  // Deleted.
  selectRows({"big renamed.bin"});
  prompts.answerNext(ANSWER_YES);
  frame->ProcessCommand(ID_MENU_DELETEFILE);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(lastLogText(), "Deleted file(s) completely.");
  EXPECT_TRUE(listNames().empty());

  EXPECT_THAT(cliList("Round trip"), ElementsAre("Trip/"));
  EXPECT_THAT(cliList("Round trip/Trip"), ElementsAre("notes/"));
  EXPECT_THAT(cliList("Round trip/Trip/notes"), ElementsAre("readme.txt"));
}

}  // namespace
}  // namespace kestro::testing
