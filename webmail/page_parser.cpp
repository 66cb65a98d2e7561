/*
 * Turns a data page into items. _parsePage escape-decodes the whole page with unquote, then
 * keepDataLines keeps the lines that can belong to D(...) calls and collapseCommaRuns merges
 * adjacent commas. StatementReader reads what is left as D(value) statements and returns the
 * values in page order. collect then files each value whose list starts with a text under that
 * text as its code. StatementReader and collect report bad input with PageSyntaxError, which
 * carries an offset into the filtered text; _parsePage logs it, or a decoding failure, and throws
 * one GmailError.
 */
#include "webmail/page_parser.h"

#include <charconv>
#include <cstdlib>
#include <string>

#include "webmail/client_log.h"
#include "webmail/escape_decoding.h"
#include "webmail/mailbox.h"

namespace kestro {

namespace {

// One message for decoding and syntax failures alike, so callers cannot tell them apart; the
// detail goes only to the log.
constexpr const char* kUnparseable = "Failed to parse data returned from gmail.";
// Deeper nesting than any real page holds; the limit keeps a hostile page from
// exhausting the stack of the recursive reader.
constexpr int kMaxNesting = 200;

// offset is the reader position in the filtered, comma-collapsed text, not in the page, and it is
// 0 when collect raises the error.
struct PageSyntaxError {
  std::string reason;
  std::size_t offset;
};

// Lines that can belong to a D(...) call; everything else on the page is HTML or
// other script and is dropped.
std::string keepDataLines(std::string_view text) {
  std::string kept;
  std::size_t i = 0;
  // The loop runs up to i == size so that a last line without a line end is still seen; empty text
  // gives one empty line, which is dropped.
  while (i <= text.size()) {
    std::size_t end = i;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    std::string_view line = text.substr(i, end - i);
    // Kept lines are joined by a single LF whatever their original ending, so the reader sees LF
    // as the only line end, and blank lines never survive.
    if (!line.empty() && (line[0] == 'D' || line[0] == ')' || line[0] == ',' || line[0] == ']')) {
      if (!kept.empty()) kept.push_back('\n');
      kept.append(line);
    }
    if (end >= text.size()) break;
    // CR LF counts as one line end; a lone CR or a lone LF also ends a line.
    i = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return kept;
}

// Only directly adjacent commas merge: "[1,,,2]" becomes "[1,2]", while ", ," with a blank between
// them stays as it is.
std::string collapseCommaRuns(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ',' && !out.empty() && out.back() == ',') continue;
    out.push_back(c);
  }
  return out;
}

// Gives 0 to 15 for a hexadecimal digit in either case, or -1 for any other character, which
// callers treat as "not a digit".
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Recursive-descent reader over a view it does not own, so the text must outlive it. pos_ only
// moves forward and is the offset reported on failure. Only text literals, integers, decimals and
// lists are values.
class StatementReader {
 public:
  explicit StatementReader(std::string_view text) : s_(text) {}

  // A line holds one or more statements, and statements on one line need ";" between them:
  // "D([1]);D([2])" gives two values, but "D([1]) D([2])" fails. One statement may span lines,
  // because skipSpace also passes line feeds inside the parentheses. Empty text gives no values.
  std::vector<DataPackValue> readAll() {
    std::vector<DataPackValue> values;
    while (true) {
      skipBlanks();
      if (atEnd()) break;
      if (s_[pos_] == '\n') {
        ++pos_;
        continue;
      }
      // One line: statements separated by ";", optionally ending in ";".
      while (true) {
        values.push_back(readStatement());
        skipBlanks();
        bool separated = false;
        if (!atEnd() && s_[pos_] == ';') {
          ++pos_;
          separated = true;
          skipBlanks();
        }
        // A trailing ";" before the line end is accepted; the outer loop then consumes the line
        // feed.
        if (atEnd() || s_[pos_] == '\n') break;
        if (!separated) fail("expected a line end or \";\" after a statement");
      }
    }
    return values;
  }

 private:
  bool atEnd() const { return pos_ >= s_.size(); }

