#pragma once
// Decides, at the configured rates, which requests the service answers wrongly on purpose
// (test option). Safe to call from any thread.

#include <cstdint>
#include <mutex>
#include <optional>
#include <random>

namespace kestro::mailservice {

class FaultInjector {
 public:
  FaultInjector(double failRate, double lostReplyRate, std::optional<std::uint64_t> seed);

  // True for the share of data requests to answer with HTTP 500 instead of handling them.
  bool failThisRequest();
  // True for the share of stored sends to answer with a broken page.
  bool loseThisReply();

 private:
  bool draw(double rate);

  double failRate_;
  double lostReplyRate_;
  std::mutex mutex_;
  std::mt19937_64 random_;
};

}  // namespace kestro::mailservice
