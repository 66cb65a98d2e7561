/*
 * Runs an HTTP CONNECT proxy on an ephemeral loopback port. The constructor starts an accept
 * thread, which starts one serve thread per client. serve reads the request head, counts the
 * request, asks the gate, dials the target, answers 200 and then relays bytes until one side
 * closes. All threads share State through a shared_ptr. Its lock guards the gate, the open-socket
 * list and the thread list, so the destructor can shut down every blocked socket and join each
 * thread.
 */
#include "tests/consistency/gated_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kestro::testing {

struct GatedProxy::State {
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<int> connections{0};
  std::mutex lock;
  Gate gate;
  // Sockets are listed so the destructor can shut them down, which wakes threads blocked in recv,
  // poll or accept.
  std::vector<int> sockets;  // every open socket, shut down when the proxy stops
  std::vector<std::thread> threads;

  void track(int fd) {
    std::lock_guard guard(lock);
    sockets.push_back(fd);
  }
  void close(int fd) {
    {
      std::lock_guard guard(lock);
      // The descriptor is dropped from the list before it is closed. Once closed, the number can
      // be reused, and the destructor must not shut down an unrelated descriptor.
      std::erase(sockets, fd);
    }
    ::close(fd);
  }
};

namespace {

bool sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a peer that has already closed return an error here instead of raising
    // SIGPIPE.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

int connectTo(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  // Tries each resolved address in turn and stops at the first that connects. If none connects, -1
  // is returned.
  for (addrinfo* at = found; at && fd < 0; at = at->ai_next) {
    fd = ::socket(at->ai_family, at->ai_socktype, at->ai_protocol);
    if (fd >= 0 && ::connect(fd, at->ai_addr, at->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// Copies bytes both ways until either side closes.
void relay(int a, int b) {
  char buffer[16384];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  while (true) {
    // poll has no timeout, so only an event or a shutdown from the destructor ends the wait.
    if (::poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      // A hang-up or error makes recv return 0 or less, which ends the relay. A failed forward
      // ends it as well.
      if (n <= 0 || !sendAll(fds[1 - i].fd, std::string(buffer, static_cast<std::size_t>(n)))) return;
    }
  }
}

void serve(const std::shared_ptr<GatedProxy::State>& state, int client) {
  std::string head;
  // Reads one byte at a time so that no tunnel byte after the blank line ends up in head. The read
  // stops after 8192 bytes or when recv fails.
  char c = 0;
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192 && ::recv(client, &c, 1, 0) == 1) head += c;
  // "CONNECT host:port HTTP/1.1"
  const std::size_t space = head.find(' ');
  const std::size_t end = head.find(' ', space + 1);
  // For example, "CONNECT host:443 HTTP/1.1" gives "host:443". A head with no space gives an empty
  // authority and therefore the 400 below.
  const std::string authority = space == std::string::npos ? "" : head.substr(space + 1, end - space - 1);
  const std::size_t colon = authority.rfind(':');
  if (head.rfind("CONNECT ", 0) != 0 || colon == std::string::npos) {
    sendAll(client, "HTTP/1.1 400 Bad Request\r\n\r\n");
    state->close(client);
    return;
  }
  // Numbers start at 1 and count only well-formed CONNECT requests, refused ones included.
  const int number = ++state->connections;
  GatedProxy::Gate gate;
  {
    std::lock_guard guard(state->lock);
    // The gate is copied under the lock and called after the lock is released. A gate that does
    // slow work then does not block setGate or the accept thread.
    gate = state->gate;
  }
  if (gate && !gate(number)) {
    sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    state->close(client);
    return;
  }
  const int upstream = connectTo(authority.substr(0, colon), authority.substr(colon + 1));
  if (upstream < 0) {
    sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    state->close(client);
    return;
  }
  // The client was tracked by the accept thread. The upstream socket is added here so that a
  // shutdown also breaks the relay from that side.
  state->track(upstream);
  if (sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n")) relay(client, upstream);
  state->close(upstream);
  state->close(client);
}

}  // namespace

GatedProxy::GatedProxy() : state_(std::make_shared<State>()) {
  // sin_port is left at zero, so the kernel picks a free port and getsockname below reads it back.
  state_->listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (state_->listener < 0 || ::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state_->listener, 64) != 0 ||
      ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The listener < 0 test comes first in the chain, so bind is never called on a failed socket.
    if (state_->listener >= 0) ::close(state_->listener);
    throw std::runtime_error("the test proxy cannot listen");
  }
  state_->port = ntohs(address.sin_port);
  std::shared_ptr<State> state = state_;
  // Holding the lock while the accept thread is stored keeps that thread from adding to the same
  // threads vector at the same moment.
  std::lock_guard guard(state->lock);
  state->threads.emplace_back([state] {
    while (!state->stopping) {
      const int client = ::accept(state->listener, nullptr, nullptr);
      if (client < 0) {
        if (state->stopping) return;
        continue;
      }
      std::lock_guard guard(state->lock);
      // Once the destructor has taken the thread list, a new serve thread would never be joined,
      // so the client is closed instead.
      if (state->stopping) {
        ::close(client);
        return;
      }
      state->sockets.push_back(client);
      state->threads.emplace_back([state, client] { serve(state, client); });
    }
  });
}

GatedProxy::~GatedProxy() {
  std::vector<std::thread> threads;
  {
    // stopping is set and the sockets are shut down under the lock, so no new serve thread can be
    // added after the threads are taken.
    std::lock_guard guard(state_->lock);
    state_->stopping = true;
    ::shutdown(state_->listener, SHUT_RDWR);
    for (int fd : state_->sockets) ::shutdown(fd, SHUT_RDWR);
    threads = std::move(state_->threads);
  }
  // Joining happens outside the lock because each finishing serve thread calls State::close, which
  // takes the lock.
  for (std::thread& thread : threads) thread.join();
  ::close(state_->listener);
}

std::string GatedProxy::address() const { return "127.0.0.1:" + std::to_string(state_->port); }

void GatedProxy::setGate(Gate gate) {
  std::lock_guard guard(state_->lock);
  state_->gate = std::move(gate);
}

int GatedProxy::connections() const { return state_->connections; }

}  // namespace kestro::testing
