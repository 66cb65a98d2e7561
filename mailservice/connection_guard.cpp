/*
 * Provides a worker pool that grows on demand and a guard over the server's TLS connections.
 * WorkerPool keeps minThreads workers and adds one when queued tasks outnumber idle workers, up to
 * maxThreads. Surplus workers end after IDLE_THREAD_END idle, and the saturated callback runs when
 * a task must wait. ConnectionGuard hooks an SSL_CTX through watch: a handshake start attaches a
 * Connection record to the SSL object, headReceived and answered move its deadline, and a watchdog
 * thread closes connections that miss it. OpenSSL freeing the TLS state deletes the record.
 */
#include "mailservice/connection_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <mutex>

namespace kestro::mailservice {

namespace {

using Clock = std::chrono::steady_clock;

// A thread beyond the pool's minimum ends after this long without work.
constexpr auto IDLE_THREAD_END = std::chrono::seconds(30);
// Deadlines are checked this often, so a timeout can act up to 100 ms late.
constexpr auto WATCH_STEP = std::chrono::milliseconds(100);

std::string peerAddress(int fd) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  // A failed lookup gives "?", and all such connections share that one address for the per-address
  // limit.
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return "?";
  char text[INET6_ADDRSTRLEN] = "?";
  if (peer.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
  else if (peer.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, text, sizeof text);
  return text;
}

}  // namespace

// ---- WorkerPool

WorkerPool::WorkerPool(std::size_t minThreads, std::size_t maxThreads, std::function<void()> saturated)
    : minThreads_(minThreads),
      maxThreads_(maxThreads < minThreads ? minThreads : maxThreads),
      saturated_(std::move(saturated)) {
  // The lock is held while starting threads, so no new worker reads threads_ before its own entry
  // is in place.
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < minThreads_; ++i) {
    std::thread thread([this] { work(); });
    threads_.emplace(thread.get_id(), std::move(thread));
  }
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::enqueue(std::function<void()> task) {
  bool mustWait = false;
  {
    std::lock_guard lock(mutex_);
    // Threads that ended on their own are joined before the size check below decides whether to
    // add one.
    reapEnded();
    tasks_.push_back(std::move(task));
    // With 2 idle workers and 3 queued tasks, one thread is added if the pool is below maxThreads.
    // Otherwise the task waits in the queue and saturated_ runs.
    if (idle_ < tasks_.size()) {
      if (threads_.size() < maxThreads_) {
        std::thread thread([this] { work(); });
        threads_.emplace(thread.get_id(), std::move(thread));
      } else {
        mustWait = true;
      }
    }
    wake_.notify_one();
  }
  // The callback runs after mutex_ is released.
  if (mustWait && saturated_) saturated_();
}

void WorkerPool::shutdown() {
  std::map<std::thread::id, std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // The threads are swapped out under the lock but joined outside it, because each worker must
    // take mutex_ to see stopping_. ended_ is cleared because its threads are among those joined
    // below.
    threads.swap(threads_);
    ended_.clear();
  }
  wake_.notify_all();
  for (auto& [id, thread] : threads)
    if (thread.joinable()) thread.join();
}

void WorkerPool::reapEnded() {
  for (auto id : ended_) {
    auto found = threads_.find(id);
    if (found == threads_.end()) continue;
    found->second.join();  // it has left work() and holds no lock
    threads_.erase(found);
  }
  ended_.clear();
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    // woken is false only after a timeout with no task and no stop. idle_ counts the waiting
    // workers for enqueue's growth check.
    bool woken = wake_.wait_for(lock, IDLE_THREAD_END, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    // Queued tasks are run before stopping_ is checked, so tasks pending at shutdown still run.
    if (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
      continue;
    }
    if (stopping_) return;
    // A worker ends only after an idle timeout, and only while more threads remain than
    // minThreads, not counting those already ending. It records its id for reapEnded to join,
    // since a thread cannot join itself.
    if (!woken && threads_.size() - ended_.size() > minThreads_) {
      ended_.push_back(std::this_thread::get_id());
      return;
    }
  }
}

