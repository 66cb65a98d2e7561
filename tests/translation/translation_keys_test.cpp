// Every translation key the program uses, read from its sources, must have a
// translation in each shipped language file, with the same "%s" / "%d" places in the
// same order: a missing key shows English in the middle of a translated window, and a
// lost or extra place fills in the wrong value or none.
//
// The keys are the string literals handed to the translating calls: tr, get_translate_text,
// fillTemplate, fillCount, statusText, status (kestro-cli), and the toolbar's tool().

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "foundation/language_startup.h"
#include "foundation/translation.h"
#include "ostrel/language_tools.h"

namespace kestro {
namespace {

const std::filesystem::path SOURCE_DIR = KESTRO_SOURCE_DIR;

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The C++ escapes the sources use in these literals.
std::string unescape(const std::string& literal) {
  std::string out;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] != '\\' || i + 1 == literal.size()) {
      out += literal[i];
      continue;
    }
    const char next = literal[++i];
    out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
  }
  return out;
}

// Adjacent literals ("a " "b") joined, starting at `at` (just after the call's "(").
// Nothing when the argument is not a literal alone (a text built at run time, such as
// "... (%s@" + domain + ") ...", is no fixed key).
std::optional<std::string> literalAt(const std::string& text, std::size_t at) {
  static const std::regex piece(R"re(^\s*"((?:[^"\\]|\\.)*)")re");
  std::string joined;
  bool any = false;
  std::smatch match;
  while (std::regex_search(text.cbegin() + static_cast<long>(at), text.cend(), match, piece)) {
    joined += unescape(match[1].str());
    at += static_cast<std::size_t>(match.length(0));
    any = true;
  }
  if (!any) return std::nullopt;
  const std::size_t next = text.find_first_not_of(" \t\r\n", at);
  if (next == std::string::npos || (text[next] != ',' && text[next] != ')')) return std::nullopt;
  return joined;
}

struct Key {
  std::string text;
  std::string where;
};

std::vector<Key> keysInSources() {
  static const std::regex call(R"re(\b(?:tr|get_translate_text|fillTemplate|fillCount|statusText|status)\()re");
  static const std::regex toolbarTool(R"re(\btool\(ID_\w+,\s*\d+,)re");
  std::vector<Key> keys;
  for (const char* folder : {"app", "dialogs", "tools", "cli"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(SOURCE_DIR / folder)) {
      const auto extension = entry.path().extension();
      if (extension != ".cpp" && extension != ".h") continue;
      const std::string text = readText(entry.path());
      const std::string where = std::filesystem::relative(entry.path(), SOURCE_DIR).string();
      for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it) {
        if (auto key = literalAt(text, static_cast<std::size_t>(it->position(0) + it->length(0)))) {
          keys.push_back({*key, where});
        }
      }
      for (auto it = std::sregex_iterator(text.begin(), text.end(), toolbarTool); it != std::sregex_iterator();
           ++it) {
        std::size_t at = static_cast<std::size_t>(it->position(0) + it->length(0));
        // Short help, then long help.
        for (int argument = 0; argument < 2; ++argument) {
          auto key = literalAt(text, at);
          if (!key) break;
          keys.push_back({*key, where});
          at = text.find(',', text.find('"', text.find('"', at) + 1)) + 1;
        }
      }
    }
  }
  return keys;
}

std::vector<std::string> places(const std::string& text) {
  std::vector<std::string> found;
  static const std::regex place("%[sd]");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), place); it != std::sregex_iterator(); ++it) {
    found.push_back(it->str());
  }
  return found;
}

TEST(TranslationKeys, SourcesAreRead) {
  // A sanity check of the reader itself: keys of every kind of call are found.
  std::set<std::string> texts;
  for (const Key& key : keysInSources()) texts.insert(key.text);
  for (const char* expected : {"Invalid Files and Folders:", "Visit Kestro Group", "Are you sure to upload file(s): ?",
                               "Sorry! Failed to send this message.\nPlease try it again later.",
                               "Start to upload %d file(s) ..."}) {
    EXPECT_TRUE(texts.count(expected)) << expected;
  }
}

TEST(TranslationKeys, EveryShippedLanguageTranslatesEveryKeyWithTheSamePlaces) {
  LanguageTools languages;
  languages.LoadLanguages(SOURCE_DIR / "lang_res" / "languages.ini");
  const std::vector<Key> keys = keysInSources();
  for (const std::string& language : languages.GetLanguages()) {
    if (language == "english") continue;  // the language the program is written in
    const TranslationDict* dict = languages.GetLanguageDict(language);
    ASSERT_NE(dict, nullptr) << language << ": the file does not parse";
    std::set<std::string> reported;
    for (const Key& key : keys) {
      if (!reported.insert(key.text).second) continue;
      auto found = dict->find(key.text);
      if (found == dict->end()) {
        ADD_FAILURE() << language << " lacks \"" << key.text << "\" (" << key.where << ")";
        continue;
      }
      EXPECT_EQ(places(found->second), places(key.text))
          << language << ": \"" << key.text << "\" -> \"" << found->second << "\"";
    }
  }
}

}  // namespace
}  // namespace kestro

namespace kestro {
namespace {

// A system locale such as "zh_CN.UTF-8" names a language by its key, not by the display
// name the setup dialog shows ("简体中文"): auto-detect still finds it.
TEST(StartupLanguage, DetectedLocaleFindsTheLanguageByItsKey) {
  LanguageChoiceInputs inputs;
  inputs.userLocaleName = [] { return std::string("zh_CN.UTF-8"); };
  inputs.languageListFile = SOURCE_DIR / "lang_res" / "languages.ini";
  inputs.announce = false;
  EXPECT_EQ(chooseStartupLanguage(inputs), "zh_CN");
  EXPECT_EQ(get_translate_text("Login"), "登录");
  inputs.autoDetect = false;  // a chosen name must be a display name
  inputs.selectedLanguage = "zh_CN";
  chooseStartupLanguage(inputs);
  EXPECT_EQ(get_translate_text("Login"), "Login");
}

}  // namespace
}  // namespace kestro
