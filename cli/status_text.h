#pragma once
// Status texts: each is an English translation key with printf-style "%s" and "%d"
// places. The key is translated first (foundation/translation.h), then its places are
// filled in order with the given values; places beyond the values stay as they are.

#include <initializer_list>
#include <string>
#include <string_view>

namespace kestro {

std::string statusText(std::string_view key, std::initializer_list<std::string_view> values = {});

// The filling alone, for an already translated text.
std::string fillPlaces(std::string_view text, std::initializer_list<std::string_view> values);

}  // namespace kestro
