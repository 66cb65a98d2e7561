/*
 * Converts node names to and from the name field by running the ostrel Base64 codec and exchanging
 * its characters for 62 and 63 with BASE64_ALTCHAR. Decoding first rejects characters of the
 * codec's own alphabet and "/", then checks the bytes as UTF-8 and, failing that, converts them
 * from GB2312 with iconv; every failure ends in StoredFormatError.
 */
#include "storage/node_names.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "ostrel/base64_alt.h"
#include "storage/stored_format_error.h"

namespace kestro {

namespace {

// The kestro.ini alphabet differs from ours only in the characters for 62 and 63, so the
// codec there serves both once those two are swapped.
std::string swapAlphabet(std::string text, std::string_view from, std::string_view to) {
  // Each character equal to from[0] or from[1] is replaced in one pass, so a text already holding
  // a character of `to` keeps it unchanged.
  for (char& c : text) {
    if (c == from[0]) c = to[0];
    else if (c == from[1]) c = to[1];
  }
  return text;
}

std::optional<std::string> gb2312ToUtf8(std::string_view bytes) {
  iconv_t converter = iconv_open("UTF-8", "GB2312");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string input(bytes);
  // Room for the converted text; if iconv runs short of it, it stops early, and the check below
  // treats that like a bad sequence.
  std::string output(bytes.size() * 2 + 4, '\0');
  char* in = input.data();
  std::size_t inLeft = input.size();
  char* out = output.data();
  std::size_t outLeft = output.size();
  const std::size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
  iconv_close(converter);
  // An error return and unconsumed input both count as failure, so a half-converted name is never
  // returned.
  if (result == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
  output.resize(output.size() - outLeft);
  return output;
}

}  // namespace

std::string encode_name(std::string_view name) {
  return swapAlphabet(encodeB64AltChar(name), B64ALTCHAR, BASE64_ALTCHAR);
}

std::string decode_name(std::string_view encodedName) {
  const std::string text(encodedName);
  // Characters foreign to this alphabet would otherwise pass through the swap.
  if (text.find_first_of(std::string(B64ALTCHAR) + "/") != std::string::npos) {
    throw StoredFormatError("name field is not Base64: " + text);
  }
  std::optional<std::string> bytes = decodeB64AltChar(swapAlphabet(text, BASE64_ALTCHAR, B64ALTCHAR));
  if (!bytes) throw StoredFormatError("name field is not Base64: " + text);
  if (isValidUtf8(*bytes)) return *bytes;
  if (std::optional<std::string> converted = gb2312ToUtf8(*bytes)) return *converted;
  throw StoredFormatError("name field is neither UTF-8 nor GB2312: " + text);
}

bool isValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    std::size_t extra;
    char32_t code;
    if (lead < 0x80) { ++i; continue; }
    if (lead >= 0xC2 && lead <= 0xDF) { extra = 1; code = lead & 0x1F; }
    else if (lead >= 0xE0 && lead <= 0xEF) { extra = 2; code = lead & 0x0F; }
    else if (lead >= 0xF0 && lead <= 0xF4) { extra = 3; code = lead & 0x07; }
    else return false;
    // The lead needs `extra` bytes after it: for the two bytes E0 A0, extra is 2 and 0 + 2 >= 2
    // rejects the cut-off sequence.
    if (i + extra >= bytes.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong three- and four-byte forms, code points past 0x10FFFF and surrogates fail here: E0
    // 80 80 gives 0, below 0x800; ED A0 80 gives 0xD800.
    if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace kestro
