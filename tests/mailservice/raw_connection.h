#pragma once
// Connections to kestro-mailservice below any HTTP client, for tests of what a careless or
// hostile client does: plain TCP that sends only what the test says (or nothing), and TLS
// that writes raw request bytes and reads the raw answer. The server's certificate is not
// checked: these tests are about the server's side.

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace kestro::testing {

// The port of an address like "https://localhost:1234/path".
int portOf(const std::string& url);

class RawConnection {
 public:
  // Connected to 127.0.0.1:`port`, nothing sent. Throws std::runtime_error.
  static RawConnection tcp(int port);
  // The same, with the TLS handshake done.
  static RawConnection tls(int port);

  RawConnection(RawConnection&&) noexcept;
  RawConnection& operator=(RawConnection&&) noexcept;
  ~RawConnection();

  // Writes all of `bytes`; false when the peer is gone.
  bool send(std::string_view bytes);
  // Reads until the peer ends the connection or `limit` passes; `ended` says which.
  std::string readUntilEnd(std::chrono::milliseconds limit, bool* ended = nullptr);
  // True when the peer ends the connection within `limit` (whatever it sends first).
  bool endedWithin(std::chrono::milliseconds limit) {
    bool ended = false;
    readUntilEnd(limit, &ended);
    return ended;
  }

 private:
  RawConnection() = default;
  int fd_ = -1;
  SSL* ssl_ = nullptr;
};

}  // namespace kestro::testing
