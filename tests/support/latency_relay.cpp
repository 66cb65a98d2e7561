/*
 * Relays loopback TCP connections to a target port through one poll thread, holding data back to
 * imitate a slow, distant line. Each read becomes a Chunk whose due time is when it would leave a
 * per-direction line, shared by all connections, plus the one-way delay; writeDue sends chunks
 * once they are due. End of stream travels as an empty chunk behind the data and turns into a
 * half-close. A reset or a failed connect marks the pair broken, and both its sockets are then
 * closed with a reset. Reading pauses while a direction holds a full window of unsent bytes.
 */
#include "tests/support/latency_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestro::testing {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t READ_PIECE = 16 * 1024;
// MIN_WINDOW is the smallest per-direction buffer for a limited line; UNCAPPED_WINDOW applies when
// bitsPerSecond is 0.
constexpr std::size_t MIN_WINDOW = 1024 * 1024;
constexpr std::size_t UNCAPPED_WINDOW = 4 * 1024 * 1024;

// Move-only owner of one descriptor: a move leaves the source at -1, so only one Fd ever closes
// it.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// One direction of the line, shared by all connections: when its next byte may leave.
struct Line {
  std::uint64_t bitsPerSecond = 0;
  // freeAt is when the line finishes the last chunk scheduled on it; the next chunk cannot start
  // before then.
  Clock::time_point freeAt{};
};

struct Chunk {
  Clock::time_point due;
  std::string bytes;
  // sent counts the bytes of this chunk already written, so a partial send resumes where it
  // stopped.
  std::size_t sent = 0;
};

struct Direction {
  Line* line = nullptr;
  std::deque<Chunk> waiting;
  // Sum of the sizes of all queued chunks, partly sent ones included; run and readInto compare it
  // with window to pause reading.
  std::size_t waitingBytes = 0;
  bool endRead = false;   // the sending side closed (or failed)
  bool endPassed = false; // and that end was passed on
};

struct Pair {
  Fd client, target;
  bool connecting = true;
  bool broken = false;
  Direction up;    // client to target
  Direction down;  // target to client
};

}  // namespace

struct LatencyRelay::Impl {
  LatencyRelayOptions options;
  Fd listener;
  Fd wakeRead, wakeWrite;
  int port = 0;
  std::size_t window = UNCAPPED_WINDOW;
  Line upLine, downLine;
  // A list keeps Pair addresses stable while pairs are appended or erased, which the Pair pointers
  // collected in run rely on.
  std::list<Pair> pairs;
  // The relay thread writes these counters, and the public accessors read them from other threads.
  std::atomic<std::size_t> accepted{0}, open{0};
  std::atomic<std::uint64_t> toTarget{0}, fromTarget{0};
  std::atomic<bool> stopping{false};
  std::mutex stopMutex;
  std::thread thread;

  void run();
  void acceptAll();
  void schedule(Direction& direction, std::string bytes);
  void readInto(Direction& direction, int from, Pair& pair);
  void writeDue(Direction& direction, int to, Pair& pair, std::atomic<std::uint64_t>& counter);
};

