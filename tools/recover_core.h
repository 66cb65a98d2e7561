#pragma once
// The recover tool without its window: rebuilds a file from attachment parts saved by
// hand ("part" + index + "_" ... ".ks"), given in part order. The parts are joined in
// the order given into a temporary file, which is decoded (attachment envelope) into
// the target. Neither the part indexes nor the size of the result are checked: parts
// in the wrong order, a missing part or a foreign file make the decode fail.
// Any thread may call these; memory stays bounded whatever the file size.

#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "ostrel/envelope.h"

namespace kestro {

class RecoverError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws RecoverError saying what failed (no parts, an unreadable part, a join or
// decode failure); `target` is then untouched and no temporary file remains.
void recoverFromPartsOrThrow(const std::vector<std::filesystem::path>& parts, const std::filesystem::path& target,
                             std::string_view passPhrase = CRYPTFILE_PASSWORD_DEFAULT);

// Joins part files in order and decodes them into `target`.
// Returns false when a part cannot be read or the result does not decode (the reason
// goes to the diagnostic log); `target` is then untouched and no temporary file remains.
bool recoverFromParts(const std::vector<std::filesystem::path>& parts, const std::filesystem::path& target,
                      std::string_view passPhrase = CRYPTFILE_PASSWORD_DEFAULT);

}  // namespace kestro
