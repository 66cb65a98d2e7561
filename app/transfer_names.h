#pragma once
// The names a transfer picks when the one it wants is taken, and the time-stamped name
// of an upload. Pure functions: the window asks them before it queues anything.

#include <functional>
#include <string>

namespace kestro {

// The first of "stem (1).ext", "stem (2).ext", ... (split at the last "."; without a
// ".": "name (1)", ...) at which `taken` is false.
std::string firstFreeRemoteName(const std::string& remoteName, const std::function<bool(const std::string&)>& taken);

// `baseName` with "-" and `stamp` put before its first "." (at the end when it has none):
// "archive.tar.gz" -> "archive-<stamp>.tar.gz".
std::string timestampedRemoteName(const std::string& baseName, const std::string& stamp);

// The local time now as fourteen digits, "%Y%m%d%H%M%S".
std::string uploadTimeStamp();

}  // namespace kestro
