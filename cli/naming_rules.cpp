/*
 * Name helpers for uploads and downloads: a time stamp inserted before the first dot of a name, a
 * free local path found by appending ".1", and the checks that decide whether a name can be stored
 * remotely or used locally.
 */
#include "cli/naming_rules.h"

#include "ostrel/date_time.h"

namespace kestro {

std::string timestampedName(std::string_view baseName, std::string_view stamp) {
  // The first dot is used, so a leading dot gives an empty stem: ".bashrc" becomes
  // "-<stamp>.bashrc".
  const std::size_t dot = baseName.find('.');
  if (dot == std::string_view::npos) return std::string(baseName) + "-" + std::string(stamp);
  return std::string(baseName.substr(0, dot)) + "-" + std::string(stamp) + std::string(baseName.substr(dot));
}

std::string uploadTimeStamp() { return getCurrentDateTimeStr("%Y%m%d%H%M%S"); }

std::filesystem::path freeLocalPath(const std::filesystem::path& path, const LocalPathTaken& taken) {
  std::filesystem::path candidate = path;
  while (taken(candidate)) candidate += ".1";
  return candidate;
}

}  // namespace kestro

namespace kestro {

bool isStorableRemoteName(std::string_view name) {
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos;
}

bool isUsableLocalName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length of 3 makes the NUL character part of the set; a plain literal would end at
  // it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace kestro
