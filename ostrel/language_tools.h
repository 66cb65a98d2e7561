#pragma once
// LanguageTools: the list of interface languages ("languages.ini") and their language
// files, each loaded into a translation dictionary (English text -> translation).
//
// languages.ini (read with a plain Configger: no Base64, no automatic save):
//   [LANGUAGE]             res_dir = <folder of the language files> (optional)
//                          <language key> = <display name>   (one line per language)
//   [lang_<key, lower case>]  file = <language file, relative to that folder>
// A language counts only when its section and its file exist.
//
// Language file: UTF-8 lines of entries  'English text': 'translation'  separated by
// commas (a comma at a line's end is optional). Lines are trimmed; empty lines and every
// line holding a "#" anywhere (also inside quotes) are dropped; the rest are joined with
// commas and every ",," becomes "," (inside quotes too). A literal is quoted with ' or ",
// may carry a u/U prefix and knows the escapes \\ \' \" \n \r \t \xHH \uHHHH; it cannot
// span lines. Anything else makes the whole file fail to parse. Later entries win.
//
// Nothing here throws for a missing or broken file: a broken language file is reported
// on the console ("SyntaxError ...") and its language has no dictionary.
// Not thread-safe; built once at start-up and only read afterwards.

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestro {

using TranslationDict = std::unordered_map<std::string, std::string>;

inline constexpr const char* SEC_LANGUAGE = "LANGUAGE";
inline constexpr const char* KEY_RESDIR = "res_dir";
inline constexpr const char* SEC_LANG = "lang_%s";  // filled with the language key
inline constexpr const char* KEY_FILE = "file";

// A language file's text that does not follow the grammar; what() describes where.
class LanguageSyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LanguageTools {
 public:
  struct Language {
    std::string key;
    std::string displayName;
    std::optional<TranslationDict> dict;  // nothing when its file did not parse
  };

  // Empties the table and loads the list file; when it cannot be loaded the table stays
  // empty. The resource folder is res_dir when given, else `baseFolder`, else the list
  // file's folder.
  void LoadLanguages(const std::filesystem::path& listFile,
                     const std::optional<std::filesystem::path>& baseFolder = std::nullopt);

  // The language keys (lower case), sorted ascending.
  std::vector<std::string> GetLanguages() const;
  // The display names of all entered languages, sorted by character code.
  std::vector<std::string> GetLanguageNames() const;
  // The dictionary of the language with this key; nullptr when the key is unknown or
  // the language has no dictionary. Valid until the next LoadLanguages.
  const TranslationDict* GetLanguageDict(std::string_view key) const;
  // The same, by exact display name.
  const TranslationDict* GetLanguageDictByName(std::string_view displayName) const;

  const std::filesystem::path& resourceFolder() const { return resourceFolder_; }

  // Reads and parses a language file; nothing when it cannot be read or does not parse
  // (then "SyntaxError <description>" goes to the console).
  static std::optional<TranslationDict> LoadLanguageFile(const std::filesystem::path& path);
  // Trims the lines, drops empty ones and those holding "#", joins the rest with commas
  // and collapses every ",," into ",". Empty when no line is left.
  static std::string NormalizeScript(const std::vector<std::string>& lines);
  // Parses normalized text into a dictionary. Throws LanguageSyntaxError.
  static TranslationDict ParseNormalizedScript(std::string_view text);

 private:
  std::map<std::string, Language> languages_;
  std::filesystem::path resourceFolder_;
};

}  // namespace kestro
