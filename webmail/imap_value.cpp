/*
 * Parses one IMAP response line into a sequence of ImapValue trees and gives typed access to them.
 * Parser walks the line with a single cursor and dispatches on the first character to lists,
 * quoted strings, literal markers or atoms; lists recurse through value. Literal bodies were taken
 * out of the line beforehand, so each "{N}" marker pulls the next string from the literals vector
 * in order. Malformed input throws GmailError.
 */
#include "webmail/imap_value.h"

#include <cctype>

#include "webmail/mailbox.h"

namespace kestro {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

class Parser {
 public:
  Parser(std::string_view line, const std::vector<std::string>& literals) : line_(line), literals_(literals) {}

  std::vector<ImapValue> all() {
    std::vector<ImapValue> values;
    skipSpaces();
    while (at_ < line_.size()) {
      values.push_back(value());
      skipSpaces();
    }
    return values;
  }

 private:
  [[noreturn]] void fail(const char* what) const {
    throw GmailError(std::string("unreadable IMAP answer (") + what + ")");
  }

  void skipSpaces() {
    while (at_ < line_.size() && line_[at_] == ' ') ++at_;
  }

  // Called only while at_ is inside the line, because all and list check that before calling.
  ImapValue value() {
    const char c = line_[at_];
    if (c == '(') return list();
    if (c == '"') return quoted();
    if (c == '{') return literal();
    return atom();
  }

  ImapValue list() {
    ImapValue result;
    result.kind = ImapValue::Kind::List;
    ++at_;
    for (;;) {
      skipSpaces();
      if (at_ >= line_.size()) fail("unclosed list");
      if (line_[at_] == ')') {
        ++at_;
        return result;
      }
      result.items.push_back(value());
    }
  }

  ImapValue quoted() {
    ImapValue result;
    result.kind = ImapValue::Kind::String;
    ++at_;
    while (at_ < line_.size() && line_[at_] != '"') {
      // A backslash takes the next character as text, so a\"b yields a"b. A backslash as the very
      // last character is kept, and the string then fails as unclosed.
      if (line_[at_] == '\\' && at_ + 1 < line_.size()) ++at_;
      result.text += line_[at_++];
    }
    if (at_ >= line_.size()) fail("unclosed string");
    ++at_;
    return result;
  }

  ImapValue literal() {
    // The count inside the braces is not read. The marker is skipped, and literals are consumed
    // strictly in the order their markers appear.
    const std::size_t close = line_.find('}', at_);
    if (close == std::string_view::npos) fail("broken literal marker");
    at_ = close + 1;
    if (nextLiteral_ >= literals_.size()) fail("missing literal");
    ImapValue result;
    result.kind = ImapValue::Kind::String;
    result.text = literals_[nextLiteral_++];
    return result;
  }

  // Atoms run to a blank or a parenthesis, except inside "[...]" (section names such as
  // BODY[HEADER.FIELDS (SUBJECT)] and response codes hold both).
  ImapValue atom() {
    ImapValue result;
    result.kind = ImapValue::Kind::Atom;
    // Bracket depth keeps "BODY[HEADER.FIELDS (SUBJECT)]" as one atom instead of breaking it at
    // the space and the parentheses.
    int depth = 0;
    while (at_ < line_.size()) {
      const char c = line_[at_];
      if (depth == 0 && (c == ' ' || c == '(' || c == ')')) break;
      if (c == '[') ++depth;
      if (c == ']' && depth > 0) --depth;
      result.text += c;
      ++at_;
    }
    if (result.text.empty()) fail("empty atom");
    // NIL in any case becomes Kind::Nil with empty text, so str() and is() never treat it as an
    // atom.
    if (equalsIgnoringCase(result.text, "NIL")) {
      result.kind = ImapValue::Kind::Nil;
      result.text.clear();
    }
    return result;
  }

  std::string_view line_;
  const std::vector<std::string>& literals_;
  std::size_t at_ = 0;
  std::size_t nextLiteral_ = 0;
};

}  // namespace

const std::string& ImapValue::str() const {
  // A function-local static gives NIL and list values a reference that stays valid after the call
  // returns.
  static const std::string empty;
  return kind == Kind::Atom || kind == Kind::String ? text : empty;
}

bool ImapValue::is(std::string_view atom) const { return kind == Kind::Atom && equalsIgnoringCase(text, atom); }

std::optional<std::uint64_t> ImapValue::number() const {
  // Nineteen decimal digits never exceed the uint64 range, so the loop below cannot overflow;
  // longer atoms yield nullopt.
  if (kind != Kind::Atom || text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

const ImapValue* ImapValue::valueOf(std::string_view name) const {
  if (kind != Kind::List) return nullptr;
  // Items are read as name/value pairs from index 0, and an odd trailing item is never a key. A
  // key may be an atom or a string, as in ("CHARSET" "utf-8").
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    const ImapValue& key = items[i];
    if ((key.isAtom() || key.isString()) && equalsIgnoringCase(key.text, name)) return &items[i + 1];
  }
  return nullptr;
}

std::vector<ImapValue> parseImapValues(std::string_view line, const std::vector<std::string>& literals) {
  return Parser(line, literals).all();
}

}  // namespace kestro
