#include "webmail/escape_decoding.h"

namespace kestro {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isLowerHexLetter(char c) { return c >= 'a' && c <= 'f'; }
bool isUpperHexLetter(char c) { return c >= 'A' && c <= 'F'; }

std::string decodePercent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hexValue(text[i + 1]);
      int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The text is cut at every "\x"; a piece that starts with two hex digits whose letters
// share one case closes its cut with the byte they give, any other piece keeps its "\x".
// Scanning the input (never the output) is what keeps a produced "\" from starting a
// new escape.
std::string decodeBackslashX(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      char a = text[i + 2];
      char b = text[i + 3];
      int high = hexValue(a);
      int low = hexValue(b);
      bool mixedCase = (isLowerHexLetter(a) && isUpperHexLetter(b)) ||
                       (isUpperHexLetter(a) && isLowerHexLetter(b));
      if (high >= 0 && low >= 0 && !mixedCase) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 4;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

std::string decodeBackslashU(std::string_view text, int maxCode) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'u') {
      // The escape reaches to the next "\u" cut or four characters, whichever is first.
      std::size_t start = i + 2;
      std::size_t end = start;
      while (end < text.size() && end - start < 4 &&
             !(text[end] == '\\' && end + 1 < text.size() && text[end + 1] == 'u'))
        ++end;
      if (end == start) throw EscapeDecodingError("bad \\u escape: no hex digits");
      int code = 0;
      for (std::size_t k = start; k < end; ++k) {
        int digit = hexValue(text[k]);
        if (digit < 0) throw EscapeDecodingError("bad \\u escape: non-hex character");
        code = code * 16 + digit;
      }
      if (code > maxCode)
        throw EscapeDecodingError("bad \\u escape: code " + std::to_string(code) + " out of range");
      out.push_back(static_cast<char>(code));
      i = end;
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

}  // namespace

std::string unquote(std::string_view text) {
  return unquoteUStr(decodeBackslashX(decodePercent(text)));
}

std::string unquoteUStr(std::string_view text) { return decodeBackslashU(text, 255); }

std::string unquoteUStrUnicode(std::string_view text) { return decodeBackslashU(text, 127); }

}  // namespace kestro