LatencyRelay::LatencyRelay(LatencyRelayOptions options) : impl_(std::make_unique<Impl>()) {
  auto& self = *impl_;
  self.options = options;
  self.upLine.bitsPerSecond = self.downLine.bitsPerSecond = options.bitsPerSecond;
  if (options.bitsPerSecond > 0) {
    // Example: 8,000,000 bit/s with a 50 ms one-way delay holds 1,000,000 bytes/s × 0.1 s =
    // 100,000 bytes in flight, so the 1 MiB floor applies. At 1,000,000,000 bit/s the window
    // becomes 12,500,000 bytes.
    const double roundTrip = 2 * std::chrono::duration<double>(options.oneWayDelay).count();
    self.window = std::max(MIN_WINDOW, static_cast<std::size_t>(static_cast<double>(options.bitsPerSecond) / 8 * roundTrip));
  }
  self.listener = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (self.listener.get() < 0) throw std::runtime_error("relay: no socket");
  int yes = 1;
  ::setsockopt(self.listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(options.listenPort));
  socklen_t size = sizeof address;
  if (::bind(self.listener.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(self.listener.get(), SOMAXCONN) != 0 ||
      ::getsockname(self.listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error(std::string("relay: cannot listen: ") + std::strerror(errno));
  self.port = ntohs(address.sin_port);
  int wake[2];
  if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("relay: no pipe");
  self.wakeRead = Fd(wake[0]);
  self.wakeWrite = Fd(wake[1]);
  self.thread = std::thread([&self] { self.run(); });
}

LatencyRelay::~LatencyRelay() { stop(); }

void LatencyRelay::stop() {
  auto& self = *impl_;
  std::lock_guard lock(self.stopMutex);
  // stopMutex and the joinable check make a second stop, including the destructor's, return at
  // once.
  if (!self.thread.joinable()) return;
  self.stopping = true;
  char byte = 1;
  // The byte is never drained; poll returns on it, and run then sees stopping.
  while (::write(self.wakeWrite.get(), &byte, 1) < 0 && errno == EINTR) {
  }
  self.thread.join();
}

int LatencyRelay::port() const { return impl_->port; }
std::size_t LatencyRelay::connectionsAccepted() const { return impl_->accepted; }
std::size_t LatencyRelay::connectionsOpen() const { return impl_->open; }
std::uint64_t LatencyRelay::bytesToTarget() const { return impl_->toTarget; }
std::uint64_t LatencyRelay::bytesFromTarget() const { return impl_->fromTarget; }

void LatencyRelay::Impl::acceptAll() {
  while (true) {
    // The listener is nonblocking, so this loop takes every pending connection and stops at the
    // first failed accept.
    Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (client.get() < 0) return;  // EAGAIN, or a connection that went away before it was taken
    Fd target(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (target.get() < 0) continue;
    int yes = 1;
    ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    ::setsockopt(target.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(options.targetPort));
    // A nonblocking connect normally reports EINPROGRESS, and run finishes it through POLLOUT and
    // SO_ERROR. On any other error, both Fds close as they leave scope.
    if (::connect(target.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)
      continue;  // closing the client tells it
    Pair& pair = pairs.emplace_back();
    pair.client = std::move(client);
    pair.target = std::move(target);
    pair.up.line = &upLine;
    pair.down.line = &downLine;
    ++accepted;
    ++open;
  }
}

void LatencyRelay::Impl::schedule(Direction& direction, std::string bytes) {
  const auto now = Clock::now();
  Clock::time_point leaves = now;
  Line& line = *direction.line;
  // Example: a 16,384-byte chunk on an 8,000,000 bit/s line takes 16.384 ms. If the line is busy
  // until 5 ms from now, the chunk leaves at 21.384 ms and, with a 50 ms delay, is due at 71.384
  // ms. Because the line is shared, all connections in one direction queue behind each other.
  if (line.bitsPerSecond > 0) {
    const auto start = std::max(now, line.freeAt);
    const auto onLine = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes.size()) * 8 / static_cast<double>(line.bitsPerSecond)));
    leaves = start + onLine;
    line.freeAt = leaves;
  }
  direction.waitingBytes += bytes.size();
  direction.waiting.push_back(Chunk{leaves + options.oneWayDelay, std::move(bytes), 0});
}

void LatencyRelay::Impl::readInto(Direction& direction, int from, Pair& pair) {
  // Each read adds at most READ_PIECE bytes, so waitingBytes can pass window by less than that
  // before reading pauses.
  while (!direction.endRead && direction.waitingBytes < window) {
    std::string bytes(READ_PIECE, '\0');
    ssize_t got = ::recv(from, bytes.data(), bytes.size(), 0);
    if (got > 0) {
      bytes.resize(static_cast<std::size_t>(got));
      schedule(direction, std::move(bytes));
      continue;
    }
    // A return of 0 (an orderly close) and every error other than EINTR or EAGAIN fall through to
    // scheduling the end.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got < 0) pair.broken = true;  // a reset: the other side learns it as soon as it may
    // The end travels behind the bytes before it, with the same delay.
    schedule(direction, std::string());
    direction.endRead = true;
  }
}

void LatencyRelay::Impl::writeDue(Direction& direction, int to, Pair& pair, std::atomic<std::uint64_t>& counter) {
  const auto now = Clock::now();
  // Only due chunks are sent, front first, so bytes keep their order and the end goes out after
  // all data queued before it.
  while (!direction.waiting.empty() && direction.waiting.front().due <= now) {
    Chunk& chunk = direction.waiting.front();
    if (chunk.bytes.empty()) {  // the end
      direction.waiting.pop_front();
      ::shutdown(to, SHUT_WR);
      direction.endPassed = true;
      continue;
    }
    ssize_t sent = ::send(to, chunk.bytes.data() + chunk.sent, chunk.bytes.size() - chunk.sent, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    // A full send buffer leaves the chunk at the front, and run asks for POLLOUT again in the next
    // round.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (sent < 0) {
      pair.broken = true;
      return;
    }
    chunk.sent += static_cast<std::size_t>(sent);
    counter += static_cast<std::uint64_t>(sent);
    if (chunk.sent == chunk.bytes.size()) {
      direction.waitingBytes -= chunk.bytes.size();
      direction.waiting.pop_front();
    }
  }
}

void LatencyRelay::Impl::run() {
  std::vector<pollfd> polled;
  std::vector<Pair*> polledPairs;
  while (!stopping) {
    const auto now = Clock::now();
    polled.clear();
    polledPairs.clear();
    // polled holds the wake pipe at index 0 and the listener at 1, then the client and target of
    // pair i at 2 + 2i and 3 + 2i.
    polled.push_back({wakeRead.get(), POLLIN, 0});
    polled.push_back({listener.get(), POLLIN, 0});
    std::optional<Clock::time_point> nextDue;
    for (Pair& pair : pairs) {
      short clientEvents = 0, targetEvents = 0;
      if (pair.connecting) {
        // Until the nonblocking connect completes, only POLLOUT on the target is watched, and the
        // client is polled with no events.
        targetEvents = POLLOUT;
      } else {
        auto wants = [&](Direction& direction, short& fromEvents, short& toEvents) {
          if (!direction.endRead && direction.waitingBytes < window) fromEvents |= POLLIN;
          if (!direction.waiting.empty()) {
            const auto due = direction.waiting.front().due;
            if (due <= now) toEvents |= POLLOUT;
            else if (!nextDue || due < *nextDue) nextDue = due;
          }
        };
        wants(pair.up, clientEvents, targetEvents);
        wants(pair.down, targetEvents, clientEvents);
      }
      polled.push_back({pair.client.get(), clientEvents, 0});
      polled.push_back({pair.target.get(), targetEvents, 0});
      polledPairs.push_back(&pair);
    }
    int timeout = -1;
    if (nextDue) {
      // Rounding up keeps poll from waking before the chunk is due; for example, 2.3 ms left gives
      // a 3 ms timeout.
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(*nextDue - now).count();
      timeout = static_cast<int>(std::max<long long>(wait, 0));
    }
    int ready = ::poll(polled.data(), polled.size(), timeout);
    if (ready < 0 && errno != EINTR) break;
    if (stopping) break;
    // Pairs accepted here are not in polledPairs this round, so no index is read for them; they
    // join the poll set in the next round.
    if (polled[1].revents & POLLIN) acceptAll();
    for (std::size_t i = 0; i < polledPairs.size(); ++i) {
      Pair& pair = *polledPairs[i];
      const short clientReady = polled[2 + 2 * i].revents;
      const short targetReady = polled[3 + 2 * i].revents;
      // Once poll reports the target, SO_ERROR tells whether the connect succeeded.
      if (pair.connecting) {
        if (!targetReady) continue;
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(pair.target.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
          pair.broken = true;
          continue;
        }
        pair.connecting = false;
      }
      if (clientReady & (POLLIN | POLLHUP | POLLERR)) readInto(pair.up, pair.client.get(), pair);
      if (targetReady & (POLLIN | POLLHUP | POLLERR)) readInto(pair.down, pair.target.get(), pair);
    }
    // Writing runs for every connected, unbroken pair each round, not only those poll reported,
    // because chunks fall due by the clock rather than on socket events.
    for (Pair& pair : pairs) {
      if (pair.connecting || pair.broken) continue;
      writeDue(pair.up, pair.target.get(), pair, toTarget);
      writeDue(pair.down, pair.client.get(), pair, fromTarget);
    }
    for (auto it = pairs.begin(); it != pairs.end();) {
      // A pair finishes cleanly once both directions have passed their end on, which means both
      // sides are half-closed.
      const bool done = it->up.endPassed && it->down.endPassed;
      // A reset (or a failed connection to the target) ends the pair at once: what
      // still waits would be thrown away by a real line's reset too.
      if (done || it->broken) {
        if (it->broken) {
          // Close with a reset, as the far side did.
          linger hard{1, 0};
          ::setsockopt(it->client.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
          ::setsockopt(it->target.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        // Erasing destroys the Pair, whose Fds close both sockets.
        it = pairs.erase(it);
        --open;
      } else {
        ++it;
      }
    }
  }
  // On stop, the remaining pairs are closed without sending what still waits.
  pairs.clear();
  open = 0;
  listener.reset();
}

}  // namespace kestro::testing
