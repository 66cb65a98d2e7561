// The language file grammar and the language list.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ostrel/language_tools.h"
#include "tests/support/scratch_folder.h"

namespace kestro {
namespace {

using testing::ScratchFolder;

struct GrammarCase {
  const char* title;
  std::string fileText;
  std::optional<TranslationDict> expected;  // nothing: the file does not parse
};

// Each case writes its own text into case.lang and loads it. The cases show that commas at line
// ends are optional, that a '#' anywhere drops its whole line even inside quotes, and that a
// doubled comma inside a text collapses to one, so ",,," gives ",,". The later of two equal keys
// wins, and an entry may not span two lines.
TEST(LanguageFile, FollowsTheGrammar) {
  const TranslationDict ab{{"A", "a"}, {"B", "b"}};
  const std::vector<GrammarCase> cases = {
      {"only comment lines", "# Kestro language file\n   # 'A': 'a'\n\n", TranslationDict{}},
      {"empty file", "", TranslationDict{}},
      {"first line with comma, second without", "'A': 'a',\n'B': 'b'\n", ab},
      {"both lines with comma", "'A': 'a',\n'B': 'b',\n", ab},
      {"no commas at line ends", "'A': 'a'\n'B': 'b'", ab},
      {"several entries on a line", "'A': 'a', 'B': 'b'", ab},
      {"blanks around colons and commas, indented lines", "  'A'  :\t'a'  ,  \n\t'B':'b'  ", ab},
      {"carriage returns and a byte order mark", "\xEF\xBB\xBF'A': 'a',\r\n'B': 'b'\r\n", ab},
      {"hash inside a translation drops the whole line", "'A': 'a#1',\n'B': 'b'", TranslationDict{{"B", "b"}}},
      {"two commas inside a text become one", "'A': 'x,,y'", TranslationDict{{"A", "x,y"}}},
      {"three commas inside a text become two", "'A': 'x,,,y'", TranslationDict{{"A", "x,,y"}}},
      {"empty translation", "'A': ''", TranslationDict{{"A", ""}}},
      {"later entry wins", "'A': 'first'\n'A': 'second'", TranslationDict{{"A", "second"}}},
      {"prefixes and both quote kinds", "u\"Username: \": U'Nom : ', \"it's\": 'c\\'est'",
       TranslationDict{{"Username: ", "Nom : "}, {"it's", "c'est"}}},
      {"escapes", R"('Sorry!\nTry again.': '\t\\\"\x41\u00e9\r')",
       TranslationDict{{"Sorry!\nTry again.", "\t\\\"A\xC3\xA9\r"}}},
      {"surrogate pair escape", R"('smile': '\ud83d\ude00')", TranslationDict{{"smile", "\xF0\x9F\x98\x80"}}},
      {"UTF-8 text as it stands", "'Login': '\xE7\x99\xBB\xE5\xBD\x95'",
       TranslationDict{{"Login", "\xE7\x99\xBB\xE5\xBD\x95"}}},
      {"entry split over two lines", "'A':\n'a'", std::nullopt},
      {"unquoted word", "A: 'a'", std::nullopt},
      {"braces", "{'A': 'a'}", std::nullopt},
      {"missing colon", "'A' 'a'", std::nullopt},
      {"unknown escape", R"('A': '\q')", std::nullopt},
      {"short hexadecimal escape", R"('A': '\x4')", std::nullopt},
      {"lone surrogate", R"('A': '\ud83d')", std::nullopt},
      {"unterminated text", "'A': 'a", std::nullopt},
      {"quotes that do not match", "'A\": 'a'", std::nullopt},
      {"more than one trailing comma", "'A': 'a',,,", std::nullopt},
      {"a key without translation", "'A': 'a', 'B'", std::nullopt},
      {"not UTF-8", "'A': '\xE9t\xE9'", std::nullopt},
  };
  // One scratch folder serves every case; case.lang is written again on each round, so a load sees
  // only that case's text.
  ScratchFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const auto file = folder.write("case.lang", c.fileText);
    ::testing::internal::CaptureStderr();
    const auto dict = LanguageTools::LoadLanguageFile(file);
    const std::string console = ::testing::internal::GetCapturedStderr();
    // Comparing optionals keeps a failed parse apart from an empty dictionary. The "empty file"
    // and "only comment lines" cases expect an empty dictionary, not nothing.
    EXPECT_EQ(dict, c.expected);
    if (!c.expected) {
      // rfind with position 0 succeeds only at the start, so a file that does not parse must print
      // a console text that begins with "SyntaxError ".
      EXPECT_EQ(console.rfind("SyntaxError ", 0), 0u) << console;
    }
  }
}

// The lines are trimmed, and the blank line, the comment line and "'C': '#'" are dropped, the last
// one for holding a '#'. The trailing comma of A's line still leaves only one comma before B. A
// list of only comments and blanks gives an empty string.
TEST(LanguageFile, NormalizeScriptDropsCommentsAndCollapsesCommaPairs) {
  EXPECT_EQ(LanguageTools::NormalizeScript({"  'A': 'a',  ", "", "  # note", "'B': 'b'", "'C': '#'"}),
            "'A': 'a','B': 'b'");
  EXPECT_EQ(LanguageTools::NormalizeScript({"# only", "   "}), "");
}

// A path that does not exist gives nullopt, the same result as a file that does not parse.
TEST(LanguageFile, UnreadableFileGivesNothing) {
  ScratchFolder folder;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(LanguageTools::LoadLanguageFile(folder.path() / "missing.lang"), std::nullopt);
  ::testing::internal::GetCapturedStderr();
}

// ---- the language list ---------------------------------------------------------

class LanguageList : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.write("lang/languages.ini",
                 "[LANGUAGE]\n"
                 "Zulu = Zulu\n"
                 "english = English\n"
                 "Chinese = \xE7\xAE\x80\xE4\xBD\x93\xE4\xB8\xAD\xE6\x96\x87\n"
                 "broken = Broken\n"
                 "nosection = No Section\n"
                 "nofile = No File\n"
                 "\n"
                 "[lang_zulu]\nfile = zulu.lang\n\n"
                 "[lang_english]\nfile = english.lang\n\n"
                 "[lang_chinese]\nfile = zh_cn.lang\n\n"
                 "[lang_broken]\nfile = broken.lang\n\n"
                 "[lang_nofile]\nfile = missing.lang\n");
    // Without res_dir, the .lang files are looked up beside languages.ini, so they go into the
    // same lang folder.
    writeLanguageFiles(folder.path() / "lang");
  }

  // Takes any folder under the scratch folder and turns it into a path relative to the scratch
  // root for folder.write. broken.lang uses '=' where the grammar needs ':'.
  void writeLanguageFiles(const std::filesystem::path& where) {
    const auto relative = std::filesystem::relative(where, folder.path()).string();
    folder.write(relative + "/zulu.lang", "'Login': 'Ngena'\n");
    folder.write(relative + "/english.lang", "# English is built in\n");
    folder.write(relative + "/zh_cn.lang", "'Login': '\xE7\x99\xBB\xE5\xBD\x95'\n");
    folder.write(relative + "/broken.lang", "'Login' = 'x'\n");
  }

  ScratchFolder folder;
};

