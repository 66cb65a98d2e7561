// Clients that connect and send nothing, or a byte now and then, must not keep the service
// from others: they lose their connection when their TLS handshake or request head takes
// too long, and one address holds only so many connections.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/mailservice/raw_connection.h"
#include "tests/mailservice/service_fixture.h"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;

// Sends one byte of `text` to each connection every `step`, from a thread of its own,
// until destroyed, and counts the connections that the service has ended (a send fails).
class Dripper {
 public:
  Dripper(std::vector<RawConnection>& connections, std::string text, std::chrono::milliseconds step)
      : thread_([this, &connections, text, step] {
          std::vector<bool> ended(connections.size(), false);
          for (std::size_t at = 0; !stop_ && at < text.size(); ++at) {
            for (std::size_t i = 0; i < connections.size(); ++i) {
              if (ended[i] || connections[i].send(std::string_view(text).substr(at, 1))) continue;
              ended[i] = true;
              ++ended_;
            }
            for (auto waited = 0ms; !stop_ && waited < step; waited += 10ms) std::this_thread::sleep_for(10ms);
          }
        }) {}
  ~Dripper() {
    stop_ = true;
    thread_.join();
  }
  int ended() const { return ended_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> ended_{0};
  std::thread thread_;
};

TEST(SlowClients, IdleAndDrippingConnectionsLeaveTheServiceToOthers) {
  auto options = twoAccounts();
  // No cap per address here: the pool and the time for a head must carry all of them.
  options.extraArgs = {"--request-head-timeout", "3", "--max-connections-per-address", "1000"};
  LocalService service(options);
  const int port = portOf(service.endpoints().mailUrl);

  std::vector<RawConnection> idle, handshakeDrips, headDrips;
  for (int i = 0; i < 64; ++i) idle.push_back(RawConnection::tcp(port));
  for (int i = 0; i < 32; ++i) handshakeDrips.push_back(RawConnection::tcp(port));
  for (int i = 0; i < 32; ++i) headDrips.push_back(RawConnection::tls(port));
  // The start of a TLS handshake record that announces 512 bytes, and a request head that
  // never ends, a byte every half second.
  Dripper handshakes(handshakeDrips, std::string("\x16\x03\x01\x02\x00", 5) + std::string(507, 'h'), 500ms);
  Dripper heads(headDrips, "GET /mail/?view=tl&search=inbox HTTP/1.1\r\nHost: localhost\r\nX-Slow: " + std::string(500, 's'), 500ms);

  const auto start = std::chrono::steady_clock::now();
  WireClient alice(service.endpoints());
  ASSERT_TRUE(alice.login("alice", "alice-password"));
  EXPECT_EQ(alice.mail({{"start", "0"}, {"search", "inbox"}, {"view", "tl"}}).status, 200);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::cout << "login and listing beside 64 idle and 64 dripping connections: " << took.count() << " ms\n";
  EXPECT_LT(took, 5s);

  // Every one of them is ended once its time for a handshake and a head has passed.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  auto left = [&] {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()), 1ms);
  };
  for (auto& connection : idle) ASSERT_TRUE(connection.endedWithin(left()));
  while ((handshakes.ended() < 32 || heads.ended() < 32) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(handshakes.ended(), 32);
  EXPECT_EQ(heads.ended(), 32);
}

TEST(SlowClients, AnAddressBeyondItsConnectionsLosesAnIdleOne) {
  auto options = twoAccounts();
  options.extraArgs = {"--max-connections-per-address", "4"};
  LocalService service(options);
  const int port = portOf(service.endpoints().mailUrl);

  std::vector<RawConnection> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(RawConnection::tcp(port));
  // The default time for a head is far away: only the cap can end one of them.
  WireClient alice(service.endpoints());
  ASSERT_TRUE(alice.login("alice", "alice-password"));
  bool oneEnded = false;
  for (const auto deadline = std::chrono::steady_clock::now() + 5s; !oneEnded && std::chrono::steady_clock::now() < deadline;)
    for (auto& connection : idle) oneEnded = oneEnded || connection.endedWithin(20ms);
  EXPECT_TRUE(oneEnded);
  EXPECT_EQ(alice.mail({{"start", "0"}, {"search", "inbox"}, {"view", "tl"}}).status, 200);
}

}  // namespace
}  // namespace kestro::testing
