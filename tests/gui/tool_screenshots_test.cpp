// Renders the pictures of the tools and small dialogs into docs/screenshots: the doctor
// after an analysis with lines in both lists, the recover tool with parts listed, the
// setup dialog's two pages, the about box, and the main window in Chinese. Run by
// scripts/screenshots.sh, which asks for these disabled tests.

#include <wx/notebook.h>

#include "app/program_data.h"
#include "foundation/language_startup.h"
#include "tests/gui/screenshot_capture.h"
#include "tests/gui/tool_window_fixture.h"
#include "tools/gui/fs_doctor_dialog.h"

namespace kestro::testing {
namespace {

void useLanguage(const std::string& name) {
  LanguageChoiceInputs inputs;
  inputs.autoDetect = false;
  inputs.selectedLanguage = name;
  inputs.languageListFile = programDataDir() / "lang_res" / "languages.ini";
  chooseStartupLanguage(inputs);
}

class ToolScreenshots : public ToolWindowTest {
 protected:
  void TearDown() override {
    ToolWindowTest::TearDown();
    useLanguage("English");
  }
};

TEST_F(ToolScreenshots, DISABLED_Render) {
  useLanguage("English");
  frame->Move(0, 0);
  config->setValue("doctor", "settleminutes", "0");
  const PlantedStore planted = plantDamage(*service, scratch);

  // 1. The doctor after an analysis.
  prompts.onNextDialog([&](wxDialog& shown) {
    auto& doctor = dynamic_cast<FSDoctorDlg&>(shown);
    doctor.Move(30, 30);
    prompts.onNextDialog([](wxDialog& login) {
      typeInto(login, ID_TEXTCTRL_USER, ALICE);
      typeInto(login, ID_TEXTCTRL_PASSWORD, ALICE_PASSWORD);
      pressButton(login, wxID_OK);
    });
    pressButton(doctor, ID_BUTTON_LOGIN);
    ASSERT_TRUE(pumpUntil([&] { return !doctor.working(); }));
    pressButton(doctor, ID_BUTTON_STARTANALYZE);
    ASSERT_TRUE(pumpUntil([&] { return !doctor.working(); }));
    settleForPicture(doctor);
    capturePicture(doctor, "doctor.png");
    doctor.Close();
  });
  frame->ProcessCommand(ID_MENU_DOCTOR);

  // 2. The recover tool with the parts of a file listed in order.
  prompts.onNextDialog([&](wxDialog& recover) {
    recover.Move(30, 30);
    prompts.chooseNext(std::vector<std::string>{"/home/ana/Downloads/part1_1718000000.ks",
                                                "/home/ana/Downloads/part2_1718000000.ks",
                                                "/home/ana/Downloads/part3_1718000000.ks"});
    pressButton(recover, ID_BTN_ADD);
    settleForPicture(recover);
    capturePicture(recover, "recover_tool.png");
    pressButton(recover, wxID_CANCEL);
  });
  frame->ProcessCommand(ID_MENU_RECOVERFILE);

  // 3. The setup dialog's two pages.
  prompts.onNextDialog([&](wxDialog& setup) {
    setup.Move(30, 30);
    settleForPicture(setup);
    capturePicture(setup, "setup_language.png");
    static_cast<wxNotebook*>(setup.FindWindow(ID_NOTEBOOK))->SetSelection(1);
    settleForPicture(setup);
    capturePicture(setup, "setup_advance.png");
    pressButton(setup, wxID_CANCEL);
  });
  frame->ProcessCommand(ID_MENU_SETUP);

  // 4. The about box.
  prompts.onNextDialog([&](wxDialog& about) {
    about.Move(30, 30);
    settleForPicture(about);
    capturePicture(about, "about_box.png");
    about.EndModal(wxID_OK);
  });
  frame->ProcessCommand(ID_MENU_ABOUT);
  closeFrame();

  // 5. The main window in Chinese, logged in.
  useLanguage("简体中文");
  openToolFrame();
  frame->Move(0, 0);
  loginThroughDialog(ALICE, ALICE_PASSWORD);
  ASSERT_TRUE(waitIdle());
  settleForPicture(*frame);
  capturePicture(*frame, "main_window_zh_cn.png");
}

}  // namespace
}  // namespace kestro::testing
