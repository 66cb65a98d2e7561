/*
 * Keeps an INI store in memory as a vector of sections, each a vector of key/value pairs in
 * insertion order, and moves it to and from disk. load parses lines into sections_ through
 * _sectionFor and keeps file values exactly as written, which is the stored, possibly encoded,
 * form. setValue encodes through _store when automatic Base64 is on, and getValue decodes on the
 * way out. Keys are lowered when stored and looked up case-insensitively, while section names must
 * match exactly. save rebuilds the whole text from sections_ and hands it to a PendingFile.
 */
#include "ostrel/configger.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "ostrel/base64_alt.h"
#include "ostrel/diagnostic_log.h"
#include "ostrel/envelope.h"
#include "ostrel/file_helpers.h"

namespace kestro {
namespace {

// The cast to unsigned char keeps bytes above 127 a valid argument for std::tolower.
std::string lowerCase(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// Both sides are lowered, so asking for "Path" finds a stored "path".
bool sameKey(std::string_view a, std::string_view b) { return lowerCase(a) == lowerCase(b); }

std::string_view trim(std::string_view text) {
  auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// A ";" after white space starts an inline comment.
std::string_view cutInlineComment(std::string_view line) {
  // The loop starts at 1, so a ';' in the first position is kept. For "key=;x" the value part ";x"
  // stays whole, while " ; note" from "key = ; note" is cut at index 1 and trims to "".
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (line[i] == ';' && std::isspace(static_cast<unsigned char>(line[i - 1]))) return line.substr(0, i);
  }
  return line;
}

}  // namespace

// Only stores the settings; no file is read here, even when a path is given.
Configger::Configger(bool autoBase64, bool autoSave, std::optional<std::filesystem::path> filePath,
                     std::string passwordPassPhrase)
    : autoBase64_(autoBase64),
      autoSave_(autoSave),
      filePath_(std::move(filePath)),
      passwordPassPhrase_(std::move(passwordPassPhrase)) {}

bool Configger::load(const std::filesystem::path& filePath) {
  // The path is remembered before the open, so a later save() targets it even when this open
  // fails.
  filePath_ = filePath;
  std::ifstream in(filePath, std::ios::binary);
  if (!in) return false;

  bool wellFormed = true;
  Section* current = nullptr;
  std::string raw;
  while (std::getline(in, raw)) {
    std::string_view line = trim(raw);
    // A leading ';' makes the whole line a comment; cutInlineComment only looks inside values.
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    // size() > 2 rejects "[]", which then has no delimiter and counts as malformed. The inner text
    // is not trimmed, so "[ a ]" names a section " a ".
    if (line.front() == '[' && line.back() == ']' && line.size() > 2) {
      current = &_sectionFor(line.substr(1, line.size() - 2));
      continue;
    }
    const std::size_t delimiter = line.find_first_of("=:");
    if (delimiter == std::string_view::npos || trim(line.substr(0, delimiter)).empty()) {
      KS_LOG_WARN("{}: malformed line ignored: {}", filePath.string(), raw);
      wellFormed = false;
      continue;
    }
    if (current == nullptr) {
      KS_LOG_WARN("{}: entry before the first section, reading stops: {}", filePath.string(), raw);
      // Entries read before this line stay in the store.
      return false;
    }
    // The file's text is stored as is, without Base64 encoding, because the file already holds the
    // stored form.
    const std::string key = lowerCase(trim(line.substr(0, delimiter)));
    const std::string_view value = trim(cutInlineComment(line.substr(delimiter + 1)));
    auto found = std::find_if(current->items.begin(), current->items.end(),
                              [&](const auto& item) { return item.first == key; });
    // A repeated key replaces the earlier value and keeps the first position.
    if (found != current->items.end()) {
      found->second = std::string(value);
    } else {
      current->items.emplace_back(key, std::string(value));
    }
  }
  // Reaching end of file is the normal exit; only bad() marks a read error.
  return wellFormed && !in.bad();
}

bool Configger::save(std::optional<std::filesystem::path> filePath) {
  // A given path replaces the remembered one even when the write below then fails.
  if (filePath) filePath_ = *filePath;
  if (!filePath_) return false;
  std::string text;
  for (const auto& section : sections_) {
    // Sections without items still get a header and blank line, so they come back from the next
    // load.
    text += "[" + section.name + "]\n";
    for (const auto& [key, value] : section.items) text += key + " = " + value + "\n";
    text += "\n";
  }
  try {
    // A std::system_error from creating or writing the file becomes a logged false; commit's own
    // result is returned as is.
    PendingFile file(*filePath_, PendingFile::Access::OwnerOnly);
    write_to_fd(file.fd(), text);
    return file.commit();
  } catch (const std::system_error& error) {
    KS_LOG_WARN("cannot write {}: {}", filePath_->string(), error.what());
    return false;
  }
}

std::vector<std::string> Configger::getSections() const {
  std::vector<std::string> names;
  for (const auto& section : sections_) names.push_back(section.name);
  return names;
}

bool Configger::hasSection(std::string_view section) const { return _findSection(section) != nullptr; }

std::optional<Configger::Items> Configger::getItems(std::string_view section) const {
  const Section* found = _findSection(section);
  if (!found) return std::nullopt;
  // Returns a copy; changes to it do not reach the store.
  return found->items;
}

bool Configger::hasKey(std::string_view section, std::string_view key) const {
  const Section* found = _findSection(section);
  if (!found) return false;
  return std::any_of(found->items.begin(), found->items.end(),
                     [&](const auto& item) { return sameKey(item.first, key); });
}

void Configger::setValue(std::string_view section, std::string_view key, std::string_view value) {
  // With automatic save on, every call rewrites the whole file.
  _store(section, key, autoBase64_ ? encodeB64AltChar(value) : std::string(value));
  if (autoSave_ && filePath_) save();
}

std::optional<std::string> Configger::getValue(std::string_view section, std::string_view key,
                                               std::optional<std::string> defaultValue) const {
  const Section* found = _findSection(section);
  if (!found) return defaultValue;
  for (const auto& [storedKey, stored] : found->items) {
    if (!sameKey(storedKey, key)) continue;
    // The first matching key decides; load and _store both replace on an equal lowered key, so one
    // section holds each key once.
    if (!autoBase64_) return stored;
    if (auto decoded = decodeB64AltChar(stored)) return decoded;
    KS_LOG_WARN("value of [{}] {} is not valid Base64; using the default", section, key);
    return defaultValue;
  }
  return defaultValue;
}

// Follows getValue's lookup, so it is true exactly when getValue would return the default for a
// present key.
bool Configger::hasUndecodableValue(std::string_view section, std::string_view key) const {
  if (!autoBase64_) return false;
  const Section* found = _findSection(section);
  if (!found) return false;
  for (const auto& [storedKey, stored] : found->items) {
    if (sameKey(storedKey, key)) return !decodeB64AltChar(stored).has_value();
  }
  return false;
}

void Configger::setPassword(std::string_view section, std::string_view key,
                            const std::optional<std::string>& password) {
  if (!password) return;
  setValue(section, key, encodeB64AltChar(EncryptStringDES(*password, passwordPassPhrase_)));
}

std::optional<std::string> Configger::getPassword(std::string_view section, std::string_view key) const {
  // With automatic Base64 on, getValue has already removed setValue's outer layer; the text left
  // is the Base64 of the ciphertext and is decoded once more below.
  const auto value = getValue(section, key);
  if (!value) return std::nullopt;
  const auto ciphertext = decodeB64AltChar(*value);
  try {
    if (ciphertext) return DecryptStringDES(*ciphertext, passwordPassPhrase_);
  } catch (const std::runtime_error& error) {
    KS_LOG_WARN("password entry [{}] {} cannot be read: {}", section, key, error.what());
    return std::nullopt;
  }
  KS_LOG_WARN("password entry [{}] {} is not valid Base64", section, key);
  return std::nullopt;
}

void Configger::removeKey(std::string_view section, std::string_view key) {
  Section* found = _findSection(section);
  if (!found) return;
  // Removes every case variant of the key; nothing is saved.
  std::erase_if(found->items, [&](const auto& item) { return sameKey(item.first, key); });
}

Configger::Section* Configger::_findSection(std::string_view section) {
  auto found = std::find_if(sections_.begin(), sections_.end(), [&](const Section& s) { return s.name == section; });
  return found == sections_.end() ? nullptr : &*found;
}

const Configger::Section* Configger::_findSection(std::string_view section) const {
  // The non-const overload only searches, so the const one reuses it.
  return const_cast<Configger*>(this)->_findSection(section);
}

Configger::Section& Configger::_sectionFor(std::string_view section) {
  if (Section* found = _findSection(section)) return *found;
  // push_back may reallocate, so Section pointers taken earlier are invalid after a new section is
  // added; load reassigns `current` right after each call.
  sections_.push_back(Section{std::string(section), {}});
  return sections_.back();
}

void Configger::_store(std::string_view section, std::string_view key, std::string_view storedText) {
  Section& target = _sectionFor(section);
  // Lowered like the keys that load reads, so set and loaded entries match.
  const std::string lowered = lowerCase(key);
  for (auto& item : target.items) {
    if (item.first == lowered) {
      item.second = std::string(storedText);
      return;
    }
  }
  target.items.emplace_back(lowered, std::string(storedText));
}

}  // namespace kestro
