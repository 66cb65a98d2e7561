// The setup dialog: what it shows on a first start, the language choice following
// "Auto Detect", what OK and Cancel leave in kestro.ini, the restart notice of the
// Tools menu, and that a changed language and part size act after a restart.

#include <gmock/gmock.h>
#include <wx/choice.h>
#include <wx/spinctrl.h>

#include "app/kestro_app.h"
#include "app/program_data.h"
#include "dialogs/setup_dialog.h"
#include "foundation/language_startup.h"
#include "foundation/translation.h"
#include "tests/gui/tool_window_fixture.h"

namespace kestro::testing {
namespace {

using ::testing::ElementsAre;

// Each helper finds its control by ID on whichever dialog it is given, so the same helpers serve
// both the tested dialog and the one a handler receives.
wxChoice& languages(wxWindow& dialog) { return *static_cast<wxChoice*>(dialog.FindWindow(ID_CHOICE_LANGUAGES)); }
std::string selectedLanguage(wxWindow& dialog) {
  // Converted through UTF-8 so that names such as "简体中文" compare equal to the source literals.
  return std::string(languages(dialog).GetStringSelection().utf8_str());
}
int splitSize(wxWindow& dialog) { return static_cast<wxSpinCtrl*>(dialog.FindWindow(ID_SPINCTRL_SPLITSIZE))->GetValue(); }
void selectLanguage(wxWindow& dialog, const std::string& name) {
  // FindString is case-sensitive here; a name not in the list gives wxNOT_FOUND, and that clears
  // the selection.
  languages(dialog).SetSelection(languages(dialog).FindString(wxString::FromUTF8(name), true));
}
void tickAutoDetect(wxWindow& dialog, bool ticked) {
  setChecked(dialog, ID_CHECKBOX_LAN_AUTODETECT, ticked);
  // Setting the box from code sends no event, so the change event is sent by hand; that event is
  // what makes the dialog enable or disable the language choice.
  wxCommandEvent changed(wxEVT_CHECKBOX, ID_CHECKBOX_LAN_AUTODETECT);
  changed.SetInt(ticked);
  dialog.FindWindow(ID_CHECKBOX_LAN_AUTODETECT)->GetEventHandler()->ProcessEvent(changed);
}

// The language list the program ships, with English active (as on a system whose
// locale has no translation).
class SetupDialog : public ::testing::Test {
 protected:
  // English, with auto-detect off, is made active so that the language list and selection do not
  // depend on the machine's locale.
  void SetUp() override {
    LanguageChoiceInputs english;
    english.autoDetect = false;
    english.languageListFile = programDataDir() / "lang_res" / "languages.ini";
    chooseStartupLanguage(english);
  }

