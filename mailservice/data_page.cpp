/*
 * Builds the script of a data page. The PageValue factories each set one kind and its payload, and
 * writeTo() serializes by kind, recursing into lists. Text goes through pageLiteral().
 * DataPage::add() appends one D([...]); line per item, and html() wraps the collected lines in the
 * fixed page frame.
 */
#include "mailservice/data_page.h"

namespace kestro::mailservice {

PageValue PageValue::text(std::string bytes) {
  PageValue v;
  v.kind_ = Kind::Text;
  v.bytes_ = std::move(bytes);
  return v;
}

PageValue PageValue::listedSubject(std::string bytes) {
  PageValue v;
  v.kind_ = Kind::ListedSubject;
  v.bytes_ = std::move(bytes);
  return v;
}

PageValue PageValue::number(std::int64_t value) {
  PageValue v;
  v.kind_ = Kind::Number;
  v.number_ = value;
  return v;
}

PageValue PageValue::list(std::vector<PageValue> values) {
  PageValue v;
  v.kind_ = Kind::List;
  v.values_ = std::move(values);
  return v;
}

// Lists nest to any depth: a list holding the text "a" and the number 3 writes ["a",3].
void PageValue::writeTo(std::string& out) const {
  switch (kind_) {
    case Kind::Text: out += pageLiteral(bytes_); break;
    case Kind::ListedSubject: out += pageLiteral(bytes_, true); break;
    case Kind::Number: out += std::to_string(number_); break;
    case Kind::List:
      out += '[';
      for (std::size_t i = 0; i < values_.size(); ++i) {
        if (i) out += ',';
        values_[i].writeTo(out);
      }
      out += ']';
      break;
  }
}

// The reserve covers only the two quotes; each escaped byte adds three more bytes.
std::string pageLiteral(std::string_view bytes, bool escapeEquals) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  for (unsigned char c : bytes) {
    // Octal escapes for: the quote characters and backslash (literal grammar), "%" (the
    // reader's percent pass), "," (comma runs collapse even inside literals), line breaks
    // and other control bytes (the reader works line by line).
    bool risky = c < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\' || c == '%' || c == ',';
    if (escapeEquals && c == '=') {
      out += "\\u003d";
    } else if (risky) {
      // Three octal digits cover every byte value. For example, a line feed (10) becomes \012 and
      // "%" (37) becomes \045.
      out += '\\';
      out += static_cast<char>('0' + (c >> 6));
      out += static_cast<char>('0' + ((c >> 3) & 7));
      out += static_cast<char>('0' + (c & 7));
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

void DataPage::add(const std::string& code, std::vector<PageValue> values) {
  // For example, add("x", {number(1)}) appends D(["x",1]); followed by a newline.
  script_ += "D([";
  script_ += pageLiteral(code);
  for (const auto& value : values) {
    script_ += ',';
    value.writeTo(script_);
  }
  script_ += "]);\n";
}

std::string DataPage::html() const {
  return "<html><head><meta content=\"text/html; charset=UTF-8\" http-equiv=\"content-type\"></head>\n"
         "<body><script type=\"text/javascript\">\n" +
         script_ + "</script>\n</body></html>\n";
}

}  // namespace kestro::mailservice