TEST_F(LanguageList, EntersLanguagesWhoseSectionAndFileExist) {
  LanguageTools tools;
  ::testing::internal::CaptureStderr();
  tools.LoadLanguages(folder.path() / "lang" / "languages.ini");
  const std::string console = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(tools.GetLanguages(), (std::vector<std::string>{"broken", "chinese", "english", "zulu"}));
  EXPECT_EQ(tools.GetLanguageNames(),
            (std::vector<std::string>{"Broken", "English", "Zulu", "\xE7\xAE\x80\xE4\xBD\x93\xE4\xB8\xAD\xE6\x96\x87"}));
  // Without a second argument, the resource folder is the folder that holds the list.
  EXPECT_EQ(tools.resourceFolder(), folder.path() / "lang");

  ASSERT_NE(tools.GetLanguageDict("zulu"), nullptr);
  EXPECT_EQ(tools.GetLanguageDict("zulu")->at("Login"), "Ngena");
  ASSERT_NE(tools.GetLanguageDictByName("English"), nullptr);
  // english.lang holds only a comment, so English has a dictionary that is empty rather than a
  // null one.
  EXPECT_TRUE(tools.GetLanguageDictByName("English")->empty());
  ASSERT_NE(tools.GetLanguageDictByName("\xE7\xAE\x80\xE4\xBD\x93\xE4\xB8\xAD\xE6\x96\x87"), nullptr);

  // Listed, but without a dictionary.
  EXPECT_EQ(tools.GetLanguageDict("broken"), nullptr);
  // The parse failure of broken.lang is only printed; loading the rest of the list goes on.
  EXPECT_NE(console.find("SyntaxError "), std::string::npos);
  // Unknown keys and names.
  EXPECT_EQ(tools.GetLanguageDict("nofile"), nullptr);
  EXPECT_EQ(tools.GetLanguageDictByName("No Section"), nullptr);
  EXPECT_EQ(tools.GetLanguageDictByName("english"), nullptr);  // display names match exactly
}

