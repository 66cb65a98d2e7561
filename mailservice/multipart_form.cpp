/*
 * Parses multipart/form-data request bodies. multipartBoundary takes the boundary from a
 * Content-Type value, and parseMultipartForm splits the body at its delimiter lines and reads each
 * part's header block with readHeaders. Header values go through readHeaderValue and
 * readParameters, which lower-case the first token and parameter names and undo backslash escapes
 * in quoted values. Any malformed input throws MalformedForm, as do more than 1000 parts or a part
 * header block over 16 KiB.
 */
#include "mailservice/multipart_form.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace kestro::mailservice {

namespace {

// Checked before each part is read, so the 1001st part throws.
constexpr std::size_t MAX_PARTS = 1000;
constexpr std::size_t MAX_HEADER_BLOCK = 16 * 1024;

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast avoids passing a negative char to tolower for bytes of 128 and above.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool isTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  // Controls, space, DEL, bytes of 128 and above, and the listed separators end a token.
  if (u <= 32 || u >= 127) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// Reads `; name[=value]` parameters after a header value's first token.
struct Parameter {
  std::string name;
  std::optional<std::string> value;
};

// `text` starts at the first ';'. For example, `; name="a\"b"; filename` gives name = a"b and
// filename with no value. Repeated names are all kept.
std::vector<Parameter> readParameters(std::string_view text) {
  std::vector<Parameter> parameters;
  std::size_t i = 0;
  auto skipBlanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  while (true) {
    skipBlanks();
    if (i == text.size()) return parameters;
    if (text[i] != ';') throw MalformedForm("bad header parameters");
    ++i;
    skipBlanks();
    std::size_t start = i;
    while (i < text.size() && isTokenChar(text[i])) ++i;
    if (i == start) throw MalformedForm("empty header parameter name");
    Parameter parameter{lower(text.substr(start, i - start)), std::nullopt};
    skipBlanks();
    if (i < text.size() && text[i] == '=') {
      ++i;
      skipBlanks();
      std::string value;
      if (i < text.size() && text[i] == '"') {
        ++i;
        bool closed = false;
        while (i < text.size()) {
          char c = text[i++];
          if (c == '"') {
            closed = true;
            break;
          }
          if (c == '\\') {
            // A backslash as the last byte leaves `closed` false, so the value counts as
            // unterminated.
            if (i == text.size()) break;
            c = text[i++];
          }
          value += c;
        }
        if (!closed) throw MalformedForm("unterminated quoted parameter");
      } else {
        std::size_t valueStart = i;
        while (i < text.size() && isTokenChar(text[i])) ++i;
        if (i == valueStart) throw MalformedForm("empty header parameter value");
        value = std::string(text.substr(valueStart, i - valueStart));
      }
      parameter.value = std::move(value);
    }
    parameters.push_back(std::move(parameter));
  }
}

// Splits a header value into its first token and the parameters after it.
std::pair<std::string, std::vector<Parameter>> readHeaderValue(std::string_view value) {
  value = trim(value);
  // The first ';' ends the head; quoted parameter values after it may still hold ';'.
  std::size_t end = value.find(';');
  std::string head = lower(trim(value.substr(0, end)));
  return {head, end == std::string_view::npos ? std::vector<Parameter>{} : readParameters(value.substr(end))};
}

FormPart readHeaders(std::string_view block) {
  // Unfold: a line that begins with a blank or tab continues the one before.
  std::vector<std::string> lines;
  std::size_t from = 0;
  // An empty line gets an entry of its own, which then fails the colon check below.
  while (from <= block.size()) {
    std::size_t at = block.find("\r\n", from);
    std::string_view line = block.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (lines.empty()) throw MalformedForm("continuation line without a header");
      // For example, "Content-Disposition: form-data;" followed by a line " name=\"a\"" becomes
      // "Content-Disposition: form-data; name=\"a\"".
      lines.back() += ' ';
      lines.back() += trim(line);
    } else {
      lines.emplace_back(line);
    }
    if (at == std::string_view::npos) break;
    from = at + 2;
  }
  FormPart part;
  bool haveDisposition = false;
  for (const auto& line : lines) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) throw MalformedForm("bad part header line");
    std::string name = lower(std::string_view(line).substr(0, colon));
    for (char c : name)
      if (!isTokenChar(c)) throw MalformedForm("bad part header name");
    std::string_view value = std::string_view(line).substr(colon + 1);
    if (name == "content-disposition") {
      if (haveDisposition) throw MalformedForm("two Content-Disposition headers");
      haveDisposition = true;
      auto [type, parameters] = readHeaderValue(value);
      if (type != "form-data") throw MalformedForm("part is not form-data");
      bool haveName = false;
      for (auto& parameter : parameters) {
        if (parameter.name == "name") {
          if (!parameter.value || haveName) throw MalformedForm("bad name parameter");
          part.name = *parameter.value;
          haveName = true;
        } else if (parameter.name == "filename") {
          if (part.filename) throw MalformedForm("two filename parameters");
          // A bare `filename` gives an empty string, which is still told apart from a part without
          // the parameter.
          part.filename = parameter.value.value_or(std::string());
        }
      }
      if (!haveName) throw MalformedForm("part without a name");
    } else if (name == "content-type") {
      // The type is kept as sent, not lower-cased. Headers other than the three handled here are
      // ignored.
      part.contentType = std::string(trim(value));
    } else if (name == "content-transfer-encoding") {
      std::string encoding = lower(trim(value));
      // Only identity encodings pass, so a value is always the raw bytes of the part.
      if (encoding != "binary" && encoding != "8bit" && encoding != "7bit")
        throw MalformedForm("unsupported transfer encoding");
    }
  }
  if (!haveDisposition) throw MalformedForm("part without Content-Disposition");
  return part;
}

}  // namespace