  ScratchFolder scratch;
  ScriptedPrompts prompts;
  // Opening the config does not create the file; only a write does, which is what
  // FirstStartShowsTheDefaults relies on.
  Configger config = openProgramConfig(scratch / "kestro.ini");
};

TEST_F(SetupDialog, FirstStartShowsTheDefaults) {
  KestroSetupDlg dialog(nullptr, wxID_ANY, "Setup", config);
  EXPECT_TRUE(isChecked(dialog, ID_CHECKBOX_LAN_AUTODETECT));
  EXPECT_FALSE(languages(dialog).IsEnabled());
  EXPECT_EQ(selectedLanguage(dialog), "English");
  EXPECT_EQ(splitSize(dialog), 5);
  // The choice lists every loaded language name, none left out and none added.
  EXPECT_EQ(languages(dialog).GetCount(), get_langnames().size());
  EXPECT_FALSE(std::filesystem::exists(scratch / "kestro.ini")) << "opening writes nothing";
}

TEST_F(SetupDialog, AutoDetectSwitchesTheLanguageChoice) {
  KestroSetupDlg dialog(nullptr, wxID_ANY, "Setup", config);
  tickAutoDetect(dialog, false);
  EXPECT_TRUE(languages(dialog).IsEnabled());
  tickAutoDetect(dialog, true);
  EXPECT_FALSE(languages(dialog).IsEnabled());
}

// `storedLanguage` is both what kestro.ini should hold and what a reopened dialog should select.
struct SavedCase {
  const char* name;
  bool autoDetect;
  const char* language;  // "" selects nothing
  int splitSize;
  const char* storedLanguage;
};

class SetupDialogSaves : public SetupDialog, public ::testing::WithParamInterface<SavedCase> {};

TEST_P(SetupDialogSaves, OkWritesWhatTheControlsShow) {
  const SavedCase& saved = GetParam();
  KestroSetupDlg dialog(nullptr, wxID_ANY, "Setup", config);
  prompts.onNextDialog([&](wxDialog& shown) {
    tickAutoDetect(shown, saved.autoDetect);
    // An empty `language` clears the selection instead of choosing a name.
    if (*saved.language) {
      selectLanguage(shown, saved.language);
    } else {
      languages(shown).SetSelection(wxNOT_FOUND);
    }
    setSpin(shown, ID_SPINCTRL_SPLITSIZE, saved.splitSize);
    pressButton(shown, wxID_OK);
  });
  EXPECT_EQ(prompts.showModal(dialog), wxID_OK);
  // Read back from disk rather than from `config`, so only what OK actually wrote counts.
  const Configger stored = openProgramConfig(scratch / "kestro.ini");
  // The flag is stored as the words "True" or "False".
  EXPECT_EQ(stored.getValue("language", "autodetect"), saved.autoDetect ? "True" : "False");
  EXPECT_EQ(stored.getValue("language", "language"), saved.storedLanguage);
  EXPECT_EQ(stored.getValue("advance", "splitsize"), std::to_string(saved.splitSize));
  // The next opening shows what was stored.
  KestroSetupDlg again(nullptr, wxID_ANY, "Setup", config);
  EXPECT_EQ(isChecked(again, ID_CHECKBOX_LAN_AUTODETECT), saved.autoDetect);
  EXPECT_EQ(selectedLanguage(again), saved.storedLanguage);
  EXPECT_EQ(splitSize(again), saved.splitSize);
}

// Each case's `name` becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupDialogSaves,
    ::testing::Values(SavedCase{"ChineseWithLargestParts", false, "简体中文", 7, "简体中文"},
                      SavedCase{"NoLanguageSelectedStoresAnEmptyName", false, "", 1, ""},
                      SavedCase{"AutoDetectKeepsTheChosenName", true, "English", 3, "English"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupDialog, CancelLeavesKestroIniAsItWas) {
  // This write creates kestro.ini, so there are bytes to compare after Cancel.
  config.setValue("advance", "splitsize", "2");
  const std::string before = readBytes(scratch / "kestro.ini");
  KestroSetupDlg dialog(nullptr, wxID_ANY, "Setup", config);
  prompts.onNextDialog([](wxDialog& shown) {
    tickAutoDetect(shown, false);
    selectLanguage(shown, "简体中文");
    setSpin(shown, ID_SPINCTRL_SPLITSIZE, 6);
    pressButton(shown, wxID_CANCEL);
  });
  EXPECT_EQ(prompts.showModal(dialog), wxID_CANCEL);
  // Byte for byte the same: Cancel writes nothing, not even unchanged values.
  EXPECT_EQ(readBytes(scratch / "kestro.ini"), before);
}

// Through the Tools menu: OK brings the restart notice, Cancel nothing; the stored
// language and part size are what the next start uses.
class SetupFromTheWindow : public ToolWindowTest {
 protected:
  // The language list as a start of the program loads it, whatever ran before in this
  // process.
  void SetUp() override {
    // English is made active before the base SetUp, so the frame is built under the shipped
    // language list.
    LanguageChoiceInputs english;
    english.autoDetect = false;
    english.languageListFile = programDataDir() / "lang_res" / "languages.ini";
    chooseStartupLanguage(english);
    ToolWindowTest::SetUp();
  }
  // Runs after the frame closes and undoes the Chinese that ChangesActAfterARestart makes active
  // when it simulates the restart.
  void TearDown() override {
    ToolWindowTest::TearDown();
    LanguageChoiceInputs english;
    english.autoDetect = false;
    english.languageListFile = programDataDir() / "lang_res" / "languages.ini";
    chooseStartupLanguage(english);
  }
};

TEST_F(SetupFromTheWindow, ChangesActAfterARestart) {
  prompts.onNextDialog([](wxDialog& shown) { pressButton(shown, wxID_CANCEL); });
  frame->ProcessCommand(ID_MENU_SETUP);
  EXPECT_TRUE(prompts.shown().empty()) << "Cancel shows no restart notice";

  prompts.onNextDialog([](wxDialog& shown) {
    EXPECT_EQ(shown.GetTitle(), "Setup");
    tickAutoDetect(shown, false);
    selectLanguage(shown, "简体中文");
    setSpin(shown, ID_SPINCTRL_SPLITSIZE, 2);
    pressButton(shown, wxID_OK);
  });
  frame->ProcessCommand(ID_MENU_SETUP);
  // OK shows exactly one box, the restart notice.
  ASSERT_EQ(prompts.shown().size(), 1u);
  EXPECT_EQ(prompts.shown()[0].message, "Change will take effect after restart this program.");
  // The active translation is still English, so OK alone does not switch the language.
  EXPECT_EQ(get_translate_text("Login"), "Login") << "nothing changes before the restart";

  // The next start reads the new settings.
  chooseStartupLanguageFromSettings(scratch / "kestro.ini", programDataDir() / "lang_res");
  // "&Login..." now has a translation that differs from the English text.
  EXPECT_NE(get_translate_text("&Login..."), "&Login...");
  const auto settings = readFrameSettings(AppOptions{}, scratch / "kestro.ini");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->storage.splitSize, 2);
  // splitSize 2 gives parts of 2 × 1,048,576 = 2,097,152 bytes.
  EXPECT_EQ(settings->storage.maxAttachSize(), 2u * 1048576u);
}

}  // namespace
}  // namespace kestro::testing
