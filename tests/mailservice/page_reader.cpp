#include "tests/mailservice/page_reader.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <stdexcept>
#include <vector>

namespace kestro::testing {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentPass(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two hex digits after it; otherwise it is copied as is, so "%4" at the end stays.
    // The pass runs once: "%2541" becomes "%41" and is not decoded again.
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits at every occurrence of marker and always returns at least one piece. Adjacent markers
// give empty pieces: a\x\xb cut at "\x" gives "a", "" and "b".
std::vector<std::string> cutAt(const std::string& text, const std::string& marker) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  while (true) {
    std::size_t at = text.find(marker, from);
    pieces.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return pieces;
    from = at + marker.size();
  }
}

// Every piece after the first came right after a "\x". A decodable piece drops the marker and
// turns its two digits into one byte; any other piece gets the marker put back.
std::string xPass(const std::string& text) {
  auto pieces = cutAt(text, "\\x");
  std::string out = pieces[0];
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    // Digit pairs that mix letter case are refused: \x4a and \x4A decode, but \xaB is left for the
    // literal parser.
    bool ok = piece.size() >= 2 && hexValue(piece[0]) >= 0 && hexValue(piece[1]) >= 0 &&
              !(std::islower(static_cast<unsigned char>(piece[0])) && std::isupper(static_cast<unsigned char>(piece[1]))) &&
              !(std::isupper(static_cast<unsigned char>(piece[0])) && std::islower(static_cast<unsigned char>(piece[1])));
    if (ok) {
      out += static_cast<char>(hexValue(piece[0]) * 16 + hexValue(piece[1]));
      out += piece.substr(2);
    } else {
      out += "\\x" + piece;
    }
  }
  return out;
}

std::string uPass(const std::string& text) {
  auto pieces = cutAt(text, "\\u");
  std::string out = pieces[0];
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    std::size_t n = std::min<std::size_t>(4, piece.size());
    if (n == 0) throw std::runtime_error("bad \\u escape");
    int value = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (hexValue(piece[k]) < 0) throw std::runtime_error("bad \\u escape");
      value = value * 16 + hexValue(piece[k]);
    }
    if (value > 255) throw std::runtime_error("\\u escape above 255");
    out += static_cast<char>(value);
    out += piece.substr(n);
  }
  return out;
}

