#pragma once
// The value encoding of kestro.ini: standard Base64 (RFC 4648) whose characters for
// 62 and 63 are the backquote and the tilde instead of "+" and "/"; "=" padding
// stays; one line, no breaks.

#include <optional>
#include <string>
#include <string_view>

namespace kestro {

// The two substitute characters, for 62 and 63 in that order.
inline constexpr std::string_view B64ALTCHAR = "`~";

std::string encodeB64AltChar(std::string_view data);

// Nothing when the text is not valid Base64 in this alphabet.
std::optional<std::string> decodeB64AltChar(std::string_view text);

}  // namespace kestro
