#pragma once
// The word index behind subject searches. A subject is indexed as its words (runs of bytes
// between blanks). A search for "every subject that contains X" can then start from the
// index instead of reading every thread: each piece of X that has a blank on both sides
// must be a whole word of a matching subject, and the piece after X's last blank must
// begin a word. Candidates found so are still checked for the containment itself.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::mailservice {

// The distinct words of a subject, in first-seen order.
std::vector<std::string> subjectWords(std::string_view subject);

// Whole words that any subject containing `needle` must have (possibly none).
std::vector<std::string> requiredWords(std::string_view needle);

// A word prefix that any subject containing `needle` must have: the piece after the last
// blank, when `needle` has a blank and that piece is not empty.
std::optional<std::string> requiredWordPrefix(std::string_view needle);

// The smallest byte text greater than every text that begins with `prefix`;
// nothing when there is none (prefix of 0xFF bytes only).
std::optional<std::string> prefixUpperBound(std::string_view prefix);

}  // namespace kestro::mailservice
