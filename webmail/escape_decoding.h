#pragma once
// Escape decoding of texts that come back from the mail service: subjects, dates and
// whole data pages carry percent escapes, "\x" escapes and "\u" escapes.
//
// All functions work on bytes and return a new string; the input is not changed.

#include <stdexcept>
#include <string>
#include <string_view>

namespace kestro {

// A "\u" escape that does not decode (no hex digits, a non-hex character among the
// four, or a code above the limit). There is no pass-through for such an escape: the
// decoding of the whole text fails.
class EscapeDecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Percent escapes ("%4F"), then "\x" escapes ("\x4f", "\x4F"; mixed-case pairs and
// malformed escapes pass through untouched), then "\u" escapes as unquoteUStr.
// A byte produced by one pass is never decoded again by the same pass.
// Throws EscapeDecodingError for a bad "\u" escape.
std::string unquote(std::string_view text);

// "\u" escapes on byte text: "\u" followed by up to four hex digits whose value is at
// most 255 becomes that byte ("\u00e9" gives the byte E9).
// Throws EscapeDecodingError for anything else after "\u".
std::string unquoteUStr(std::string_view text);

// The same on text that is already Unicode (UTF-8 in, UTF-8 out): only codes up to 127
// are accepted, so the result stays valid UTF-8 when the input was.
// Throws EscapeDecodingError for anything else after "\u".
std::string unquoteUStrUnicode(std::string_view text);

}  // namespace kestro
