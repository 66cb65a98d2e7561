#include "storage/node_id.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>

namespace kestro {

namespace {

std::string randomDigits() {
  // Seeded from the system's entropy: a clock seed would repeat in two processes started
  // together, which is the case these digits are for. Seeded again in a forked child,
  // which would otherwise go on with its parent's sequence.
  static std::mutex lock;
  static std::mt19937_64 random;
  static pid_t seededFor = 0;
  std::uniform_int_distribution<std::uint64_t> pick(0, 99999999);
  static_assert(NODE_ID_RANDOM_DIGITS == 8, "the format below writes eight digits");
  std::uint64_t value = 0;
  {
    std::lock_guard guard(lock);
    if (seededFor != ::getpid()) {
      std::random_device entropy;
      random.seed((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy());
      seededFor = ::getpid();
    }
    value = pick(random);
  }
  char digits[NODE_ID_RANDOM_DIGITS + 1];
  std::snprintf(digits, sizeof digits, "%08llu", static_cast<unsigned long long>(value));
  return digits;
}

}  // namespace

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
  return std::to_string(id) + randomDigits();
}

}  // namespace kestro