// ---- ConnectionGuard

struct ConnectionGuard::Connection {
  ConnectionGuard* guard = nullptr;
  int fd = -1;
  std::string address;
  // The time by which a request head must arrive; the watchdog closes the connection after it.
  Clock::time_point deadline;
  Clock::time_point idleSince;
  bool waitingForHead = true;
  bool answeredOnce = false;  // waiting for a head then means: idle between two requests
  bool closing = false;
  // Set on the first completed handshake, so a later handshake does not count the resumption
  // again.
  bool handshakeCounted = false;
  // The record's place in connections_, so it can be erased without a search when freed.
  std::list<Connection*>::iterator position;
};

namespace {

// Called as OpenSSL frees a connection's TLS state, before the server closes its socket.
void freeConnection(void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*) {
  if (!pointer) return;
  auto* connection = static_cast<ConnectionGuard::Connection*>(pointer);
  connection->guard->closedConnection(connection);
}

int connectionIndex() {
  // Created once, with freeConnection as the free callback, so each SSL object carrying a
  // Connection releases it when OpenSSL frees that SSL.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &freeConnection);
  return index;
}

}  // namespace

ConnectionGuard::ConnectionGuard(ConnectionLimits limits) : limits_(limits) {
  connectionIndex();
  watchdog_ = std::thread([this] { watchdog(); });
}

ConnectionGuard::~ConnectionGuard() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopWatch_.notify_all();
  watchdog_.join();
  // The server has freed its connections before the guard goes; nothing is left but in a crash.
  for (auto* connection : connections_) delete connection;
}

void ConnectionGuard::watch(SSL_CTX& context) {
  // Each SSL finds the guard again through its context's app data.
  SSL_CTX_set_app_data(&context, this);
  SSL_CTX_set_info_callback(&context, &ConnectionGuard::onTlsInfo);
}

void ConnectionGuard::onTlsInfo(const SSL* ssl, int where, int) {
  if (!(where & (SSL_CB_HANDSHAKE_START | SSL_CB_HANDSHAKE_DONE))) return;
  auto* guard = static_cast<ConnectionGuard*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (!guard) return;
  if (where & SSL_CB_HANDSHAKE_START) guard->opened(const_cast<SSL*>(ssl));
  if (where & SSL_CB_HANDSHAKE_DONE) guard->handshakeDone(const_cast<SSL*>(ssl));
}

void ConnectionGuard::handshakeDone(SSL* ssl) {
  auto* connection = static_cast<Connection*>(SSL_get_ex_data(ssl, connectionIndex()));
  if (!connection) return;
  std::lock_guard lock(mutex_);
  if (connection->handshakeCounted) return;
  connection->handshakeCounted = true;
  if (SSL_session_reused(ssl)) ++resumed_;
}

void ConnectionGuard::opened(SSL* ssl) {
  if (SSL_get_ex_data(ssl, connectionIndex())) return;  // a later handshake of a known connection
  auto* connection = new Connection;
  connection->guard = this;
  connection->fd = SSL_get_fd(ssl);
  connection->address = peerAddress(connection->fd);
  // The first deadline gives headTimeout, counted from the handshake start, for the first request
  // head.
  connection->deadline = Clock::now() + limits_.headTimeout;
  SSL_set_ex_data(ssl, connectionIndex(), connection);

  std::lock_guard lock(mutex_);
  ++opened_;
  connection->position = connections_.insert(connections_.end(), connection);
  std::size_t& open = perAddress_[connection->address];
  // With a limit of 4, the fifth connection from one address closes the oldest listed connection
  // from that address that is still waiting for a head and not closing. If there is none, the new
  // connection itself is closed.
  if (++open <= limits_.maxPerAddress) return;
  Connection* victim = connection;
  for (auto* other : connections_) {
    if (other != connection && other->address == connection->address && other->waitingForHead && !other->closing) {
      victim = other;
      break;
    }
  }
  closeLocked(*victim, "too many connections from its address");
}

