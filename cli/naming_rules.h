#pragma once
// The naming rules of uploads and downloads: how a name that is already taken becomes a
// free one (for remote names the storage layer's rule, storage/free_remote_name.h, which
// the upload command also applies under the target's lock), and how a time stamp goes
// into an uploaded file's name. Pure functions; the caller says what "taken" means.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "storage/free_remote_name.h"

namespace kestro {

using LocalPathTaken = std::function<bool(const std::filesystem::path&)>;

// The time-stamped name of an uploaded file: "name-<stamp>.rest" split at the first "."
// of the base name ("archive.tar.gz" -> "archive-<stamp>.tar.gz"), or "name-<stamp>".
std::string timestampedName(std::string_view baseName, std::string_view stamp);

// The local time now as 14 digits, "%Y%m%d%H%M%S".
std::string uploadTimeStamp();

// A local path that `taken` does not know: `path` itself, or `path` with ".1" appended
// as often as needed ("a.txt" -> "a.txt.1" -> "a.txt.1.1").
std::filesystem::path freeLocalPath(const std::filesystem::path& path, const LocalPathTaken& taken);

}  // namespace kestro

namespace kestro {

// Whether a local file or folder name can be stored as one remote name: not empty and
// free of "/" and "\" (a remote path reads "\" as "/", so "a\b.txt" would land in a
// folder "a").
bool isStorableRemoteName(std::string_view name);

// Whether a stored name can become a local file name inside a chosen folder without
// leading out of it: not empty, not "." or "..", and free of "/", "\" and NUL.
// Stored names come from the mailbox and are not trusted.
bool isUsableLocalName(std::string_view name);

}  // namespace kestro
