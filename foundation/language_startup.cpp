/*
 * Picks the interface language at start-up and installs it. chooseStartupLanguageFromSettings
 * reads the two [language] settings and builds the language list path into LanguageChoiceInputs.
 * chooseStartupLanguage turns these inputs into a language name, loads the list, and passes the
 * list with the matching dictionary to installLanguage. With auto-detection, the name comes from
 * the process locale, which setUserDefaultLocale changes for the rest of the run.
 */
#include "foundation/language_startup.h"

#include <cctype>
#include <clocale>
#include <cstdio>
#include <memory>

#include <fmt/core.h>

#include "foundation/app_folders.h"
#include "foundation/startup_settings.h"
#include "foundation/translation.h"
#include "ostrel/language_tools.h"

namespace kestro {

std::string languageNameFromLocale(std::string_view localeName) {
  // find gives npos when there is no dot, and substr(0, npos) keeps the whole name: "de_DE.UTF-8"
  // gives "de_DE", and "C" stays "C".
  return std::string(localeName.substr(0, localeName.find('.')));
}

std::string setUserDefaultLocale() {
  // An empty name makes setlocale take the locale from the environment. It returns nullptr when it
  // refuses, and that becomes an empty name.
  const char* name = std::setlocale(LC_ALL, "");
  return name ? std::string(name) : std::string();
}

std::string chooseStartupLanguage(const LanguageChoiceInputs& inputs) {
  std::string languageName;
  if (inputs.autoDetect) {
    // An empty std::function in the inputs falls back to the real process locale.
    const auto& localeName = inputs.userLocaleName ? inputs.userLocaleName : setUserDefaultLocale;
    languageName = languageNameFromLocale(localeName());
  } else {
    languageName = inputs.selectedLanguage;
  }

  auto tools = std::make_shared<LanguageTools>();
  tools->LoadLanguages(inputs.languageListFile);
  if (inputs.announce) {
    fmt::print(stderr, "using language {}\n", languageName);
    std::fflush(stderr);
  }

  const TranslationDict* dict = tools->GetLanguageDictByName(languageName);
  // The key fallback applies only to a detected name, so "zh_CN" is looked up as "zh_cn". A null
  // dict after both lookups installs no dictionary, and English stays active.
  if (!dict && inputs.autoDetect) {
    std::string key = languageName;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    dict = tools->GetLanguageDict(key);
  }
  // The tools move into the active language, so the dictionary they own stays valid after this
  // function returns.
  installLanguage(std::move(tools), dict);
  return languageName;
}

std::string chooseStartupLanguageFromSettings(const std::filesystem::path& configPath,
                                              const std::filesystem::path& languageResDir, bool announce) {
  LanguageChoiceInputs inputs;
  inputs.announce = announce;
  inputs.autoDetect = isLanguageAutoDetect(configPath);
  if (!inputs.autoDetect) inputs.selectedLanguage = getSelectLanguage(configPath);
  inputs.languageListFile = languageResDir / "languages.ini";
  return chooseStartupLanguage(inputs);
}

std::string chooseStartupLanguageFromSettings() {
  return chooseStartupLanguageFromSettings(getProgramFile("kestro.ini"), getLanguageResDir());
}

}  // namespace kestro
