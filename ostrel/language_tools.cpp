/*
 * Turns a translation file into a TranslationDict. LoadLanguageFile reads the bytes, rejects
 * invalid UTF-8, strips a byte-order mark and splits the lines. NormalizeScript drops blank and
 * '#' lines and joins the rest with commas, and ScriptParser then reads key:value pairs of quoted
 * literals. Each load failure is printed as a "SyntaxError" line on stderr and gives no
 * dictionary. LoadLanguages reads a list file through Configger, picks the resource folder and
 * fills languages_, and the lookups return nullptr for an unknown key or name or a file that did
 * not load.
 */
#include "ostrel/language_tools.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fmt/core.h>

#include "ostrel/configger.h"

namespace kestro {

namespace {

// Used only to trim whole lines; skipBlanks inside the parser accepts just space, tab and form
// feed.
bool isLineBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isLineBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isLineBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The position of the first byte that breaks UTF-8 (overlong forms, surrogates and
// code points above U+10FFFF included), or npos when the text is valid.
std::size_t firstInvalidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07;
    } else {
      // Continuation bytes 0x80–0xBF and bytes 0xF8–0xFF cannot start a sequence.
      return i;
    }
    if (i + length > text.size()) return i;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return i;
      code = (code << 6) | (next & 0x3F);
    }
    // Indexed by length. C0 80 decodes to 0 with length 2, which is below 0x80, so the overlong
    // form is rejected. ED A0 80 decodes to 0xD800 and fails the surrogate test.
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return i;
    i += length;
  }
  return std::string_view::npos;
}

// Callers pass at most U+10FFFF; for U+00E9 the two-byte branch writes C3 A9.
void appendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A recursive-descent reader of the normalized text:
//   script  := [ entry { "," entry } [ "," ] ]
//   entry   := literal ":" literal
//   literal := [ "u" | "U" ] ( "'" chars "'" | '"' chars '"' )
// with blanks allowed between all tokens.
class ScriptParser {
 public:
  explicit ScriptParser(std::string_view text) : text_(text) {}

  // Empty or blank-only text gives an empty dictionary, and "'a':'b'," gives one entry. Otherwise
  // the text must end right after an entry or after one comma.
  TranslationDict parse() {
    TranslationDict dict;
    skipBlanks();
    if (atEnd()) return dict;
    for (;;) {
      std::string key = literal();
      skipBlanks();
      expect(':');
      skipBlanks();
      std::string value = literal();
      dict.insert_or_assign(std::move(key), std::move(value));  // a later entry wins
      skipBlanks();
      if (atEnd()) return dict;
      expect(',');
      skipBlanks();
      if (atEnd()) return dict;  // one trailing comma is allowed
    }
  }

 private:
  bool atEnd() const { return pos_ >= text_.size(); }

