/*
 * Opens loopback TCP or TLS connections to the service and moves raw bytes over them. tcp connects
 * without sending anything; tls builds on tcp and adds a handshake using one client context shared
 * by all connections. The socket and the SSL handle live in one RawConnection that frees them.
 * send and readUntilEnd choose the TLS calls or the plain socket calls by whether an SSL handle is
 * present.
 */
#include "tests/mailservice/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <utility>

namespace kestro::testing {

int portOf(const std::string& url) {
  std::size_t hostStart = url.find("://");
  std::size_t colon = url.find(':', hostStart == std::string::npos ? 0 : hostStart + 3);
  if (colon == std::string::npos) throw std::runtime_error("no port in " + url);
  return std::stoi(url.substr(colon + 1));
}

RawConnection RawConnection::tcp(int port) {
  RawConnection connection;
  connection.fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connection.fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // When connect fails, the exception destroys connection, which closes the socket.
  if (::connect(connection.fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  return connection;
}

RawConnection RawConnection::tls(int port) {
  // OpenSSL writes to the socket without MSG_NOSIGNAL: a write to a connection the service
  // ended must fail, not end the test.
  static const bool pipeSignalIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipeSignalIgnored;
  RawConnection connection = tcp(port);
  // Making a context costs OpenSSL 3 much more than a handshake: all connections share one.
  static SSL_CTX* const context = SSL_CTX_new(TLS_client_method());
  // If the context could not be made, ssl_ stays null, and that is reported as a failed handshake.
  connection.ssl_ = context ? SSL_new(context) : nullptr;
  if (!connection.ssl_ || SSL_set_fd(connection.ssl_, connection.fd_) != 1 || SSL_connect(connection.ssl_) != 1)
    throw std::runtime_error("TLS handshake with port " + std::to_string(port) + " failed");
  return connection;
}

RawConnection::RawConnection(RawConnection&& other) noexcept { *this = std::move(other); }

// Swapping hands this object's old handles to other, whose destructor then frees them. After the
// move constructor, the moved-from object holds -1 and null.
RawConnection& RawConnection::operator=(RawConnection&& other) noexcept {
  std::swap(fd_, other.fd_);
  std::swap(ssl_, other.ssl_);
  return *this;
}

RawConnection::~RawConnection() {
  if (ssl_) SSL_free(ssl_);
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
  // Loops until partial writes add up to the whole buffer. Only the plain path retries on EINTR
  // and passes MSG_NOSIGNAL; the TLS path relies on SIGPIPE being ignored in tls().
  while (!bytes.empty()) {
    int written = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                       : static_cast<int>(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    if (written <= 0) {
      if (!ssl_ && errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string RawConnection::readUntilEnd(std::chrono::milliseconds limit, bool* ended) {
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (ended) *ended = false;
  for (;;) {
    // Decrypted bytes already buffered inside OpenSSL do not wake poll, so poll is skipped while
    // SSL_pending reports any.
    if (!ssl_ || SSL_pending(ssl_) == 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return received;
      pollfd wanted{fd_, POLLIN, 0};
      int ready = ::poll(&wanted, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return received;
    }
    char buffer[16384];
    int n = ssl_ ? SSL_read(ssl_, buffer, sizeof buffer) : static_cast<int>(::recv(fd_, buffer, sizeof buffer, 0));
    if (n > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (!ssl_ && n < 0 && errno == EINTR) continue;
    // SSL_ERROR_WANT_READ means more socket data is needed, so the loop polls again.
    if (ssl_ && SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ) continue;
    // End of stream, a reset or any other error counts as the peer having ended.
    if (ended) *ended = true;
    return received;
  }
}

}  // namespace kestro::testing
