/*
 * Returns the given name when the predicate reports it free, else the first free numbered variant
 * of its last component's stem.
 */
#include "storage/free_remote_name.h"

namespace kestro {

std::string freeRemoteName(std::string_view remoteName, const NameTaken& taken) {
  const std::string name(remoteName);
  if (!taken(name)) return name;
  const std::size_t lastSeparator = name.find_last_of("/\\");
  const std::size_t componentStart = lastSeparator == std::string::npos ? 0 : lastSeparator + 1;
  // A dot counts only inside the last component: "a.b/c" becomes "a.b/c (1)" and "dir/x.tar.gz"
  // becomes "dir/x.tar (1).gz".
  const std::size_t dot = name.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot >= componentStart;
  const std::string stem = hasExtension ? name.substr(0, dot) : name;
  const std::string extension = hasExtension ? name.substr(dot + 1) : std::string();
  // Numbers count up from 1 until taken returns false.
  for (unsigned long number = 1;; ++number) {
    std::string candidate = stem + " (" + std::to_string(number) + ")";
    if (hasExtension) candidate += "." + extension;
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace kestro