// res_dir in [LANGUAGE] comes before the second argument of LoadLanguages, which in turn comes
// before the list's own folder.
TEST_F(LanguageList, ResourceFolderComesFromResDirThenBaseFolder) {
  writeLanguageFiles(folder.path() / "elsewhere");
  folder.write("withresdir.ini", "[LANGUAGE]\nres_dir = " + (folder.path() / "elsewhere").string() +
                                     "\nzulu = Zulu\n\n[lang_zulu]\nfile = zulu.lang\n");
  folder.write("plain.ini", "[LANGUAGE]\nzulu = Zulu\n\n[lang_zulu]\nfile = zulu.lang\n");

  LanguageTools tools;
  // The second argument points at lang, but res_dir in the list wins over it.
  tools.LoadLanguages(folder.path() / "withresdir.ini", folder.path() / "lang");
  EXPECT_EQ(tools.resourceFolder(), folder.path() / "elsewhere");
  EXPECT_EQ(tools.GetLanguages(), std::vector<std::string>{"zulu"});  // res_dir is no language

  // Each LoadLanguages call replaces what the previous one entered, including the resource folder.
  tools.LoadLanguages(folder.path() / "plain.ini", folder.path() / "lang");
  EXPECT_EQ(tools.resourceFolder(), folder.path() / "lang");
  EXPECT_EQ(tools.GetLanguageNames(), std::vector<std::string>{"Zulu"});

  // plain.ini sits in the scratch root, where no zulu.lang exists, so zulu is dropped: a language
  // is entered only when its file is found.
  tools.LoadLanguages(folder.path() / "plain.ini");  // no zulu.lang beside the list
  EXPECT_TRUE(tools.GetLanguages().empty());
}

// A list that cannot be read empties the table instead of keeping the languages of an earlier
// load.
TEST_F(LanguageList, MissingListLeavesTheTableEmpty) {
  LanguageTools tools;
  tools.LoadLanguages(folder.path() / "lang" / "languages.ini");
  ASSERT_FALSE(tools.GetLanguages().empty());
  tools.LoadLanguages(folder.path() / "nowhere.ini");
  EXPECT_TRUE(tools.GetLanguages().empty());
  EXPECT_TRUE(tools.GetLanguageNames().empty());
  EXPECT_EQ(tools.GetLanguageDict("zulu"), nullptr);
}

}  // namespace
}  // namespace kestro
