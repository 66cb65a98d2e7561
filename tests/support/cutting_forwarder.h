#pragma once
// CuttingForwarder: a loopback TCP forwarder between a client under test and a server,
// which can cut one connection in the middle of a transfer. Armed with cutAfter, it lets
// the next N bytes in the given direction through (on any connection) and then closes
// that connection on both sides; later connections pass untouched until it is armed
// again. It listens on 127.0.0.1 only and stops with its destructor.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestro::testing {

class CuttingForwarder {
 public:
  enum class Direction { ToServer, ToClient };

  explicit CuttingForwarder(int targetPort);
  ~CuttingForwarder();
  CuttingForwarder(const CuttingForwarder&) = delete;
  CuttingForwarder& operator=(const CuttingForwarder&) = delete;

  int port() const { return port_; }
  void cutAfter(Direction direction, std::size_t bytes);
  // Connections cut so far; connections accepted so far.
  std::size_t cuts() const { return cuts_; }
  std::size_t connections() const { return connections_; }

 private:
  void acceptLoop();
  void relay(int client);

  int targetPort_;
  int listener_ = -1;
  int port_ = 0;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::mutex mutex_;
  bool armed_ = false;
  Direction direction_ = Direction::ToServer;
  std::size_t remaining_ = 0;
  std::atomic<std::size_t> cuts_{0};
  std::atomic<std::size_t> connections_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> relays_;
  std::thread acceptor_;
};

}  // namespace kestro::testing
