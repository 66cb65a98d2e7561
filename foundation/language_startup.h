#pragma once
// The start-up choice of the interface language. Runs once, before any window or
// worker thread exists, and installs the result for get_translate_text and
// get_langnames (foundation/translation.h). Never fails: whatever goes wrong (no
// language list, no such language, a broken language file) leaves English active.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kestro {

struct LanguageChoiceInputs {
  bool autoDetect = true;                  // [language] autodetect of kestro.ini
  std::string selectedLanguage = "English";  // [language] language of kestro.ini
  std::filesystem::path languageListFile;  // lang_res/languages.ini of the program folder
  // Sets the process locale to the user's default and gives its name (used only with
  // autoDetect). Defaults to setUserDefaultLocale.
  std::function<std::string()> userLocaleName;
  // Whether "using language <name>" goes to the console (kestro-cli keeps its
  // standard error for errors).
  bool announce = true;
};

// The language name a locale name stands for: the part before the first ".".
std::string languageNameFromLocale(std::string_view localeName);

// Sets the process locale, all categories, to the user's default (it stays set for the
// run) and gives the locale name the system reports; empty when it refuses.
std::string setUserDefaultLocale();

// 1. the language name: from the user's locale with autoDetect, else selectedLanguage;
// 2. loads the language list (no base folder); 3. prints "using language <name>" to
// the console; 4. installs the list and the dictionary whose display name is the
// language name, or else, for a detected name, whose key is the name in lower case
// (locale names such as "zh_CN" are language keys, not display names); none: English.
// Gives the language name.
std::string chooseStartupLanguage(const LanguageChoiceInputs& inputs);

// chooseStartupLanguage with [language] autodetect and language read from kestro.ini at
// `configPath` (each through a short-lived store) and languages.ini in `languageResDir`.
std::string chooseStartupLanguageFromSettings(const std::filesystem::path& configPath,
                                              const std::filesystem::path& languageResDir, bool announce = true);
// The same for the program's own kestro.ini and lang_res folder.
std::string chooseStartupLanguageFromSettings();

}  // namespace kestro