class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  std::vector<DataPackValue> statements() {
    std::vector<DataPackValue> values;
    while (true) {
      skip(" \t\n");
      if (at_ == text_.size()) return values;
      expect('D');
      skip(" \t");
      expect('(');
      skip(" \t\n");
      values.push_back(value());
      skip(" \t\n");
      expect(')');
      skip(" \t");
      if (at_ < text_.size() && text_[at_] == ';') {
        ++at_;
        skip(" \t");
      }
      // A following statement on the same line is accepted only when the character just before it
      // is ';'. Otherwise statements must be split by a line break.
      if (at_ < text_.size() && text_[at_] != '\n' && text_[at_ - 1] != ';') fail("two statements without ;");
    }
  }

 private:
  [[noreturn]] void fail(const std::string& why) {
    throw std::runtime_error("page does not parse at " + std::to_string(at_) + ": " + why);
  }
  void skip(const char* blanks) {
    while (at_ < text_.size() && std::string_view(blanks).find(text_[at_]) != std::string_view::npos) ++at_;
  }
  void expect(char c) {
    if (at_ >= text_.size() || text_[at_] != c) fail(std::string("expected ") + c);
    ++at_;
  }

  DataPackValue value() {
    if (at_ >= text_.size()) fail("value expected");
    char c = text_[at_];
    if (c == '"' || c == '\'') return literal();
    // Elements are split by ','. A ',' just before ']' is accepted, but an empty slot such as
    // [1,,2] fails with "unexpected character", which is why readDataPage collapses comma runs
    // first.
    if (c == '[') {
      ++at_;
      DataPackRecord list;
      skip(" \t\n");
      while (at_ < text_.size() && text_[at_] != ']') {
        list.push_back(value());
        skip(" \t\n");
        if (at_ < text_.size() && text_[at_] == ',') {
          ++at_;
          skip(" \t\n");
        } else if (at_ < text_.size() && text_[at_] != ']') {
          fail("list separator expected");
        }
      }
      expect(']');
      return DataPackValue(std::move(list));
    }
    // Digits after an optional '-'. A '.' makes the number a double ("2.5", "7."); otherwise it is
    // an int64 ("-3"). Exponents are not read.
    if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
      std::size_t start = at_++;
      while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
      if (at_ < text_.size() && text_[at_] == '.') {
        ++at_;
        while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
        return DataPackValue(std::stod(text_.substr(start, at_ - start)));
      }
      return DataPackValue(static_cast<std::int64_t>(std::stoll(text_.substr(start, at_ - start))));
    }
    fail("unexpected character");
  }

  // Either quote character can open a literal, and only the same one closes it. Unknown escapes
  // keep their backslash, so 'a\q' reads as a, backslash, q.
  DataPackValue literal() {
    char quote = text_[at_++];
    std::string out;
    while (true) {
      if (at_ >= text_.size()) fail("literal not closed");
      char c = text_[at_++];
      if (c == quote) return DataPackValue(std::move(out));
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) fail("literal not closed");
      char e = text_[at_++];
      switch (e) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case '\'': out += '\''; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case '\n': break;
        // Most "\x" escapes were already decoded page-wide. Those left, such as mixed-case ones,
        // need exactly two hex digits here.
        case 'x':
          if (at_ + 2 > text_.size() || hexValue(text_[at_]) < 0 || hexValue(text_[at_ + 1]) < 0) fail("bad \\x");
          out += static_cast<char>(hexValue(text_[at_]) * 16 + hexValue(text_[at_ + 1]));
          at_ += 2;
          break;
        default:
          // Octal takes one to three digits: \101 gives 65, \0 gives a NUL.
          if (e >= '0' && e <= '7') {
            int v = e - '0';
            for (int k = 0; k < 2 && at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '7'; ++k)
              v = v * 8 + (text_[at_++] - '0');
            out += static_cast<char>(v);
          } else {
            out += '\\';
            out += e;
          }
      }
    }
  }

  // Held by reference, so the string given to the constructor must outlive the Parser.
  const std::string& text_;
  std::size_t at_ = 0;
};

}  // namespace

std::string unquotePage(const std::string& page) { return uPass(xPass(percentPass(page))); }

DataPackItems readDataPage(const std::string& page) {
  std::string decoded = unquotePage(page);
  std::string kept;
  std::size_t from = 0;
  // '<=' lets an empty page, or one ending in a line break, still run one last empty line before
  // the loop stops.
  while (from <= decoded.size()) {
    std::size_t end = decoded.find_first_of("\r\n", from);
    std::string line = decoded.substr(from, end == std::string::npos ? std::string::npos : end - from);
    // Only lines starting with D, ')', ',' or ']' survive. Others, including lines that start with
    // a quoted value, are dropped whole.
    if (!line.empty() && std::string_view("D),]").find(line[0]) != std::string_view::npos) {
      if (!kept.empty()) kept += '\n';
      kept += line;
    }
    if (end == std::string::npos) break;
    from = end + ((decoded[end] == '\r' && end + 1 < decoded.size() && decoded[end + 1] == '\n') ? 2 : 1);
  }
  // Runs of ',' become one everywhere in the text, quoted literals included: ",,," becomes ",".
  std::string collapsed;
  for (char c : kept)
    if (!(c == ',' && !collapsed.empty() && collapsed.back() == ',')) collapsed += c;

  DataPackItems items;
  for (auto& value : Parser(collapsed).statements()) {
    // Each statement must be a list whose first element is text; that text is the item code, and
    // repeated codes add to one entry.
    if (!value.isList() || value.list().empty() || !value.list()[0].isText())
      throw std::runtime_error("item without a code");
    const auto& list = value.list();
    auto& records = items[list[0].text()];
    // If the second element is a list, each element from there on is one record, so
    // ["sr",[1,2],[3]] gives two records. Otherwise the remaining elements form one record, so
    // ["x",1,2] gives {1,2}.
    if (list.size() > 1 && list[1].isList()) {
      for (std::size_t i = 1; i < list.size(); ++i) records.push_back(list[i].list());
    } else {
      records.push_back(DataPackRecord(list.begin() + 1, list.end()));
    }
  }
  return items;
}

}  // namespace kestro::testing
