/*
 * Builds remote names for transfers: numbered variants of a taken name tried in order, and
 * time-stamped names, stamped with the local time to the second.
 */
#include "app/transfer_names.h"

#include <ctime>

namespace kestro {

std::string firstFreeRemoteName(const std::string& remoteName, const std::function<bool(const std::string&)>& taken) {
  const std::size_t dot = remoteName.rfind('.');
  for (int number = 1;; ++number) {
    // Splits at the last dot: "photo.jpg" gives "photo (1).jpg", "a.tar.gz" gives "a.tar (1).gz",
    // and "notes" gives "notes (1)".
    const std::string candidate =
        dot == std::string::npos
            ? remoteName + " (" + std::to_string(number) + ")"
            : remoteName.substr(0, dot) + " (" + std::to_string(number) + ")." + remoteName.substr(dot + 1);
    if (!taken(candidate)) return candidate;
  }
}

std::string timestampedRemoteName(const std::string& baseName, const std::string& stamp) {
  // Unlike firstFreeRemoteName this splits at the first dot, so the whole multi-part extension
  // stays after the stamp.
  const std::size_t dot = baseName.find('.');
  if (dot == std::string::npos) return baseName + "-" + stamp;
  return baseName.substr(0, dot) + "-" + stamp + baseName.substr(dot);
}

std::string uploadTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The POSIX re-entrant form, which fills the caller's own tm rather than a shared one.
  localtime_r(&now, &local);
  // Fourteen digits plus the terminator fit well within the buffer.
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
  return text;
}

}  // namespace kestro
