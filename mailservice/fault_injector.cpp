/*
 * All draws come from one mt19937_64 under the mutex. It is seeded from the option when given, so
 * a run can be repeated, and from random_device otherwise.
 */
#include "mailservice/fault_injector.h"

namespace kestro::mailservice {

FaultInjector::FaultInjector(double failRate, double lostReplyRate, std::optional<std::uint64_t> seed,
                             std::optional<std::uint64_t> failSendsAfter)
    : failRate_(failRate),
      lostReplyRate_(lostReplyRate),
      failSendsAfter_(failSendsAfter),
      random_(seed ? *seed : std::random_device{}()) {}

bool FaultInjector::failThisRequest() { return draw(failRate_); }

bool FaultInjector::loseThisReply() { return draw(lostReplyRate_); }

bool FaultInjector::failThisSend() {
  if (!failSendsAfter_) return false;
  std::lock_guard lock(mutex_);
  // With k = 2, the first two calls return false and every later call returns true.
  return ++sendsSeen_ > *failSendsAfter_;
}

bool FaultInjector::draw(double rate) {
  // Rates of 0 or less and 1 or more decide without a draw and without the lock.
  if (rate <= 0.0) return false;
  if (rate >= 1.0) return true;
  std::lock_guard lock(mutex_);
  return std::uniform_real_distribution<double>(0.0, 1.0)(random_) < rate;
}

}  // namespace kestro::mailservice
