// The start-up language choice and the translation lookup.

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

#include "foundation/language_startup.h"
#include "foundation/translation.h"
#include "ostrel/configger.h"
#include "tests/support/scratch_folder.h"

namespace kestro {
namespace {

using testing::ScratchFolder;

class LanguageStartup : public ::testing::Test {
 protected:
  // Keys are listed in the order zz, de, en, bad, while their display names sort as Deutsch,
  // English, Kaputt, Zz_Zone. de.lang maps Hidden to an empty text, and bad.lang has no quotes, so
  // it does not parse.
  void SetUp() override {
    // Listed out of display-name order on purpose.
    listFile = folder.write("lang_res/languages.ini",
                            "[LANGUAGE]\n"
                            "zz = Zz_Zone\n"
                            "de = Deutsch\n"
                            "en = English\n"
                            "bad = Kaputt\n\n"
                            "[lang_zz]\nfile = zz.lang\n\n"
                            "[lang_de]\nfile = de.lang\n\n"
                            "[lang_en]\nfile = en.lang\n\n"
                            "[lang_bad]\nfile = bad.lang\n");
    folder.write("lang_res/de.lang",
                 "'Login': 'Anmelden',\n"
                 "'Username: ': 'Benutzername: '\n"
                 "'Hidden': ''\n");
    folder.write("lang_res/zz.lang", "'Login': 'Zz login'\n");
    folder.write("lang_res/en.lang", "# built in\n");
    folder.write("lang_res/bad.lang", "Login: Kaputt\n");
  }
  // get_translate_text and get_langnames read process-wide state, so each test is reset to no
  // language to keep later tests from seeing its choice.
  void TearDown() override { installLanguage(nullptr, nullptr); }

  // Runs the choice, keeping the console quiet; gives (language name, console text).
  std::pair<std::string, std::string> choose(LanguageChoiceInputs inputs) {
    ::testing::internal::CaptureStderr();
    std::string name = chooseStartupLanguage(inputs);
    return {name, ::testing::internal::GetCapturedStderr()};
  }

  ScratchFolder folder;
  std::filesystem::path listFile;
};

TEST_F(LanguageStartup, ConfiguredLanguageWhenAutoDetectIsOff) {
  // The inputs are the auto-detect flag, the configured display name, the list path and a locale
  // callback. With auto-detect off, the callback must never run.
  const auto [name, console] = choose({false, "Deutsch", listFile, [] {
                                         ADD_FAILURE() << "the locale must not be asked";
                                         return std::string("zz_ZONE.UTF-8");
                                       }});
  EXPECT_EQ(name, "Deutsch");
  EXPECT_NE(console.find("using language Deutsch\n"), std::string::npos) << console;
  EXPECT_EQ(get_translate_text("Login"), "Anmelden");
  EXPECT_EQ(get_translate_text("Username: "), "Benutzername: ");
  // The key "Username: " with its trailing blank translates, but "Username:" does not.
  EXPECT_EQ(get_translate_text("Username:"), "Username:");  // keys match exactly
  EXPECT_EQ(get_translate_text("Not translated"), "Not translated");
  // An empty translation is returned as it is instead of falling back to the key.
  EXPECT_EQ(get_translate_text("Hidden"), "");
  EXPECT_EQ(get_langnames(), (std::vector<std::string>{"Deutsch", "English", "Kaputt", "Zz_Zone"}));
}

// With auto-detect on, the locale name up to its first dot becomes the language name, and the
// configured "Deutsch" is ignored. "Deutsch_Deutschland.1252" gives "Deutsch_Deutschland", which
// is returned although no display name matches, so texts stay untranslated. An empty locale name
// gives an empty name.
TEST_F(LanguageStartup, LocaleNameUpToTheFirstDotWhenAutoDetectIsOn) {
  struct Case {
    const char* localeName;
    const char* expectedLanguage;
    const char* expectedLogin;
  };
  const Case cases[] = {
      {"Zz_Zone.1252", "Zz_Zone", "Zz login"},
      {"Zz_Zone", "Zz_Zone", "Zz login"},
      {"Zz_Zone.UTF-8.extra", "Zz_Zone", "Zz login"},
      {"Deutsch_Deutschland.1252", "Deutsch_Deutschland", "Login"},  // no such display name
      {"", "", "Login"},  // the system refused to set the locale
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.localeName);
    const std::string localeName = c.localeName;
    const auto [name, console] = choose({true, "Deutsch", listFile, [&] { return localeName; }});
    EXPECT_EQ(name, c.expectedLanguage);
    EXPECT_EQ(get_translate_text("Login"), c.expectedLogin);
  }
}

// With no callback, the process locale is set from the environment: LC_ALL=C.UTF-8 leaves
// setlocale reporting "C.UTF-8" and gives the name "C". The locale and the variable are restored
// afterwards.
TEST_F(LanguageStartup, AutoDetectSetsTheProcessLocaleToTheUsersDefault) {
  ASSERT_EQ(setenv("LC_ALL", "C.UTF-8", 1), 0);
  const auto [name, console] = choose({true, "Deutsch", listFile, {}});
  EXPECT_EQ(name, "C");
  EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), "C.UTF-8");
  std::setlocale(LC_ALL, "C");
  unsetenv("LC_ALL");
}

