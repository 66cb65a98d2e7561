// The latency relay: bytes arrive no sooner than the delay each way, a capped line
// passes no more than its rate, ends are passed on, and stop() leaves nothing open.
#include "tests/support/latency_relay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kestro::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int listenOnLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::listen(fd, 16);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return fd;
}

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until `count` bytes came, the peer closed, or 10 s passed.
std::string readBytes(int fd, std::size_t count) {
  std::string got;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  char buffer[65536];
  while (got.size() < count && Clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

void sendAll(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// Answers every connection with each byte it receives, and closes its side after the
// client closed its own.
class EchoServer {
 public:
  EchoServer() : listener_(listenOnLoopback(port_)) {
    thread_ = std::thread([this] {
      while (!stopping_) {
        pollfd entry{listener_, POLLIN, 0};
        if (::poll(&entry, 1, 20) <= 0) continue;
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        workers_.emplace_back([this, fd] {
          char buffer[65536];
          while (!stopping_) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0) continue;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            sendAll(fd, std::string(buffer, static_cast<std::size_t>(n)));
          }
          ::close(fd);
        });
      }
    });
  }
  ~EchoServer() {
    stopping_ = true;
    thread_.join();
    for (auto& worker : workers_) worker.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int port_ = 0;
  int listener_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;
};

TEST(LatencyRelay, EachWayTakesTheDelay) {
  EchoServer echo;
  LatencyRelay relay({echo.port(), 0, milliseconds(60), 0});
  int client = connectTo(relay.port());
  ASSERT_GE(client, 0);
  const auto start = Clock::now();
  sendAll(client, "ping");
  EXPECT_EQ(readBytes(client, 4), "ping");
  EXPECT_GE(Clock::now() - start, milliseconds(120));  // there and back
  ::close(client);
  // A byte is counted once the relay's send returned, which may be just after the
  // client read it.
  const auto bound = Clock::now() + std::chrono::seconds(10);
  while (relay.bytesFromTarget() < 4u && Clock::now() < bound) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_EQ(relay.bytesToTarget(), 4u);
  EXPECT_EQ(relay.bytesFromTarget(), 4u);
}

TEST(LatencyRelay, ACappedLinePassesNoMoreThanItsRate) {
  EchoServer echo;
  constexpr std::uint64_t rate = 16'000'000;  // bits per second, each way
  LatencyRelay relay({echo.port(), 0, milliseconds(1), rate});
  int client = connectTo(relay.port());
  ASSERT_GE(client, 0);
  const std::string payload(300 * 1024, 'x');
  const auto start = Clock::now();
  std::thread writer([&] { sendAll(client, payload); });
  const std::string back = readBytes(client, payload.size());
  const auto took = Clock::now() - start;
  writer.join();
  EXPECT_EQ(back.size(), payload.size());
  // Out and back overlap; the bytes still cross each direction's line at the rate.
  EXPECT_GE(took, std::chrono::duration<double>(payload.size() * 8.0 / rate));
  ::close(client);
}

TEST(LatencyRelay, AnEndIsPassedOnAndTheConnectionLeaves) {
  EchoServer echo;
  LatencyRelay relay({echo.port(), 0, milliseconds(5), 0});
  int client = connectTo(relay.port());
  ASSERT_GE(client, 0);
  sendAll(client, "last words");
  ::shutdown(client, SHUT_WR);
  // The echo answers, sees the end, closes; its end comes back behind its bytes.
  EXPECT_EQ(readBytes(client, 1000), "last words");
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (relay.connectionsOpen() != 0 && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(relay.connectionsOpen(), 0u);
  EXPECT_EQ(relay.connectionsAccepted(), 1u);
  ::close(client);
}

TEST(LatencyRelay, StopClosesEveryConnectionAndTheListener) {
  EchoServer echo;
  auto relay = std::make_unique<LatencyRelay>(LatencyRelayOptions{echo.port(), 0, milliseconds(5), 0});
  const int port = relay->port();
  std::vector<int> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(connectTo(port));
  for (int client : clients) {
    ASSERT_GE(client, 0);
    sendAll(client, "x");
    EXPECT_EQ(readBytes(client, 1), "x");  // each pair is up
  }
  EXPECT_EQ(relay->connectionsOpen(), 3u);
  relay->stop();
  EXPECT_EQ(relay->connectionsOpen(), 0u);
  for (int client : clients) {
    EXPECT_EQ(readBytes(client, 1), "");  // the client learns the end
    ::close(client);
  }
  const int late = connectTo(port);
  EXPECT_LT(late, 0) << "the relay still listens after stop()";
  if (late >= 0) ::close(late);
  relay->stop();  // a second stop is harmless
  relay.reset();
}

}  // namespace
}  // namespace kestro::testing
