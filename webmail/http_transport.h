#pragma once
// HttpTransport: one HTTP(S) exchange per call over a new connection (the request
// carries "Connection: close"), direct or through the CONNECT tunnel of a proxy.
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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestro
