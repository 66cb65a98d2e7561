#pragma once
// Configger: an INI file store (kestro.ini, languages.ini).
//
// Content: ordered sections (names compared exactly), each an ordered map of keys
// (compared without case, written in lower case) to stored texts. With automatic
// Base64 on, values pass through the kestro.ini value encoding (base64_alt.h) on
// setValue and back on getValue; with automatic save on, every setValue writes the
// whole file at once when a path is known. Password entries are enciphered (string
// envelope under the store's password pass phrase) and then Base64-encoded before
// they are stored as values.
//
// File form: "[section]" lines; "key = value" lines (":" accepted for "=" on reading);
// blank lines and lines starting with "#" or ";" ignored; " ;" in a value starts a
// comment. Written as header, entries and one empty line per section.
//
// Nothing here throws for file or format problems: load and save report false.
// No lock: one thread at a time.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestro {

// The default pass phrase of remembered passwords; the program takes the real one from settings.
inline constexpr std::string_view PASSWORD_PASSPHRASE_DEFAULT = "marigold";

class Configger {
 public:
  using Items = std::vector<std::pair<std::string, std::string>>;

  explicit Configger(bool autoBase64 = false, bool autoSave = false,
                     std::optional<std::filesystem::path> filePath = std::nullopt,
                     std::string passwordPassPhrase = std::string(PASSWORD_PASSPHRASE_DEFAULT));

  // Remembers the path and adds the file's content to the store. False when the file
  // cannot be opened (content unchanged) or holds malformed lines (the well-formed
  // ones are still taken; an entry before the first section stops the reading there).
  bool load(const std::filesystem::path& filePath);

  // Writes the whole content, replacing the file (through a temporary file beside it,
  // so a failed write leaves the old file whole). Without a path uses the remembered
  // one and remembers the path used. New files are readable by their owner only,
  // since they may hold a remembered password. False when it cannot be written or no
  // path is known.
  bool save(std::optional<std::filesystem::path> filePath = std::nullopt);

  std::vector<std::string> getSections() const;
  bool hasSection(std::string_view section) const;
  // The stored (still encoded) texts; nothing when the section does not exist.
  std::optional<Items> getItems(std::string_view section) const;
  bool hasKey(std::string_view section, std::string_view key) const;

  void setValue(std::string_view section, std::string_view key, std::string_view value);
  // The decoded stored text when present (an empty stored text gives ""), otherwise
  // `defaultValue` untouched. A stored text that is not valid Base64 (hand-edited file)
  // gives `defaultValue` and a warning in the diagnostic log.
  std::optional<std::string> getValue(std::string_view section, std::string_view key,
                                      std::optional<std::string> defaultValue = std::nullopt) const;

  // Whether the key holds a stored text that getValue cannot decode (automatic Base64
  // on, the text not valid Base64), so that getValue gives the default instead. Callers
  // for whom the default is no safe stand-in (a pass phrase) ask this first.
  bool hasUndecodableValue(std::string_view section, std::string_view key) const;

  // Nothing for a missing password: stores nothing.
  void setPassword(std::string_view section, std::string_view key, const std::optional<std::string>& password);
  // Nothing when absent, or when the entry cannot be deciphered (logged as a warning).
  std::optional<std::string> getPassword(std::string_view section, std::string_view key) const;

  // Removes the key when present; never saves, also with automatic save on.
  void removeKey(std::string_view section, std::string_view key);

  const std::optional<std::filesystem::path>& filePath() const { return filePath_; }

 private:
  struct Section {
    std::string name;
    Items items;
  };
  Section* _findSection(std::string_view section);
  const Section* _findSection(std::string_view section) const;
  Section& _sectionFor(std::string_view section);
  void _store(std::string_view section, std::string_view key, std::string_view storedText);

  bool autoBase64_;
  bool autoSave_;
  std::optional<std::filesystem::path> filePath_;
  std::string passwordPassPhrase_;
  std::vector<Section> sections_;
};

}  // namespace kestro