// Deutsch is made active first in each case, so the check proves the earlier translation is
// dropped. The list still shows every name whenever it can be read, and no names when it is
// missing.
TEST_F(LanguageStartup, EnglishWheneverTheChoiceCannotBeHonoured) {
  struct Case {
    const char* title;
    std::string language;
    std::filesystem::path list;
    std::vector<std::string> expectedNames;
  };
  const std::vector<Case> cases = {
      {"broken language file", "Kaputt", listFile, {"Deutsch", "English", "Kaputt", "Zz_Zone"}},
      {"unknown language", "Klingon", listFile, {"Deutsch", "English", "Kaputt", "Zz_Zone"}},
      {"no language list", "Deutsch", folder.path() / "nowhere" / "languages.ini", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    choose({false, "Deutsch", listFile, {}});  // something else active before
    ASSERT_EQ(get_translate_text("Login"), "Anmelden");
    choose({false, c.language, c.list, {}});
    EXPECT_EQ(get_translate_text("Login"), "Login");
    EXPECT_EQ(get_langnames(), c.expectedNames);
  }
}

// In the ini file, a missing autodetect counts as on, so the locale gives "C". Auto-detect off
// with no language set gives English.
TEST_F(LanguageStartup, ReadsTheChoiceFromKestroIni) {
  struct Case {
    const char* title;
    std::optional<std::string> autodetect;  // nothing: not in the file
    std::optional<std::string> language;
    std::string expectedName;
  };
  const std::vector<Case> cases = {
      {"auto-detect off, language set", "False", "Deutsch", "Deutsch"},
      {"auto-detect off, language missing", "False", std::nullopt, "English"},
      {"auto-detect missing means on", std::nullopt, "Deutsch", "C"},
      {"auto-detect on", "True", "Deutsch", "C"},
  };
  ASSERT_EQ(setenv("LC_ALL", "C.UTF-8", 1), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const auto configPath = folder.path() / (std::string(c.title) + ".ini");
    Configger store(true, true, configPath);
    store.setValue("advance", "splitsize", "5");
    if (c.autodetect) store.setValue("language", "autodetect", *c.autodetect);
    if (c.language) store.setValue("language", "language", *c.language);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(chooseStartupLanguageFromSettings(configPath, folder.path() / "lang_res"), c.expectedName);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(get_translate_text("Login"), c.expectedName == "Deutsch" ? "Anmelden" : "Login");
    // All four languages are listed whichever language is chosen.
    EXPECT_EQ(get_langnames().size(), 4u);
  }
  std::setlocale(LC_ALL, "C");
  unsetenv("LC_ALL");
}

// Loads the languages.ini shipped in the source tree's lang_res folder: no file may print a syntax
// error, English must be offered, and every listed key must have a dictionary.
TEST(ShippedLanguageList, OffersEnglishAndParsesEveryLanguageFile) {
  LanguageTools tools;
  ::testing::internal::CaptureStderr();
  tools.LoadLanguages(std::filesystem::path(KESTRO_SOURCE_DIR) / "lang_res" / "languages.ini");
  const std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(console.find("SyntaxError"), std::string::npos) << console;
  const auto names = tools.GetLanguageNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "English"), names.end());
  for (const auto& key : tools.GetLanguages()) {
    EXPECT_NE(tools.GetLanguageDict(key), nullptr) << key;
  }
}

// With no language installed, every key comes back unchanged and no display names are listed.
TEST(TranslationLookup, WithoutAnyStartupEverythingIsEnglish) {
  installLanguage(nullptr, nullptr);
  EXPECT_EQ(get_translate_text("Sorry! Failed to send this message.\nPlease try it again later."),
            "Sorry! Failed to send this message.\nPlease try it again later.");
  EXPECT_TRUE(get_langnames().empty());
}

}  // namespace
}  // namespace kestro
