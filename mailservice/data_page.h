#pragma once
// Data pages: the HTML page whose script carries one call D([...]) per data item, one
// call per line, as the web client reads them. Text values are written as double-quoted
// literals whose risky bytes are octal escapes, so that they survive the reader's
// page-wide escape decoding (percent, "\x", "\u"), its collapsing of comma runs and its
// line filter, and reach its records byte for byte.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::mailservice {

class PageValue {
 public:
  static PageValue text(std::string bytes);
  // A text in which "=" is written as the escape \u003d, as thread-list subjects were.
  static PageValue listedSubject(std::string bytes);
  static PageValue number(std::int64_t value);
  static PageValue list(std::vector<PageValue> values);

  void writeTo(std::string& out) const;
  // The elements of a list value (empty for other kinds).
  const std::vector<PageValue>& values() const { return values_; }

 private:
  enum class Kind { Text, ListedSubject, Number, List };
  Kind kind_ = Kind::Text;
  std::string bytes_;
  std::int64_t number_ = 0;
  std::vector<PageValue> values_;
};

// `bytes` as a double-quoted literal.
std::string pageLiteral(std::string_view bytes, bool escapeEquals = false);

class DataPage {
 public:
  // Appends D(["code", values...]). A "bunched" item passes one list per record.
  void add(const std::string& code, std::vector<PageValue> values);
  // The whole page.
  std::string html() const;

 private:
  std::string script_;
};

}  // namespace kestro::mailservice
