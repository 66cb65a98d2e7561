#include "storage/node_id.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace kestro {

std::string nodeIdForTime(double secondsSinceEpoch) {
  return std::to_string(static_cast<std::uint64_t>(std::floor(secondsSinceEpoch * 100)) + 100);
}

std::string generateNodeID() {
  static std::atomic<std::uint64_t> lastIssued{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Whole hundredths from the integer clock: a double would round 1200000000.567 × 100 wrongly.
  const auto hundredths = std::chrono::duration_cast<std::chrono::milliseconds>(now).count() / 10;
  std::uint64_t id = static_cast<std::uint64_t>(hundredths) + 100;
  std::uint64_t last = lastIssued.load();
  do {
    if (id <= last) id = last + 1;
  } while (!lastIssued.compare_exchange_weak(last, id));
  return std::to_string(id);
}

}  // namespace kestro
