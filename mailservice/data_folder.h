#pragma once
// The service's data folder (--data): the mailbox database, the attachment files and the
// TLS material. A folder the service made, or adopted while it was empty, carries the
// marker file DATA_FOLDER_MARKER; a folder made by an earlier version of the service is
// known by its mailbox database and gets the marker on its first start. Any other folder
// that holds files is refused, so that a mistyped --data never touches someone's files.
// Only a folder the service creates itself is made private (mode 0700).

#include <filesystem>

namespace kestro::mailservice {

inline constexpr const char* DATA_FOLDER_MARKER = "kestro-mailservice.folder";
inline constexpr const char* DATABASE_FILE_NAME = "mailbox.sqlite3";

// Creates `dir` when missing, or checks that it is (or may become) a data folder, and
// leaves the marker in it. Throws std::runtime_error naming the folder when it may not be used.
void prepareDataFolder(const std::filesystem::path& dir);

}  // namespace kestro::mailservice