  // Reports the current position, so callers fail before they consume the offending character.
  [[noreturn]] void fail(const std::string& reason) const { throw PageSyntaxError{reason, pos_}; }

  void expect(char c) {
    if (atEnd() || s_[pos_] != c) fail(std::string("expected '") + c + "'");
    ++pos_;
  }

  // Outside the parentheses of a call only blanks separate tokens...
  void skipBlanks() {
    while (!atEnd() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }
  // ...inside them line feeds do too.
  void skipSpace() {
    while (!atEnd() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n')) ++pos_;
  }

  DataPackValue readStatement() {
    expect('D');
    skipBlanks();
    expect('(');
    skipSpace();
    // The argument starts at depth 0, and the first list it enters becomes depth 1.
    DataPackValue value = readValue(0);
    skipSpace();
    expect(')');
    return value;
  }

  DataPackValue readValue(int depth) {
    if (atEnd()) fail("value expected at the end of the text");
    char c = s_[pos_];
    // Either quote opens a literal, and only the same quote closes it.
    if (c == '"' || c == '\'') return DataPackValue(readText());
    if (c == '[') return readList(depth + 1);
    if (c == '-' || (c >= '0' && c <= '9')) return readNumber();
    fail("value expected");
  }

  DataPackValue readList(int depth) {
    // With kMaxNesting at 200, a page may hold 200 nested lists; the 201st level fails before any
    // recursion into it.
    if (depth > kMaxNesting) fail("lists nested too deeply");
    expect('[');
    DataPackRecord list;
    skipSpace();
    // "[]" gives an empty list without reading a value.
    if (!atEnd() && s_[pos_] == ']') {
      ++pos_;
      return DataPackValue(std::move(list));
    }
    while (true) {
      list.push_back(readValue(depth));
      skipSpace();
      if (atEnd()) fail("unterminated list");
      if (s_[pos_] == ',') {
        ++pos_;
        skipSpace();
        // A trailing comma is allowed, so "[1,2,]" yields two elements. "[,1]" fails, because a
        // value must follow "[".
        if (!atEnd() && s_[pos_] == ']') {
          ++pos_;
          break;
        }
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        break;
      }
      fail("expected ',' or ']' in a list");
    }
    return DataPackValue(std::move(list));
  }

  // Accepts an optional minus, at least one digit and an optional fraction with at least one
  // digit. There is no exponent or plus sign, so "1e5" stops after "1" and the list reader then
  // fails on "e".
  DataPackValue readNumber() {
    std::size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    std::size_t digits = pos_;
    while (!atEnd() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    if (pos_ == digits) fail("digits expected in a number");
    bool fraction = false;
    if (!atEnd() && s_[pos_] == '.') {
      ++pos_;
      std::size_t fractionStart = pos_;
      while (!atEnd() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      if (pos_ == fractionStart) fail("digits expected after the decimal point");
      fraction = true;
    }
    std::string_view literal = s_.substr(start, pos_ - start);
    if (!fraction) {
      std::int64_t whole = 0;
      // from_chars reports out-of-range beyond the int64 limits. "9223372036854775807" stays an
      // integer, while "9223372036854775808" falls through to strtod and becomes a double.
      auto result = std::from_chars(literal.data(), literal.data() + literal.size(), whole);
      if (result.ec == std::errc() && result.ptr == literal.data() + literal.size())
        return DataPackValue(whole);
      // Beyond 64 bits: kept as a fraction-less decimal rather than rejecting the page.
    }
    // Reached for every literal with a fraction and for integers outside 64 bits. The literal has
    // already been checked, so strtod reads all of it.
    return DataPackValue(std::strtod(std::string(literal).c_str(), nullptr));
  }

  // A raw line feed is rejected. A literal split over lines therefore reads only when the break is
  // escaped with a backslash.
  std::string readText() {
    char quote = s_[pos_++];
    std::string text;
    while (true) {
      if (atEnd()) fail("unterminated text literal");
      char c = s_[pos_++];
      if (c == quote) return text;
      if (c == '\n') fail("line feed inside a text literal");
      if (c != '\\') {
        text.push_back(c);
        continue;
      }
      if (atEnd()) fail("unterminated text literal");
      char e = s_[pos_++];
      switch (e) {
        case '\\': text.push_back('\\'); break;
        case '\'': text.push_back('\''); break;
        case '"': text.push_back('"'); break;
        case 'n': text.push_back('\n'); break;
        case 'r': text.push_back('\r'); break;
        case 't': text.push_back('\t'); break;
        case 'a': text.push_back('\a'); break;
        case 'b': text.push_back('\b'); break;
        case 'f': text.push_back('\f'); break;
        case 'v': text.push_back('\v'); break;
        case '\n': break;  // an escaped line end continues the literal
        case 'x': {
          // Exactly two hex digits must follow: "\x41" gives 'A', and "\x4" followed by a
          // non-digit fails.
          if (pos_ + 1 >= s_.size() || hexDigit(s_[pos_]) < 0 || hexDigit(s_[pos_ + 1]) < 0)
            fail("bad \\x escape in a text literal");
          text.push_back(static_cast<char>(hexDigit(s_[pos_]) * 16 + hexDigit(s_[pos_ + 1])));
          pos_ += 2;
          break;
        }
        default:
          // Takes one to three octal digits: "\0" gives a NUL byte, "\101" gives 'A', and "\777"
          // is 511 and keeps 255.
          if (e >= '0' && e <= '7') {
            int value = e - '0';
            for (int k = 0; k < 2 && !atEnd() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++k)
              value = value * 8 + (s_[pos_++] - '0');
            // Three octal digits reach 511; only the low byte is a byte.
            text.push_back(static_cast<char>(value & 0xFF));
          } else {
            text.push_back('\\');
            text.push_back(e);
          }
      }
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// When the second element is a list, every element after the code must be a list, and each becomes
// a record: D(["t",["a"],["b"]]) gives two records under "t". Otherwise the elements after the
// code form one record: D(["v","1.0",2]) gives ["1.0",2]. A code repeated on the page appends to
// its records.
void collect(DataPackItems& items, DataPackValue value) {
  if (!value.isList() || value.list().empty() || !value.list().front().isText()) {
    clientConsoleLog()->debug("data page: skipped an item that does not start with a code");
    return;
  }
  DataPackRecord& list = std::get<DataPackRecord>(value.value);
  std::string code = list.front().text();
  // operator[] creates the code's entry first, so even D(["e"]) leaves "e" with one empty record
  // from the else branch.
  auto& records = items[code];
  if (list.size() > 1 && list[1].isList()) {
    for (std::size_t i = 1; i < list.size(); ++i) {
      // The offset is 0 here because the value has already been read and has no position.
      if (!list[i].isList()) throw PageSyntaxError{"item \"" + code + "\" mixes records and values", 0};
      records.push_back(std::move(std::get<DataPackRecord>(list[i].value)));
    }
  } else {
    records.emplace_back(std::make_move_iterator(list.begin() + 1),
                         std::make_move_iterator(list.end()));
  }
}

}  // namespace

DataPackItems _parsePage(std::string_view page) {
  std::string decoded;
  try {
    decoded = unquote(page);
  } catch (const EscapeDecodingError& e) {
    clientConsoleLog()->warn("data page does not read: {}", e.what());
    throw GmailError(kUnparseable);
  }
  // Error offsets refer to this filtered text, which is why the log context is cut from statements
  // and not from page.
  std::string statements = collapseCommaRuns(keepDataLines(decoded));
  try {
    DataPackItems items;
    for (auto& value : StatementReader(statements).readAll()) collect(items, std::move(value));
    return items;
  } catch (const PageSyntaxError& e) {
    // Show where it went wrong, but only a short stretch: pages carry mail text.
    std::size_t from = e.offset > 20 ? e.offset - 20 : 0;
    std::string context = statements.substr(from, 40);
    // Control characters, line feeds included, become blanks so that the context stays on one log
    // line.
    for (char& c : context)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    clientConsoleLog()->warn("data page does not read: {} at offset {} near \"{}\"", e.reason,
                             e.offset, context);
    throw GmailError(kUnparseable);
  }
}

}  // namespace kestro
