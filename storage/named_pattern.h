#pragma once
// NamedPattern: a PCRE2 regular expression with named groups, compiled once and
// searched anywhere in a byte text. Searching is thread-safe (each search has its own
// match data).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestro {

class NamedPattern {
 public:
  // Throws std::invalid_argument when the pattern does not compile.
  explicit NamedPattern(const std::string& pattern);
  ~NamedPattern();
  NamedPattern(const NamedPattern&) = delete;
  NamedPattern& operator=(const NamedPattern&) = delete;

  // The named groups of the first match, or nothing when the pattern is not found.
  std::optional<std::map<std::string, std::string>> search(std::string_view text) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace kestro
