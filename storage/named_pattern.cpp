/*
 * Wraps PCRE2's 8-bit API. The constructor compiles the pattern once into a Compiled holder that
 * frees it. Each search makes its own match data, runs one match from offset 0 and reads every
 * named group out of the pattern's name table.
 */
#include "storage/named_pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace kestro {

struct NamedPattern::Compiled {
  pcre2_code* code = nullptr;
  ~Compiled() { pcre2_code_free(code); }
};

NamedPattern::NamedPattern(const std::string& pattern) : compiled_(std::make_unique<Compiled>()) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error,
                                  &offset, nullptr);
  if (!compiled_->code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw std::invalid_argument("bad pattern " + pattern + ": " + reinterpret_cast<const char*>(message));
  }
}

// Defined here, where Compiled is complete, because std::unique_ptr needs the full type to delete
// it.
NamedPattern::~NamedPattern() = default;

std::optional<std::map<std::string, std::string>> NamedPattern::search(std::string_view text) const {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
      pcre2_match_data_create_from_pattern(compiled_->code, nullptr), &pcre2_match_data_free);
  if (!match) throw std::bad_alloc();
  const int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                             match.get(), nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) throw std::runtime_error("pattern search failed with PCRE2 error " + std::to_string(rc));

  std::uint32_t count = 0;
  std::uint32_t entrySize = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(compiled_->code, PCRE2_INFO_NAMECOUNT, &count);
  pcre2_pattern_info(compiled_->code, PCRE2_INFO_NAMEENTRYSIZE, &entrySize);
  pcre2_pattern_info(compiled_->code, PCRE2_INFO_NAMETABLE, &table);
  const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(match.get());

  std::map<std::string, std::string> groups;
  for (std::uint32_t i = 0; i < count; ++i) {
    const PCRE2_SPTR entry = table + i * entrySize;
    // Each name table entry holds the group number in two bytes, high byte first, then the
    // nul-terminated name. Entries are entrySize bytes apart.
    const int group = (entry[0] << 8) | entry[1];
    const std::string name(reinterpret_cast<const char*>(entry + 2));
    const PCRE2_SIZE start = offsets[2 * group];
    // A group that took no part in the match is left out of the map rather than given an empty
    // text.
    if (start == PCRE2_UNSET) continue;
    groups[name] = std::string(text.substr(start, offsets[2 * group + 1] - start));
  }
  return groups;
}

}  // namespace kestro
