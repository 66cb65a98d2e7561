#pragma once
// GatedProxy: an HTTP CONNECT proxy on a free loopback port, for tests that must stop a
// run between two of its requests. The web client opens one connection per request
// (through the proxy's tunnel when one is set), so a connection is a request. Before a
// tunnel opens, the gate is called with the connection's number (from 1) on the
// connection's own thread: it may do another run's work first (the request waits) and
// answers whether to open the tunnel or to refuse it, as a broken network would.
// The destructor closes every tunnel and waits for its threads.

#include <functional>
#include <memory>
#include <string>

namespace kestro::testing {

class GatedProxy {
 public:
  using Gate = std::function<bool(int connection)>;

  GatedProxy();  // listens at once; throws std::runtime_error when it cannot
  ~GatedProxy();
  GatedProxy(const GatedProxy&) = delete;
  GatedProxy& operator=(const GatedProxy&) = delete;

  std::string address() const;  // "127.0.0.1:PORT", the form --proxy takes
  void setGate(Gate gate);      // an empty gate opens every tunnel
  int connections() const;      // CONNECT requests met so far

  struct State;  // shared with the proxy's threads

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestro::testing