void ConnectionGuard::closedConnection(Connection* connection) {
  {
    std::lock_guard lock(mutex_);
    connections_.erase(connection->position);
    // closeLocked has already lowered the address count of a closing connection, so lowering it
    // again here would undercount.
    if (!connection->closing) {
      auto count = perAddress_.find(connection->address);
      if (count != perAddress_.end() && --count->second == 0) perAddress_.erase(count);
    }
  }
  delete connection;
}

// Shutting the socket down wakes the worker waiting on it, which then ends the connection;
// the socket stays open (and its number taken) until the connection's TLS state is freed.
void ConnectionGuard::closeLocked(Connection& connection, const char* why) {
  // This returns early on a repeat call, so the watchdog, relieve and closeIdle can all reach one
  // connection and lower its count only once.
  if (connection.closing) return;
  connection.closing = true;
  auto count = perAddress_.find(connection.address);
  if (count != perAddress_.end() && --count->second == 0) perAddress_.erase(count);
  ::shutdown(connection.fd, SHUT_RDWR);
  spdlog::debug("connection from {} closed: {}", connection.address, why);
}

ConnectionGuard::Connection* ConnectionGuard::connectionOf(const httplib::Request& request) const {
  // A request without an SSL object has no tracked connection.
  if (!request.ssl) return nullptr;
  return static_cast<Connection*>(SSL_get_ex_data(request.ssl, connectionIndex()));
}

void ConnectionGuard::headReceived(const httplib::Request& request) {
  Connection* connection = connectionOf(request);
  if (!connection) return;
  std::lock_guard lock(mutex_);
  connection->waitingForHead = false;
}

void ConnectionGuard::answered(const httplib::Request& request) {
  Connection* connection = connectionOf(request);
  if (!connection) return;
  std::lock_guard lock(mutex_);
  connection->waitingForHead = true;
  connection->answeredOnce = true;
  connection->idleSince = Clock::now();
  // With keepAlive at 5 s and headTimeout at 10 s, a connection with no new head is closed 15 s
  // after the answer.
  connection->deadline = connection->idleSince + limits_.keepAlive + limits_.headTimeout;
}

void ConnectionGuard::relieve() {
  std::lock_guard lock(mutex_);
  // Picks the connection that has been idle longest between two requests. Connections still
  // waiting for their first request are left to the head timeout.
  Connection* idlest = nullptr;
  for (auto* connection : connections_)
    if (connection->waitingForHead && connection->answeredOnce && !connection->closing &&
        (!idlest || connection->idleSince < idlest->idleSince))
      idlest = connection;
  if (idlest) closeLocked(*idlest, "idle while others wait for a worker");
}

void ConnectionGuard::closeIdle() {
  // Connections in the middle of a request keep running; only those waiting for a head are closed.
  std::lock_guard lock(mutex_);
  for (auto* connection : connections_)
    if (connection->waitingForHead) closeLocked(*connection, "the service stops");
}

ConnectionCounts ConnectionGuard::counts() const {
  std::lock_guard lock(mutex_);
  // opened_ counts every connection since start, the list size gives those still open, and
  // resumed_ counts reused TLS sessions.
  return ConnectionCounts{opened_, connections_.size(), resumed_};
}

void ConnectionGuard::watchdog() {
  std::unique_lock lock(mutex_);
  // wait_for releases the mutex between sweeps and returns true once stopping_ is set, which ends
  // the loop.
  while (!stopWatch_.wait_for(lock, WATCH_STEP, [this] { return stopping_; })) {
    const auto now = Clock::now();
    for (auto* connection : connections_)
      if (connection->waitingForHead && !connection->closing && now > connection->deadline)
        closeLocked(*connection, "no request head in time");
  }
}

}  // namespace kestro::mailservice
