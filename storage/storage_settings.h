#pragma once
// The settings the storage layer is given when it is set up (the front end reads them
// from kestro.ini); fixed for the life of a NodeManager.

#include <cstdint>
#include <filesystem>
#include <string>

#include "ostrel/envelope.h"

namespace kestro {

inline constexpr int DEFAULT_SPLIT_SIZE = 5;
inline constexpr std::uint64_t SPLIT_SIZE_UNIT = 1048576;

struct StorageSettings {
  // Part size of data uploads in MiB; anything below 1 means the default.
  int splitSize = DEFAULT_SPLIT_SIZE;
  // The envelope pass phrase (CRYPTFILE_PASSWORD); only its first 8 characters form the key.
  std::string envelopePassPhrase = std::string(CRYPTFILE_PASSWORD_DEFAULT);
  // The upload resume journal (storage/upload_journal.h); empty: uploads are neither
  // journaled nor resumed. Front ends give the program's own, beside kestro.ini
  // (resumeJournalFor in foundation/startup_settings.h).
  std::filesystem::path resumeJournal;

  // MAX_ATTACH_SIZE: the part size in bytes.
  std::uint64_t maxAttachSize() const {
    return SPLIT_SIZE_UNIT * static_cast<std::uint64_t>(splitSize >= 1 ? splitSize : DEFAULT_SPLIT_SIZE);
  }
};

}  // namespace kestro
