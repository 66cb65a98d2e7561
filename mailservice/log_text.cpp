/*
 * Escapes a text and cuts it to a bounded length, so that request data can be written into the
 * log.
 */
#include "mailservice/log_text.h"

namespace kestro::mailservice {

std::string loggable(std::string_view text, std::size_t maxBytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  const std::size_t shown = text.size() < maxBytes ? text.size() : maxBytes;
  out.reserve(shown + 8);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // For example, a line feed becomes \x0a and a backslash becomes \x5c, so an escape in the
    // output can't be confused with one in the input.
    if (c < 0x20 || c > 0x7e || c == '\\') {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (shown < text.size()) out += "...";
  return out;
}

}  // namespace kestro::mailservice
