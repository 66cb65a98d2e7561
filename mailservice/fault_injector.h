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
  // `failSendsAfter` k: every send after the k-th of this run is refused (a line that
  // drops at a chosen part of an upload); nothing: sends fail only at `failRate`.
  FaultInjector(double failRate, double lostReplyRate, std::optional<std::uint64_t> seed,
                std::optional<std::uint64_t> failSendsAfter = std::nullopt);

  // True for the share of data requests to answer with HTTP 500 instead of handling them.
  bool failThisRequest();
  // True for the share of stored sends to answer with a broken page.
  bool loseThisReply();
  // Counts one send; true when it comes after the k-th (see the constructor).
  bool failThisSend();

 private:
  bool draw(double rate);

  double failRate_;
  double lostReplyRate_;
  std::optional<std::uint64_t> failSendsAfter_;
  std::uint64_t sendsSeen_ = 0;
  std::mutex mutex_;
  std::mt19937_64 random_;
};

}  // namespace kestro::mailservice
