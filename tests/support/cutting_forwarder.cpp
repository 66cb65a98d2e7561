/*
 * Relays each accepted loopback connection to the target port on its own thread, and cuts one
 * connection once an armed byte budget in one direction runs out. The constructor binds a
 * kernel-chosen loopback port and starts the accept thread. cutAfter and the relay threads share
 * the armed state under mutex_, so the next connection to carry bytes in that direction spends the
 * budget. The destructor sets stopping_ and writes one byte to the wake pipe; that byte is never
 * read back, so it wakes the accept loop and every relay.
 */
#include "tests/support/cutting_forwarder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kestro::testing {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

}  // namespace

CuttingForwarder::CuttingForwarder(int targetPort) : targetPort_(targetPort) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  int pipeFds[2];
  // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back into
  // address for port_.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(pipeFds, O_CLOEXEC) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("forwarder: cannot listen on loopback");
  }
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

CuttingForwarder::~CuttingForwarder() {
  stopping_ = true;
  const char wake = 'x';
  // Since the byte stays in the pipe, every poll in acceptLoop and relay keeps returning, and each
  // of them sees stopping_, which was set first.
  [[maybe_unused]] const auto written = ::write(wakeWrite_, &wake, 1);
  acceptor_.join();
  // Relay threads are joined only after the acceptor has returned, because acceptLoop is the only
  // place that adds to relays_.
  for (std::thread& relay : relays_) relay.join();
  ::close(listener_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

void CuttingForwarder::cutAfter(Direction direction, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  armed_ = true;
  direction_ = direction;
  remaining_ = bytes;
}

void CuttingForwarder::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (stopping_) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++connections_;
    relays_.emplace_back([this, client] { relay(client); });
  }
}

void CuttingForwarder::relay(int client) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in target = loopback(targetPort_);
  if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    if (server >= 0) ::close(server);
    ::close(client);
    return;
  }
  char buffer[16384];
  bool open = true;
  while (open && !stopping_) {
    pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) continue;
    if (fds[2].revents & POLLIN) break;
    for (int side = 0; side < 2 && open; ++side) {
      // POLLHUP and POLLERR are handed to recv as well, which then returns 0 or -1 and ends the
      // pair.
      if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int from = side == 0 ? client : server;
      const int to = side == 0 ? server : client;
      const Direction direction = side == 0 ? Direction::ToServer : Direction::ToClient;
      ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      if (n <= 0) {
        open = false;
        break;
      }
      bool cut = false;
      {
        std::lock_guard lock(mutex_);
        if (armed_ && direction_ == direction) {
          // Example: after cutAfter(ToServer, 100), reads of 60 and then 50 bytes leave remaining_
          // at 40, then trim the second read to 40, send it and close the connection. With a
          // budget of 0, the first read is dropped and the connection closes at once.
          if (static_cast<std::size_t>(n) >= remaining_) {
            n = static_cast<ssize_t>(remaining_);
            armed_ = false;
            cut = true;
          } else {
            remaining_ -= static_cast<std::size_t>(n);
          }
        }
      }
      if (n > 0 && ::send(to, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) open = false;
      if (cut) {
        ++cuts_;
        open = false;
      }
    }
  }
  ::shutdown(client, SHUT_RDWR);
  ::shutdown(server, SHUT_RDWR);
  ::close(client);
  ::close(server);
}

}  // namespace kestro::testing
