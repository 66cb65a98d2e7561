#pragma once
// LatencyRelay: a loopback TCP forwarder that makes a local service look far away.
// It listens on 127.0.0.1 (a free port unless one is given), and for each connection it accepts opens one to
// 127.0.0.1:`targetPort` and forwards bytes both ways, each byte arriving `oneWayDelay`
// after it was read. With `bitsPerSecond` above 0, each direction is also a line of that
// rate shared by all connections: bytes leave one after another at that rate, then take
// the delay. The relay reads no further from a side whose bytes still wait beyond a
// window of the line's bandwidth-delay product (and at least 1 MiB), so senders feel
// the cap as they would on a real line.
//
// An end closed or reset on one side is passed on to the other after the bytes still
// on their way. The relay forwards bytes blindly: TLS passes through untouched.
//
// One thread serves every connection. stop() (also run by the destructor) closes the
// listening socket and every open connection and joins the thread; any thread may call
// it, once or more.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kestro::testing {

struct LatencyRelayOptions {
  int targetPort = 0;
  int listenPort = 0;  // 0: a free one
  std::chrono::microseconds oneWayDelay{0};
  std::uint64_t bitsPerSecond = 0;  // 0: no cap
};

class LatencyRelay {
 public:
  // Starts listening and forwarding; throws std::runtime_error when it cannot listen.
  explicit LatencyRelay(LatencyRelayOptions options);
  ~LatencyRelay();
  LatencyRelay(const LatencyRelay&) = delete;
  LatencyRelay& operator=(const LatencyRelay&) = delete;

  int port() const;  // where clients connect
  void stop();

  std::size_t connectionsAccepted() const;  // since the start
  std::size_t connectionsOpen() const;      // forwarded pairs not yet closed
  std::uint64_t bytesToTarget() const;      // delivered to the target so far
  std::uint64_t bytesFromTarget() const;    // delivered to clients so far

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestro::testing