std::string multipartBoundary(std::string_view contentType) {
  auto [type, parameters] = readHeaderValue(contentType);
  if (type != "multipart/form-data") throw MalformedForm("not multipart/form-data");
  for (auto& parameter : parameters) {
    if (parameter.name != "boundary") continue;
    // The boundary must hold 1 to 70 bytes and must not end with a space.
    if (!parameter.value || parameter.value->empty() || parameter.value->size() > 70)
      throw MalformedForm("bad boundary");
    if (parameter.value->back() == ' ') throw MalformedForm("bad boundary");
    return *parameter.value;
  }
  throw MalformedForm("no boundary");
}

std::vector<FormPart> parseMultipartForm(std::string_view body, std::string_view boundary) {
  // The CRLF before each boundary belongs to the delimiter, not to the content of the part before
  // it.
  const std::string delimiter = "\r\n--" + std::string(boundary);
  const std::boyer_moore_horspool_searcher searcher(delimiter.begin(), delimiter.end());

  // Finds the next delimiter line at or after `from`: "\r\n--boundary" followed by optional
  // blanks and CRLF, or by "--" (the close delimiter). Returns its position and sets
  // `afterLine` to the offset after it and `closing` for the close delimiter.
  auto nextDelimiter = [&](std::size_t from, std::size_t& afterLine, bool& closing) -> std::size_t {
    while (true) {
      auto found = std::search(body.begin() + static_cast<std::ptrdiff_t>(from), body.end(), searcher);
      if (found == body.end()) return std::string_view::npos;
      std::size_t at = static_cast<std::size_t>(found - body.begin());
      std::size_t i = at + delimiter.size();
      if (body.substr(i, 2) == "--") {
        closing = true;
        afterLine = i + 2;
        return at;
      }
      while (i < body.size() && (body[i] == ' ' || body[i] == '\t')) ++i;
      if (body.substr(i, 2) == "\r\n") {
        closing = false;
        afterLine = i + 2;
        return at;
      }
      // Not a delimiter line: the text belongs to the part's content.
      from = at + 1;
    }
  };

  // The body may open with the delimiter itself (no CRLF before it) or with a preamble.
  std::size_t afterLine = 0;
  bool closing = false;
  std::string firstLine = delimiter.substr(2);
  std::size_t first;
  if (body.substr(0, firstLine.size()) == firstLine) {
    // Pretend a CRLF precedes it so that the same rule applies.
    std::string head = "\r\n" + std::string(body.substr(0, std::min(body.size(), firstLine.size() + 80)));
    std::size_t i = delimiter.size();
    if (head.substr(i, 2) == "--") throw MalformedForm("form without parts");
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
    if (head.substr(i, 2) != "\r\n") throw MalformedForm("bad first delimiter line");
    // Subtracting 2 undoes the prepended CRLF. With boundary "b" and body "--b\r\n…", i is 5, and
    // the headers start at body offset 5.
    afterLine = i + 2 - 2;
    first = 0;
  } else {
    // A preamble is skipped, but it must end with CRLF for the delimiter to be found.
    first = nextDelimiter(0, afterLine, closing);
    if (first == std::string_view::npos) throw MalformedForm("no delimiter line");
    if (closing) throw MalformedForm("form without parts");
  }

  std::vector<FormPart> parts;
  std::size_t cursor = afterLine;
  while (true) {
    if (parts.size() >= MAX_PARTS) throw MalformedForm("too many parts");
    std::size_t headerEnd = body.find("\r\n\r\n", cursor);
    std::size_t contentStart;
    std::string_view headerBlock;
    if (body.substr(cursor, 2) == "\r\n") {
      // A blank line right after the delimiter means the part has no header lines.
      throw MalformedForm("part without headers");
    }
    // Only the block's length is limited; the search for its end may scan the rest of the body.
    if (headerEnd == std::string_view::npos || headerEnd - cursor > MAX_HEADER_BLOCK)
      throw MalformedForm("part header block not closed");
    headerBlock = body.substr(cursor, headerEnd - cursor);
    contentStart = headerEnd + 4;
    FormPart part = readHeaders(headerBlock);
    // The content ends at the CRLF that begins the next delimiter line; an empty value has
    // that CRLF right after the header block's blank line.
    std::size_t next = nextDelimiter(contentStart - 2, afterLine, closing);
    if (next == std::string_view::npos) throw MalformedForm("part not closed by a delimiter");
    if (next < contentStart) {
      part.value = std::string_view();
    } else {
      part.value = body.substr(contentStart, next - contentStart);
    }
    parts.push_back(std::move(part));
    // Bytes after the close delimiter are ignored.
    if (closing) return parts;
    cursor = afterLine;
  }
}

}  // namespace kestro::mailservice
