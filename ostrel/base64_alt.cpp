/*
 * Converts between bytes and the backquote/tilde Base64 alphabet. Both directions swap those two
 * characters with "+" and "/" and let nettle handle standard Base64.
 */
#include "ostrel/base64_alt.h"

#include <nettle/base64.h>

#include <algorithm>

namespace kestro {

std::string encodeB64AltChar(std::string_view data) {
  // Four characters per started group of three bytes (5 bytes give 8), padding included.
  std::string text(BASE64_ENCODE_RAW_LENGTH(data.size()), '\0');
  base64_encode_raw(text.data(), data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
  std::replace(text.begin(), text.end(), '+', B64ALTCHAR[0]);
  std::replace(text.begin(), text.end(), '/', B64ALTCHAR[1]);
  return text;
}

std::optional<std::string> decodeB64AltChar(std::string_view text) {
  std::string standard(text);
  // The standard characters are foreign to this alphabet: refuse them rather than accept two spellings.
  if (standard.find_first_of("+/") != std::string::npos) return std::nullopt;
  std::replace(standard.begin(), standard.end(), B64ALTCHAR[0], '+');
  std::replace(standard.begin(), standard.end(), B64ALTCHAR[1], '/');
  // Text whose length is not a multiple of 4, such as 6 characters, is refused before nettle sees
  // it.
  if (standard.size() % 4 != 0) return std::nullopt;

  base64_decode_ctx ctx;
  base64_decode_init(&ctx);
  // The decode length is an upper bound. The buffer is cut down to the count that nettle reports.
  std::string data(BASE64_DECODE_LENGTH(standard.size()), '\0');
  std::size_t length = data.size();
  if (!base64_decode_update(&ctx, &length, reinterpret_cast<std::uint8_t*>(data.data()), standard.size(),
                            standard.data()) ||
      !base64_decode_final(&ctx)) {
    return std::nullopt;
  }
  data.resize(length);
  return data;
}

}  // namespace kestro
