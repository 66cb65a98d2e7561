/*
 * A small recursive-descent JSON reader and a string quoter for test code. parseJson runs a Parser
 * whose cursor `at_` walks a string_view. document() reads one value and then requires that only
 * blanks remain. Objects land in a std::map, so a repeated name keeps its last value and the
 * source order is lost. Malformed text throws std::runtime_error carrying the byte offset, and
 * operator[] answers a missing member with a shared null.
 */
#include "tests/webmail_view/json_value.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace kestro::testing {

namespace {

// The Parser only views the text, so the text must outlive it; parseJson uses it inside one
// expression.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  JsonValue document() {
    JsonValue value = parseValue();
    skipBlanks();
    if (at_ != text_.size()) fail("text after the value");
    return value;
  }

 private:
  [[noreturn]] void fail(const char* what) const {
    throw std::runtime_error(std::string("bad JSON (") + what + ") at " + std::to_string(at_));
  }
  // Only the four JSON blank characters are skipped, so any other control byte ends the skip.
  void skipBlanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
      ++at_;
  }
  // take() skips blanks first, so callers can match punctuation wherever whitespace appears.
  bool take(char c) {
    skipBlanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!take(c)) fail("unexpected character");
  }
  // word() neither skips blanks nor looks past the word: "trueX" matches "true" and leaves 'X' to
  // fail at the next expect() or in document().
  bool word(std::string_view w) {
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }

  JsonValue parseValue() {
    skipBlanks();
    if (at_ >= text_.size()) fail("end of text");
    // A default JsonValue is Null, false and 0, so the null branch sets nothing and the false
    // branch only sets the kind.
    JsonValue value;
    char c = text_[at_];
    if (c == '{') {
      ++at_;
      value.kind = JsonValue::Kind::Object;
      if (take('}')) return value;
      do {
        // parseString requires '"' exactly at `at_` and skips nothing itself, so the blanks after
        // '{' or ',' are skipped here.
        skipBlanks();
        std::string name = parseString();
        expect(':');
        // Assigning into the map lets a later duplicate name overwrite the earlier one.
        value.members[name] = parseValue();
      } while (take(','));
      expect('}');
    } else if (c == '[') {
      ++at_;
      value.kind = JsonValue::Kind::Array;
      if (take(']')) return value;
      do value.items.push_back(parseValue());
      while (take(','));
      expect(']');
    } else if (c == '"') {
      value.kind = JsonValue::Kind::String;
      value.text = parseString();
    } else if (word("true")) {
      value.kind = JsonValue::Kind::Bool;
      value.boolean = true;
    } else if (word("false")) {
      value.kind = JsonValue::Kind::Bool;
    } else if (word("null")) {
    } else {
      const char* begin = text_.data() + at_;
      char* end = nullptr;
      // strtod needs a NUL-terminated buffer, so up to 64 bytes are copied. `end` is measured
      // against that copy and added to `at_`: "12.5,3" advances by 4.
      std::string copy(text_.substr(at_, 64));
      value.number = std::strtod(copy.c_str(), &end);
      if (end == copy.c_str()) fail("not a value");
      at_ += static_cast<std::size_t>(end - copy.c_str());
      (void)begin;
      value.kind = JsonValue::Kind::Number;
    }
    return value;
  }

  // Four hex digits are read, the most significant first, in either case: "00e9" gives 0xE9.
  unsigned hex4() {
    if (at_ + 4 > text_.size()) fail("short \\u escape");
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      char h = text_[at_++];
      code <<= 4;
      if (h >= '0' && h <= '9') code |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f') code |= static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') code |= static_cast<unsigned>(h - 'A' + 10);
      else fail("bad \\u escape");
    }
    return code;
  }

  // One code point becomes 1 to 4 UTF-8 bytes. For example, 0xE9 becomes 0xC0|(0xE9>>6) = 0xC3
  // followed by 0x80|(0xE9&0x3F) = 0xA9.
  static void appendUtf8(std::string& out, unsigned code) {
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

  std::string parseString() {
    if (at_ >= text_.size() || text_[at_] != '"') fail("expected a string");
    ++at_;
    std::string out;
    while (true) {
      if (at_ >= text_.size()) fail("unterminated string");
      char c = text_[at_++];
      // Raw bytes other than '\\' and '"', control bytes included, are copied into the result as
      // they are.
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) fail("unterminated escape");
      char e = text_[at_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned code = hex4();
          if (code >= 0xD800 && code < 0xDC00 && text_.substr(at_, 2) == "\\u") {
            at_ += 2;
            unsigned low = hex4();
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          appendUtf8(out, code);
          break;
        }
        default: fail("unknown escape");
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

// The function-local static gives every miss one long-lived Null to return by reference.
// Non-object values have an empty map, so they always miss.
const JsonValue& JsonValue::operator[](const std::string& name) const {
  static const JsonValue none;
  auto found = members.find(name);
  return found == members.end() ? none : found->second;
}

JsonValue parseJson(std::string_view text) { return Parser(text).document(); }

std::string jsonQuote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace kestro::testing
