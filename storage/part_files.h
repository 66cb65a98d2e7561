#pragma once
// Part files: a data upload cuts the envelope file of a local file into parts of a
// fixed byte size and attaches each part, as its own file, to one message. A part
// file is named "part" + its 1-based index + "_" + a unique middle + ".ks"; the recover
// tool reads files of that name back, so the name is part of the stored format.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "storage/temporary_file.h"

namespace kestro {

inline constexpr std::string_view PART_FILE_SUFFIX = ".ks";

// "part" + index + "_": the start of the name of part `index` (1-based).
std::string partFilePrefix(std::size_t index);

// The name of the file attached to part `index`: partFilePrefix(index), six random
// letters and digits, PART_FILE_SUFFIX ("part3_q7Zk2B.ks").
std::string partAttachmentName(std::size_t index);

// The number of parts an envelope of `envelopeSize` bytes is cut into (0 for 0 bytes).
// Throws std::invalid_argument when `partSize` is 0.
std::uint64_t countParts(std::uint64_t envelopeSize, std::uint64_t partSize);

// One part while it is handed to the caller. `file` holds exactly the part's bytes;
// it is removed when the callback returns unless the callback calls file.keep().
struct EnvelopePart {
  std::size_t index = 0;   // 1-based
  std::uint64_t size = 0;  // bytes in this part: partSize, or less for the last one
  std::uint64_t count = 0; // number of parts of the whole envelope
  TemporaryFile file;
};

// Called once per part, in index order; an exception thrown here stops the cutting,
// removes the part's file (unless kept) and passes on to the caller of cutIntoParts.
using PartHandler = std::function<void(EnvelopePart& part)>;

// Cuts `envelope` into parts of `partSize` bytes, streaming: one part is read into one
// buffer, written to a new part file in `folder` (the system's temporary folder when
// empty), handed to `onPart`, then dropped before the next part is read. Gives the
// number of parts. Throws std::invalid_argument for a part size of 0 and
// std::filesystem::filesystem_error when the envelope cannot be read or a part file
// cannot be written; no part file of the failing step is left behind.
std::uint64_t cutIntoParts(const std::filesystem::path& envelope, std::uint64_t partSize,
                           const std::filesystem::path& folder, const PartHandler& onPart);

}  // namespace kestro
