#pragma once
// HttpTransport: one HTTP(S) exchange per call, direct or through the CONNECT tunnel of
// a proxy.
// - Direct: connections stay open between exchanges and are used again (one at a time:
//   the account sends one request at a time); one idle for `idleReuse` or closed by the
//   service is replaced by a new one, which resumes the TLS session of the one before.
//   When a kept connection turns out closed before any answer came, the request is sent
//   once more on a new connection, but only while it cannot have reached the service:
//   a request with a body (a send, the login) of which any byte has left is not sent
//   again; the exchange fails instead.
// - Through the proxy: each exchange opens its own tunnel and carries "Connection: close".
// Redirects are not followed and no cookie is kept here: the redirect step and the
// cookie jar belong to the account. TLS always verifies the certificate chain and the
// host name; a configured CA file adds one more trusted authority to the system's.
//
// One transport per account, used by one thread at a time.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "webmail/http_message.h"

namespace kestro {

struct TransportSettings {
  std::optional<std::string> proxy;  // "host:port"; every connection then runs through CONNECT
  std::string caFile;                // PEM file with extra trusted authorities; empty: none
  std::chrono::milliseconds connectTimeout{30000};  // TCP connect, and the whole proxy CONNECT exchange
  std::chrono::seconds stallTimeout{120};           // no byte moving for this long ends a transfer
  // A kept connection idle for longer is not used again: kept below the service's own
  // idle time-out (10 s for kestro-mailservice), so that the service seldom closes a
  // connection just as a request goes out on it.
  std::chrono::seconds idleReuse{5};
  // The largest answer body taken in: bigger than any page or data part the service
  // sends. A longer body, or a Content-Length above it, ends the exchange as a
  // transport failure before memory is set aside for it.
  std::size_t maxBodyBytes = std::size_t{64} * 1024 * 1024;
};

class HttpTransport {
 public:
  explicit HttpTransport(TransportSettings settings);
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // Sends `request` and returns the answer, whatever its status.
  // Throws GmailError on a transport failure (connection, proxy, TLS, time-out, a file
  // of the body that cannot be read, an answer body above maxBodyBytes); the text carries the description and the address
  // without its query string, never a header or the body.
  HttpResponse perform(const HttpRequest& request);

  const TransportSettings& settings() const;
  // Exchanges attempted so far (each redirect hop counts), for diagnostics.
  std::size_t exchanges() const;
  // Connections (or tunnels) opened so far, for diagnostics.
  std::size_t connectionsOpened() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestro
