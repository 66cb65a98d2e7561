// The login throttle on a clock of the test's own: how long names and addresses are held
// back after failures, and what they are never held back by.

#include <gtest/gtest.h>

#include "mailservice/login_throttle.h"

namespace kestro::mailservice {
namespace {

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;

TEST(LoginThrottle, DelaysDoubleWithEachFailureUpToTheCapAndAreForgottenLater) {
  LoginThrottle throttle;
  Clock::time_point now{};
  std::vector<long> waits;
  for (int i = 0; i < 13; ++i) {
    now += 1s;
    throttle.failed("alice", "10.0.0.1", now);
    waits.push_back(static_cast<long>(throttle.wait("ALICE", "10.0.0.2", now).count()));
  }
  EXPECT_EQ(waits, (std::vector<long>{0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 60, 60}));
  // After a quiet spell the count starts again.
  now += 16min;
  throttle.failed("alice", "10.0.0.1", now);
  EXPECT_EQ(throttle.wait("alice", "10.0.0.2", now).count(), 0);
}

TEST(LoginThrottle, AnAddressThatLoggedInBeforeIsNotHeldBackByFailuresElsewhere) {
  LoginThrottle throttle;
  Clock::time_point now{};
  throttle.succeeded("alice", "10.0.0.1", now);
  for (int i = 0; i < 10; ++i) throttle.failed("alice", "192.0.2.7", now);
  EXPECT_GT(throttle.wait("alice", "192.0.2.7", now).count(), 0);
  EXPECT_GT(throttle.wait("alice", "10.0.0.9", now).count(), 0);
  EXPECT_EQ(throttle.wait("alice", "10.0.0.1", now).count(), 0);
  EXPECT_EQ(throttle.wait("bob", "10.0.0.9", now).count(), 0);
}

TEST(LoginThrottle, AnAddressTryingManyNamesIsHeldBackForAllOfThem) {
  LoginThrottle throttle;
  Clock::time_point now{};
  for (int i = 0; i < 21; ++i) throttle.failed("user" + std::to_string(i), "192.0.2.7", now);
  EXPECT_EQ(throttle.wait("someone", "192.0.2.7", now).count(), 1);
  EXPECT_EQ(throttle.wait("someone", "192.0.2.8", now).count(), 0);
  // A success elsewhere does not clear an address's count.
  throttle.succeeded("user1", "192.0.2.7", now);
  EXPECT_EQ(throttle.wait("user1", "192.0.2.7", now).count(), 1);
}

}  // namespace
}  // namespace kestro::mailservice
