#include "ostrel/date_time.h"

#include <ctime>
#include <vector>

namespace kestro {

std::string getCurrentDateTimeStr(std::string_view format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string pattern(format);
  if (pattern.empty()) return {};
  // strftime gives 0 both for "too small" and for an empty result; grow a few times, then accept empty.
  for (std::size_t size = 64; size <= 64 * 1024; size *= 4) {
    std::vector<char> buffer(size);
    if (std::size_t n = std::strftime(buffer.data(), buffer.size(), pattern.c_str(), &local)) {
      return std::string(buffer.data(), n);
    }
  }
  return {};
}

}  // namespace kestro
