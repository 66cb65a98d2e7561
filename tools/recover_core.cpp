/*
 * Rebuilds a file by copying the part files, in the order given, into a temporary file and then
 * decoding that file into the target. Each failing step throws RecoverError with its reason. Any
 * other std::exception is rewrapped as RecoverError, and recoverFromParts turns a RecoverError
 * into a log line and a false result.
 */
#include "tools/recover_core.h"

#include <fcntl.h>

#include <system_error>

#include "ostrel/diagnostic_log.h"
#include "ostrel/file_helpers.h"
#include "storage/temporary_file.h"

namespace kestro {
namespace {

// Used only after a failed merge to name the part at fault; it gives an empty path when every part
// opens, and the message then says just "file".
std::filesystem::path firstUnreadable(const std::vector<std::filesystem::path>& parts) {
  for (const auto& part : parts) {
    if (!openForReading(part)) return part;
  }
  return {};
}

}  // namespace

void recoverFromPartsOrThrow(const std::vector<std::filesystem::path>& parts, const std::filesystem::path& target,
                             std::string_view passPhrase) {
  if (parts.empty()) throw RecoverError("no part files given");
  try {
    TemporaryFile joined("kestro_recover_", ".tmp");
    {
      // The inner block closes the descriptor before decoding reads the joined file.
      UniqueFd out(::open(joined.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
      if (!out) throw RecoverError("cannot write the temporary file " + joined.path().string());
      if (!merge_files_to_fd(out.get(), parts)) {
        const auto unreadable = firstUnreadable(parts);
        throw RecoverError("cannot read part " + (unreadable.empty() ? std::string("file") : unreadable.string()));
      }
      // The result of close is checked, and a failure there is reported as a write failure.
      if (!out.close()) throw RecoverError("cannot write the temporary file " + joined.path().string());
    }
    try {
      DecodeAttachementOrThrow(joined.path(), target, passPhrase);
    } catch (const std::exception& error) {
      throw RecoverError(std::string("the joined parts do not decode (parts missing, out of order or foreign?): ") +
                         error.what());
    }
  } catch (const RecoverError&) {
    // A RecoverError passes through unchanged; any other exception, such as one from creating the
    // temporary file, is rewrapped below with its own text.
    throw;
  } catch (const std::exception& error) {
    throw RecoverError(error.what());
  }
}

bool recoverFromParts(const std::vector<std::filesystem::path>& parts, const std::filesystem::path& target,
                      std::string_view passPhrase) {
  try {
    recoverFromPartsOrThrow(parts, target, passPhrase);
    return true;
  } catch (const RecoverError& error) {
    // Only the target path and the reason are logged; the pass phrase never appears.
    KS_LOG_WARN("recover into {} failed: {}", target.string(), error.what());
    return false;
  }
}

}  // namespace kestro
