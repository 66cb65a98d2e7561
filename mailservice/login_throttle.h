#pragma once
// Slows password guessing. Failed logins are counted per user name (known or not, so that
// the answers tell nothing about which users exist) and per client address. Past a few
// free failures, each further failure closes that name or address for a while that doubles
// with every failure up to a cap; while closed, logins are refused without a password
// check. Counts are forgotten after a quiet spell, and a successful login clears its name's
// count. An address where a user name has logged in before is not held back by failures of
// that name elsewhere, so a guesser cannot keep the real user out.
// Any thread may call any operation.

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace kestro::mailservice {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  struct Policy {
    int freeUserFailures = 5;
    int freeAddressFailures = 20;
    std::chrono::seconds firstDelay{1};
    std::chrono::seconds maxUserDelay{60};
    std::chrono::seconds maxAddressDelay{300};
    std::chrono::seconds forgetAfter{15 * 60};
  };

  LoginThrottle() = default;
  explicit LoginThrottle(Policy policy) : policy_(policy) {}

  // How long a login of `user` from `address` must still wait; zero: it may be tried now.
  std::chrono::seconds wait(const std::string& user, const std::string& address, Clock::time_point now = Clock::now());
  void failed(const std::string& user, const std::string& address, Clock::time_point now = Clock::now());
  void succeeded(const std::string& user, const std::string& address, Clock::time_point now = Clock::now());

 private:
  struct Failures {
    int count = 0;
    Clock::time_point last;
    Clock::time_point closedUntil;
  };
  static std::string userKey(const std::string& user);
  void forgetOld(Clock::time_point now);  // mutex_ held

  Policy policy_;
  std::mutex mutex_;
  std::map<std::string, Failures> users_;
  std::map<std::string, Failures> addresses_;
  std::map<std::string, std::set<std::string>> trustedAddresses_;  // user key -> addresses it logged in from
};

}  // namespace kestro::mailservice
