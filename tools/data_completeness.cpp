/*
 * Judges whether a data node's parts make a whole envelope. summarisePartIndices counts distinct
 * part indices and the highest one, and any part without an index forbids gapless.
 * endsWithEndOfCentralDirectory checks the last part's tail for a ZIP end record.
 */
#include "tools/data_completeness.h"

#include <algorithm>
#include <set>

#include "ostrel/zip_records.h"

namespace kestro {

PartIndexSummary summarisePartIndices(const std::vector<SubjectNode>& parts) {
  PartIndexSummary summary;
  std::set<std::uint64_t> indices;
  bool unreadable = false;
  for (const SubjectNode& part : parts) {
    if (part.part_index) {
      indices.insert(*part.part_index);
    } else {
      unreadable = true;
    }
  }
  summary.distinct = indices.size();
  summary.highest = indices.empty() ? 0 : *indices.rbegin();
  // For example, indices {1, 2, 3} give distinct 3 and highest 3, so gapless. Indices {1, 3} give
  // distinct 2 and highest 3, so not gapless.
  summary.gapless = !unreadable && !indices.empty() && summary.highest == summary.distinct;
  return summary;
}

bool endsWithEndOfCentralDirectory(std::string_view bytes) {
  using namespace zip_records;
  if (bytes.size() < END_LENGTH) return false;
  // The comment-length field is 16 bits, and the comment can be no longer than the bytes that
  // precede the record.
  const std::size_t longestComment = std::min<std::size_t>(0xFFFF, bytes.size() - END_LENGTH);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (std::size_t comment = 0; comment <= longestComment; ++comment) {
    const std::size_t at = bytes.size() - END_LENGTH - comment;
    // The record must start at `at`, and its last two bytes must equal the number of bytes after
    // it.
    if (get32(data + at) == END_SIGNATURE && get16(data + at + END_LENGTH - 2) == comment) return true;
  }
  return false;
}

}  // namespace kestro
