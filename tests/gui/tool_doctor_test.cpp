// The file system doctor's window against kestro-mailservice: a store with damage
// planted by sending raw messages is listed, repaired by Delete All and Restore All,
// and the restored file downloads through the main window as it was uploaded. The
// mailbox work runs off the GUI thread (held at a gate, the dialog still answers), and
// a failed search is told to the user.

#include <gmock/gmock.h>
#include <wx/button.h>

#include "tests/gui/tool_window_fixture.h"
#include "tests/support/byte_files.h"
#include "tools/gui/fs_doctor_dialog.h"

namespace kestro::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

std::vector<int> enabledButtons(wxWindow& dialog) {
  std::vector<int> enabled;
  for (int id : {ID_BUTTON_LOGIN, ID_BUTTON_LOGOUT, ID_BUTTON_STARTANALYZE, ID_BUTTON_DELETEALLFF,
                 ID_BUTTON_RESTOREDATA}) {
    if (dialog.FindWindow(id)->IsEnabled()) enabled.push_back(id);
  }
  return enabled;
}

class ToolDoctor : public ToolWindowTest {
 protected:
  void SetUp() override {
    ToolWindowTest::SetUp();
    // Restore at once: nothing else changes this store while the test runs.
    config->setValue("doctor", "settleminutes", "0");
    config->setValue("doctor", "confirmseconds", "0");
  }

  // Logs the doctor in through its own login dialog and waits for the session.
  void loginDoctor(FSDoctorDlg& doctor) {
    prompts.onNextDialog([](wxDialog& login) {
      EXPECT_EQ(login.GetTitle(), "Login");
      typeInto(login, ID_TEXTCTRL_USER, ALICE);
      typeInto(login, ID_TEXTCTRL_PASSWORD, ALICE_PASSWORD);
      pressButton(login, wxID_OK);
    });
    pressButton(doctor, ID_BUTTON_LOGIN);
    ASSERT_TRUE(pumpUntil([&] { return !doctor.working(); }));
    ASSERT_TRUE(doctor.isLogined());
  }

  void run(FSDoctorDlg& doctor, int button) {
    pressButton(doctor, button);
    ASSERT_TRUE(pumpUntil([&] { return !doctor.working(); }));
  }
};

TEST_F(ToolDoctor, ListsPlantedDamageRepairsItAndTheRestoredFileDownloadsAsUploaded) {
  const PlantedStore planted = plantDamage(*service, scratch);
  prompts.onNextDialog([&](wxDialog& shown) {
    auto& doctor = dynamic_cast<FSDoctorDlg&>(shown);
    EXPECT_EQ(doctor.GetTitle(), "KSDoctor");
    EXPECT_EQ(enabledButtons(doctor), std::vector<int>{ID_BUTTON_LOGIN});
    loginDoctor(doctor);
    EXPECT_EQ(enabledButtons(doctor), (std::vector<int>{ID_BUTTON_LOGOUT, ID_BUTTON_STARTANALYZE,
                                                        ID_BUTTON_DELETEALLFF, ID_BUTTON_RESTOREDATA}));

    // The analysis held at its search: the dialog still handles events, says what it
    // does, offers no button and refuses to close.
    gate.arm(Gate::Call::Search);
    pressButton(doctor, ID_BUTTON_STARTANALYZE);
    ASSERT_TRUE(pumpUntil([&] { return gate.reached(); }));
    EXPECT_TRUE(doctor.working());
    EXPECT_THAT(enabledButtons(doctor), IsEmpty());
    EXPECT_THAT(doctor.activityText(), HasSubstr("Analysing the stored file system"));
    EXPECT_FALSE(doctor.Close());
    EXPECT_TRUE(doctor.IsModal());
    gate.release();
    ASSERT_TRUE(pumpUntil([&] { return !doctor.working(); }));

    EXPECT_THAT(doctor.invalidLines(), UnorderedElementsAre("ROOT/Stray", "ROOT/nodata.txt"));
    EXPECT_THAT(doctor.restorableLines(),
                UnorderedElementsAre(planted.uploadedFrom.string(), "ROOT/Lost (lost folder)"));
    EXPECT_THAT(doctor.activityText(), HasSubstr("Analysis done: 2 invalid, 2 restoreable."));

    prompts.answerNext(ANSWER_YES);
    run(doctor, ID_BUTTON_DELETEALLFF);
    EXPECT_EQ(prompts.shown().back().message, "Are you sure to delete all invalid fils and folders?");
    EXPECT_THAT(doctor.invalidLines(), IsEmpty());
    prompts.answerNext(ANSWER_YES);
    run(doctor, ID_BUTTON_RESTOREDATA);
    EXPECT_EQ(prompts.shown().back().message, "Are you sure to restore all data?");
    EXPECT_THAT(doctor.restorableLines(), IsEmpty());

    // A fresh look finds a sound store, and with nothing listed the repairs ask nothing.
    run(doctor, ID_BUTTON_STARTANALYZE);
    EXPECT_THAT(doctor.invalidLines(), IsEmpty());
    EXPECT_THAT(doctor.restorableLines(), IsEmpty());
    prompts.clearShown();
    run(doctor, ID_BUTTON_DELETEALLFF);
    run(doctor, ID_BUTTON_RESTOREDATA);
    EXPECT_THAT(prompts.shown(), IsEmpty());

    pressButton(doctor, ID_BUTTON_LOGOUT);
    EXPECT_EQ(enabledButtons(doctor), std::vector<int>{ID_BUTTON_LOGIN});
    EXPECT_TRUE(doctor.Close());
  });
  frame->ProcessCommand(ID_MENU_DOCTOR);

  loginAlice();
  EXPECT_THAT(treeLabels(), ::testing::Contains("  Lost"));
  ASSERT_TRUE(selectFileRow("report.doc")) << ::testing::PrintToString(listNames());
  const std::filesystem::path downloads = scratch / "downloads";
  std::filesystem::create_directories(downloads);
  prompts.chooseNext(std::vector<std::string>{downloads.string()});
  frame->ProcessCommand(ID_MENU_DOWNLOADFILE);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(readBytes(downloads / "report.doc"), planted.content);
}

class ToolDoctorWithoutService : public ToolDoctor {};

TEST_F(ToolDoctorWithoutService, FailedSearchIsToldAndLeavesTheListsEmpty) {
  prompts.onNextDialog([&](wxDialog& shown) {
    auto& doctor = dynamic_cast<FSDoctorDlg&>(shown);
    loginDoctor(doctor);
    service->stop();
    run(doctor, ID_BUTTON_STARTANALYZE);
    ASSERT_FALSE(prompts.shown().empty());
    EXPECT_EQ(prompts.shown().back().kind, BoxKind::Error);
    EXPECT_THAT(prompts.shown().back().message, HasSubstr("Failed to read the stored messages: "));
    EXPECT_THAT(doctor.activityText(), HasSubstr("Failed: "));
    EXPECT_THAT(doctor.invalidLines(), IsEmpty());
    EXPECT_THAT(doctor.restorableLines(), IsEmpty());
    // Still logged in: the user may try again once the service is back.
    EXPECT_TRUE(doctor.FindWindow(ID_BUTTON_STARTANALYZE)->IsEnabled());
    EXPECT_TRUE(doctor.Close());
  });
  frame->ProcessCommand(ID_MENU_DOCTOR);
  service->start();
}

}  // namespace
}  // namespace kestro::testing
