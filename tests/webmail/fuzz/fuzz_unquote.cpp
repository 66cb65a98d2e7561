// unquote either decodes or raises EscapeDecodingError; the result is never longer than
// the input, and text without any escape character comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "webmail/escape_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    std::string decoded = kestro::unquote(text);
    if (decoded.size() > text.size()) std::abort();
    if (text.find_first_of("%\\") == std::string_view::npos && decoded != text) std::abort();
  } catch (const kestro::EscapeDecodingError&) {
  }
  try {
    (void)kestro::unquoteUStrUnicode(text);
  } catch (const kestro::EscapeDecodingError&) {
  }
  return 0;
}