  void skipBlanks() {
    while (!atEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\f')) ++pos_;
  }

  // The message gives a 1-based position and up to 40 characters starting 20 before it. At pos_ 50
  // it reports position 51 and shows the text from index 30.
  [[noreturn]] void fail(const std::string& what) const {
    const std::size_t from = pos_ > 20 ? pos_ - 20 : 0;
    throw LanguageSyntaxError(fmt::format("{} at position {} near \"{}\"", what, pos_ + 1, text_.substr(from, 40)));
  }

  void expect(char wanted) {
    if (atEnd()) fail(fmt::format("'{}' expected but the text ends", wanted));
    if (text_[pos_] != wanted) fail(fmt::format("'{}' expected", wanted));
    ++pos_;
  }

  char32_t hexDigits(std::size_t count) {
    char32_t code = 0;
    for (std::size_t k = 0; k < count; ++k) {
      if (atEnd() || hexValue(text_[pos_]) < 0) fail("bad hexadecimal escape");
      code = code * 16 + static_cast<char32_t>(hexValue(text_[pos_]));
      ++pos_;
    }
    return code;
  }

  // After "\u": four hex digits; a high surrogate must be followed by "\u" and a low one.
  char32_t unicodeEscape() {
    const char32_t first = hexDigits(4);
    if (first >= 0xDC00 && first <= 0xDFFF) fail("lone low surrogate in \\u escape");
    if (first < 0xD800 || first > 0xDBFF) return first;
    if (text_.substr(pos_, 2) != "\\u") fail("high surrogate without its low half");
    pos_ += 2;
    const char32_t second = hexDigits(4);
    if (second < 0xDC00 || second > 0xDFFF) fail("high surrogate without its low half");
    return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
  }

  // The u or U prefix is skipped without effect. The other kind of quote passes unescaped inside,
  // and every other byte is copied as it is.
  std::string literal() {
    if (!atEnd() && (text_[pos_] == 'u' || text_[pos_] == 'U')) ++pos_;
    if (atEnd() || (text_[pos_] != '\'' && text_[pos_] != '"')) fail("quoted text expected");
    const char quote = text_[pos_++];
    std::string value;
    for (;;) {
      if (atEnd()) fail("unterminated quoted text");
      const char c = text_[pos_++];
      if (c == quote) return value;
      if (c != '\\') {
        value += c;
        continue;
      }
      if (atEnd()) fail("unterminated quoted text");
      const char escape = text_[pos_++];
      switch (escape) {
        case '\\': value += '\\'; break;
        case '\'': value += '\''; break;
        case '"': value += '"'; break;
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 't': value += '\t'; break;
        // \x gives a code point up to U+00FF encoded as UTF-8, so "\xE9" becomes the two bytes C3
        // A9, not one raw byte.
        case 'x': appendUtf8(value, hexDigits(2)); break;
        case 'u': appendUtf8(value, unicodeEscape()); break;
        default:
          // Stepping back puts the reported position on the escape letter.
          --pos_;
          fail(fmt::format("unknown escape \\{}", escape));
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// \n, \r and \r\n each end a line. Empty lines between terminators are kept, and so is a last line
// without one: "a\r\n\nb" gives "a", "", "b".
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.emplace_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

void printSyntaxError(const std::string& description) {
  fmt::print(stderr, "SyntaxError {}\n", description);
  std::fflush(stderr);
}

}  // namespace

std::string LanguageTools::NormalizeScript(const std::vector<std::string>& lines) {
  std::string joined;
  bool first = true;
  for (const std::string& line : lines) {
    const std::string_view trimmed = trimBlanks(line);
    // A '#' anywhere drops the whole line, even inside quotes, so a literal '#' must be written as
    // \x23.
    if (trimmed.empty() || trimmed.find('#') != std::string_view::npos) continue;
    if (!first) joined += ',';
    joined += trimmed;
    first = false;
  }
  // Every pair of commas becomes one, scanning left to right without overlap.
  std::string collapsed;
  collapsed.reserve(joined.size());
  for (std::size_t i = 0; i < joined.size(); ++i) {
    collapsed += joined[i];
    // Lines that end in a comma give ",," at the join, which becomes ",". ",,," becomes ",,"
    // because pairs do not overlap, and the parser then rejects the empty entry.
    if (joined[i] == ',' && i + 1 < joined.size() && joined[i + 1] == ',') ++i;
  }
  return collapsed;
}

TranslationDict LanguageTools::ParseNormalizedScript(std::string_view text) { return ScriptParser(text).parse(); }

std::optional<TranslationDict> LanguageTools::LoadLanguageFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    printSyntaxError(fmt::format("{}: cannot be read", path.string()));
    return std::nullopt;
  }
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // bad() reports a read failure after a successful open.
  if (file.bad()) {
    printSyntaxError(fmt::format("{}: cannot be read", path.string()));
    return std::nullopt;
  }
  if (const std::size_t bad = firstInvalidUtf8(text); bad != std::string::npos) {
    printSyntaxError(fmt::format("{}: not UTF-8 text (byte {})", path.string(), bad + 1));
    return std::nullopt;
  }
  constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
  // The byte-order mark is valid UTF-8, so it passes the check above and is removed only
  // afterwards.
  if (std::string_view(text).substr(0, 3) == byteOrderMark) text.erase(0, 3);
  try {
    return ParseNormalizedScript(NormalizeScript(splitLines(text)));
  } catch (const LanguageSyntaxError& error) {
    printSyntaxError(fmt::format("{}: {}", path.string(), error.what()));
    return std::nullopt;
  }
}

void LanguageTools::LoadLanguages(const std::filesystem::path& listFile,
                                  const std::optional<std::filesystem::path>& baseFolder) {
  // Both are cleared first, so a list that fails to load leaves no languages and an empty folder.
  languages_.clear();
  resourceFolder_.clear();
  Configger list(false, false);
  if (!list.load(listFile)) return;

  // The folder comes from KEY_RESDIR in the list, else from baseFolder, else from the list file's
  // own folder.
  if (auto resDir = list.getValue(SEC_LANGUAGE, KEY_RESDIR)) {
    resourceFolder_ = *resDir;
  } else if (baseFolder) {
    resourceFolder_ = *baseFolder;
  } else {
    resourceFolder_ = listFile.parent_path();
  }

  const auto entries = list.getItems(SEC_LANGUAGE);
  if (!entries) return;
  for (const auto& [key, displayName] : *entries) {
    // For key "de" the section is "lang_de". Entries without that section, without KEY_FILE, or
    // whose file does not exist are skipped.
    const std::string section = fmt::format("lang_{}", key);
    if (!list.hasSection(section)) continue;
    const auto fileName = list.getValue(section, KEY_FILE);
    if (!fileName) continue;
    const std::filesystem::path file = resourceFolder_ / *fileName;
    std::error_code error;
    // The error_code overload treats a failed check as absent instead of throwing.
    if (!std::filesystem::exists(file, error)) continue;
    // A file that exists but fails to load still gets an entry, with no dictionary.
    languages_.insert_or_assign(key, Language{key, displayName, LoadLanguageFile(file)});
  }
}

std::vector<std::string> LanguageTools::GetLanguages() const {
  std::vector<std::string> keys;
  for (const auto& [key, language] : languages_) keys.push_back(key);
  return keys;  // the map keeps them sorted
}

// Names are sorted on their own, so index i here need not match index i of GetLanguages().
std::vector<std::string> LanguageTools::GetLanguageNames() const {
  std::vector<std::string> names;
  for (const auto& [key, language] : languages_) names.push_back(language.displayName);
  std::sort(names.begin(), names.end());
  return names;
}

const TranslationDict* LanguageTools::GetLanguageDict(std::string_view key) const {
  const auto found = languages_.find(std::string(key));
  // Returns nullptr both for an unknown key and for a language whose file did not load.
  if (found == languages_.end() || !found->second.dict) return nullptr;
  return &*found->second.dict;
}

const TranslationDict* LanguageTools::GetLanguageDictByName(std::string_view displayName) const {
  for (const auto& [key, language] : languages_) {
    // If two languages share a display name, the first in languages_'s iteration order is used,
    // even when its dictionary is absent.
    if (language.displayName == displayName) return language.dict ? &*language.dict : nullptr;
  }
  return nullptr;
}

}  // namespace kestro
