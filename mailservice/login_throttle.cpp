/*
 * Keeps two maps of failure counts, one keyed by the lowered user key and one by client address,
 * plus a set per user key of addresses that logged in successfully. Every public operation holds
 * the one mutex, and only failed() prunes stale counts.
 */
#include "mailservice/login_throttle.h"

#include <algorithm>
#include <cctype>

namespace kestro::mailservice {

namespace {

// Beyond this many counted names or addresses, old counts go at once.
constexpr std::size_t KEPT_ENTRIES = 10000;
// Trusted addresses kept per user name.
constexpr std::size_t TRUSTED_PER_USER = 16;

// Rounds up, so a closure with 0.2 s left reports 1 s and never reads as zero while it is still in
// force.
std::chrono::seconds remaining(LoginThrottle::Clock::time_point until, LoginThrottle::Clock::time_point now) {
  if (until <= now) return std::chrono::seconds(0);
  return std::chrono::ceil<std::chrono::seconds>(until - now);
}

}  // namespace

// Caps the name at 256 bytes and lowers it, so "Alice" and "alice" share one count and one trusted
// set.
std::string LoginThrottle::userKey(const std::string& user) {
  std::string key = user.substr(0, 256);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// A closed address always counts. A closed user name is skipped only when this address is in that
// name's trusted set.
std::chrono::seconds LoginThrottle::wait(const std::string& user, const std::string& address, Clock::time_point now) {
  const std::string key = userKey(user);
  std::lock_guard lock(mutex_);
  std::chrono::seconds longest{0};
  if (auto found = addresses_.find(address); found != addresses_.end())
    longest = std::max(longest, remaining(found->second.closedUntil, now));
  auto trusted = trustedAddresses_.find(key);
  bool trustedHere = trusted != trustedAddresses_.end() && trusted->second.count(address) > 0;
  if (auto found = users_.find(key); found != users_.end() && !trustedHere)
    longest = std::max(longest, remaining(found->second.closedUntil, now));
  return longest;
}

// Both counts grow on every failure. Pruning runs first so that entries created here are not
// dropped at once.
void LoginThrottle::failed(const std::string& user, const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  forgetOld(now);
  auto count = [&](Failures& failures, int freeFailures, std::chrono::seconds maxDelay) {
    // After a quiet spell longer than forgetAfter, counting starts again from zero.
    if (now - failures.last > policy_.forgetAfter) failures.count = 0;
    failures.last = now;
    ++failures.count;
    const int over = failures.count - freeFailures;
    if (over <= 0) return;
    // With the default policy, a user's 6th failure closes it for 1 s, the 7th for 2 s, and the
    // 12th reaches 64 s, which is capped to 60. The shift stops at 20 so the multiplier cannot
    // overflow.
    auto delay = policy_.firstDelay * (std::int64_t{1} << std::min(over - 1, 20));
    failures.closedUntil = now + std::min<std::chrono::seconds>(delay, maxDelay);
  };
  count(users_[userKey(user)], policy_.freeUserFailures, policy_.maxUserDelay);
  count(addresses_[address], policy_.freeAddressFailures, policy_.maxAddressDelay);
}

// Clears only the name's count, so the address count stays. The address joins the name's trusted
// set.
void LoginThrottle::succeeded(const std::string& user, const std::string& address, Clock::time_point) {
  const std::string key = userKey(user);
  std::lock_guard lock(mutex_);
  users_.erase(key);
  auto& trusted = trustedAddresses_[key];
  // When the set is full, a new address drops the address that sorts first in text order.
  if (trusted.size() >= TRUSTED_PER_USER && !trusted.count(address)) trusted.erase(trusted.begin());
  trusted.insert(address);
}

// Runs only once a table holds KEPT_ENTRIES or more, and drops entries that are both quiet and no
// longer closed.
void LoginThrottle::forgetOld(Clock::time_point now) {
  for (auto* table : {&users_, &addresses_}) {
    if (table->size() < KEPT_ENTRIES) continue;
    for (auto it = table->begin(); it != table->end();) {
      if (now - it->second.last > policy_.forgetAfter && it->second.closedUntil <= now)
        it = table->erase(it);
      else
        ++it;
    }
  }
}

}  // namespace kestro::mailservice
