/*
 * Splits subjects and search texts at single blanks to get index words: a subject's distinct
 * words, the whole words and the final word prefix that a searched text implies, and the exclusive
 * upper bound that turns a prefix into a range scan.
 */
#include "mailservice/subject_index.h"

#include <algorithm>

namespace kestro::mailservice {

namespace {
// Every blank ends a piece, so there is always one more piece than blanks and neighbouring blanks
// give empty pieces: "a  b" gives "a", "", "b".
std::vector<std::string_view> splitAtBlanks(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  while (true) {
    std::size_t at = text.find(' ', from);
    pieces.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return pieces;
    from = at + 1;
  }
}
}  // namespace

std::vector<std::string> subjectWords(std::string_view subject) {
  std::vector<std::string> words;
  for (auto piece : splitAtBlanks(subject)) {
    if (piece.empty()) continue;
    if (std::find(words.begin(), words.end(), piece) == words.end()) words.emplace_back(piece);
  }
  return words;
}

std::vector<std::string> requiredWords(std::string_view needle) {
  auto pieces = splitAtBlanks(needle);
  std::vector<std::string> words;
  // The first and last pieces may be parts of longer words ("ab cd ef" lies inside "xab cd efg"),
  // so only the inner pieces are whole words.
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i)
    if (!pieces[i].empty()) words.emplace_back(pieces[i]);
  return words;
}

std::optional<std::string> requiredWordPrefix(std::string_view needle) {
  auto pieces = splitAtBlanks(needle);
  if (pieces.size() < 2 || pieces.back().empty()) return std::nullopt;
  return std::string(pieces.back());
}

// Trailing 0xFF bytes are dropped and the last byte left is raised by one: "ab\xff" becomes "ac".
std::optional<std::string> prefixUpperBound(std::string_view prefix) {
  std::string bound(prefix);
  while (!bound.empty()) {
    auto last = static_cast<unsigned char>(bound.back());
    if (last != 0xff) {
      bound.back() = static_cast<char>(last + 1);
      return bound;
    }
    bound.pop_back();
  }
  return std::nullopt;
}

}  // namespace kestro::mailservice
