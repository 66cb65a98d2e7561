/*
 * Translates a status key, then puts the given values into its "%s" and "%d" places in order;
 * places beyond the values stay as written, and values beyond the places are dropped.
 */
#include "cli/status_text.h"

#include "foundation/translation.h"

namespace kestro {

std::string fillPlaces(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string filled;
  auto value = values.begin();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Example: "%d of %s" with {"3"} gives "3 of %s", because the second place finds no value
    // left.
    const bool place = text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'd');
    if (place && value != values.end()) {
      filled += *value++;
      ++i;
    } else {
      filled += text[i];
    }
  }
  return filled;
}

std::string statusText(std::string_view key, std::initializer_list<std::string_view> values) {
  return fillPlaces(get_translate_text(key), values);
}

}  // namespace kestro
