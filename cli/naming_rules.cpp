#include "cli/naming_rules.h"

#include "ostrel/date_time.h"

namespace kestro {

std::string freeRemoteName(std::string_view remoteName, const NameTaken& taken) {
  const std::string name(remoteName);
  if (!taken(name)) return name;
  const std::size_t lastSeparator = name.find_last_of("/\\");
  const std::size_t componentStart = lastSeparator == std::string::npos ? 0 : lastSeparator + 1;
  const std::size_t dot = name.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot >= componentStart;
  const std::string stem = hasExtension ? name.substr(0, dot) : name;
  const std::string extension = hasExtension ? name.substr(dot + 1) : std::string();
  for (unsigned long number = 1;; ++number) {
    std::string candidate = stem + " (" + std::to_string(number) + ")";
    if (hasExtension) candidate += "." + extension;
    if (!taken(candidate)) return candidate;
  }
}

std::string timestampedName(std::string_view baseName, std::string_view stamp) {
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
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace kestro
