#pragma once
// Keeps clients that connect and then send nothing, or a byte now and then, from holding
// the service's workers. The HTTP library gives each connection a worker for its whole
// life and times out only single reads, so a connection that drips its request holds its
// worker for ever. The guard therefore
// - runs the server's connections on a pool that grows with them (WorkerPool), so that a
//   connection never waits for another one to end;
// - gives each connection `headTimeout` for its TLS handshake and its request head, and
//   each kept-alive connection the keep-alive time plus `headTimeout` for its next head,
//   and closes it when that passes (bodies and answers are timed by the library);
// - lets one address hold at most `maxPerAddress` connections: a new one beyond that
//   closes the address's oldest connection that is still waiting for a request head
//   (or itself, when every other one is busy with a request);
// - keeps idle kept-alive connections from starving others: when every worker is taken
//   and a new connection waits for one, the connection that has sat longest between two
//   requests is closed (its client opens a new one when it needs it), so waiting
//   clients get a worker at once instead of after the keep-alive time.
// Connections are known from their TLS handshake on: watch() hooks the server's TLS context.

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace kestro::mailservice {

struct ConnectionLimits {
  std::chrono::milliseconds headTimeout{10000};
  std::chrono::milliseconds keepAlive{10000};
  std::size_t maxPerAddress = 64;
};

// Counts since the start, for the status answer that tests read.
struct ConnectionCounts {
  std::size_t opened = 0;   // TLS connections begun
  std::size_t open = 0;     // not yet closed
  std::size_t resumed = 0;  // handshakes that resumed an earlier TLS session
};

// A task queue for httplib that starts a thread whenever no thread is free, up to
// `maxThreads` (beyond that, connections wait for a thread, and `saturated` is called,
// without the pool's lock, for each task that has to wait), and lets threads beyond
// `minThreads` end after a while without work.
class WorkerPool : public httplib::TaskQueue {
 public:
  WorkerPool(std::size_t minThreads, std::size_t maxThreads, std::function<void()> saturated = {});
  ~WorkerPool() override;
  void enqueue(std::function<void()> task) override;
  void shutdown() override;

 private:
  void work();
  void reapEnded();  // joins threads that ended; mutex_ held

  const std::size_t minThreads_, maxThreads_;
  const std::function<void()> saturated_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::list<std::function<void()>> tasks_;
  std::map<std::thread::id, std::thread> threads_;
  std::list<std::thread::id> ended_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

class ConnectionGuard {
 public:
  static constexpr std::size_t MAX_WORKERS = 512;

  explicit ConnectionGuard(ConnectionLimits limits);
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // Hooks the server's TLS context (call while the server sets it up); the guard must
  // outlive every connection of that context.
  void watch(SSL_CTX& context);
  // The request head of the request's connection is complete.
  void headReceived(const httplib::Request& request);
  // The request's answer is written: the connection waits for its next head.
  void answered(const httplib::Request& request);
  // Every worker is taken and a connection waits: closes the connection idle longest
  // between two requests, if there is one.
  void relieve();
  // The service is stopping: closes every connection that waits for a request head. The
  // HTTP library notices a stop only between two requests, so an idle kept-alive
  // connection would hold the stop for its whole keep-alive time. Requests under way
  // are answered; their connections end after the answer.
  void closeIdle();
  ConnectionCounts counts() const;

  struct Connection;
  // The connection's TLS state is being freed: its socket closes next.
  void closedConnection(Connection* connection);

 private:
  static void onTlsInfo(const SSL* ssl, int where, int ret);
  void opened(SSL* ssl);
  void handshakeDone(SSL* ssl);
  void closeLocked(Connection& connection, const char* why);
  void watchdog();
  Connection* connectionOf(const httplib::Request& request) const;

  const ConnectionLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable stopWatch_;
  std::list<Connection*> connections_;  // oldest first
  std::map<std::string, std::size_t> perAddress_;  // open, not yet closing
  std::size_t opened_ = 0, resumed_ = 0;
  bool stopping_ = false;
  std::thread watchdog_;
};

}  // namespace kestro::mailservice
