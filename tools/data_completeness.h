#pragma once
// When a data node's parts make a whole envelope. An upload cut short leaves the first
// parts only; a deletion cut short (parts are trashed newest first) leaves the first
// parts only too; either may leave a gap. Data is complete when its part indices run
// 1..n without a gap and the last part ends with the ZIP end-of-central-directory
// record, which the envelope's archive always ends with.

#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/subject_node.h"

namespace kestro {

struct PartIndexSummary {
  std::uint64_t distinct = 0;  // distinct valid indices (a part stored twice counts once)
  std::uint64_t highest = 0;
  bool gapless = false;        // indices are exactly 1..highest, and there is at least one
};

// Over the data parts of one data node; parts without a readable index break the run.
PartIndexSummary summarisePartIndices(const std::vector<SubjectNode>& parts);

// True when `bytes` (the tail of an archive) ends with an end-of-central-directory
// record whose comment length matches the bytes after it.
bool endsWithEndOfCentralDirectory(std::string_view bytes);

}  // namespace kestro
