#pragma once
// Node names as stored in the name field of a subject: the UTF-8 bytes of the name in
// Base64 whose character for 63 is "-" instead of "/" ("+" and "=" padding stay), so
// the field never holds a blank or a slash. "Docs" is "RG9jcw==", "ßß" is "w5-Dnw==".

#include <string>
#include <string_view>

namespace kestro {

// The Base64 characters for 62 and 63.
inline constexpr std::string_view BASE64_ALTCHAR = "+-";

// `name` is UTF-8 text; the empty name gives the empty text.
std::string encode_name(std::string_view name);

// The name as UTF-8 text. Bytes that are not valid UTF-8 are read as GB2312 (names
// written by older clients) and converted. Throws StoredFormatError when the field is
// not Base64 of this alphabet or its bytes are neither UTF-8 nor GB2312.
std::string decode_name(std::string_view encodedName);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates).
bool isValidUtf8(std::string_view bytes);

}  // namespace kestro
