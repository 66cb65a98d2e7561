#pragma once
// A TCP server on 127.0.0.1 (a free port) that plays a script on every connection,
// for peers that must misbehave byte for byte (proxies). Each connection runs the
// script on its own thread; the bytes it read are kept per connection.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestro::testing {

class RawConnection {
 public:
  explicit RawConnection(int fd) : fd_(fd) {}
  // Reads until `marker` has arrived (or the peer closes / 5 s pass); returns all read so far.
  std::string readUntil(std::string_view marker) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (received_.find(marker) == std::string::npos && readSome(deadline)) {
    }
    return received_;
  }
  // Reads until the peer closes (or 5 s pass).
  std::string readToEnd() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (readSome(deadline)) {
    }
    return received_;
  }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  const std::string& received() const { return received_; }

 private:
  bool readSome(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    received_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  int fd_;
  std::string received_;
};

class RawScriptedServer {
 public:
  using Script = std::function<void(RawConnection&)>;

  explicit RawScriptedServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 16);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~RawScriptedServer() {
    stopping_ = true;
    acceptor_.join();
    for (auto& worker : workers_) worker.join();
    ::close(listener_);
  }

  int port() const { return port_; }
  // The bytes read on each finished connection, once `connections` have finished (or 5 s passed).
  std::vector<std::string> received(std::size_t connections = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait_for(lock, std::chrono::seconds(5), [&] { return received_.size() >= connections; });
    return received_;
  }

 private:
  void acceptLoop() {
    while (!stopping_) {
      pollfd entry{listener_, POLLIN, 0};
      if (::poll(&entry, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      workers_.emplace_back([this, fd] {
        RawConnection connection(fd);
        script_(connection);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(connection.received());
        finished_.notify_all();
      });
    }
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<std::string> received_;
};

}  // namespace kestro::testing
