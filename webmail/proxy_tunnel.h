#pragma once
// The CONNECT tunnel through an HTTP proxy. With a proxy set, every connection of an
// account, http and https alike, is a TCP connection to the proxy that asks for
//   "CONNECT " host ":" port " HTTP/1.0" CR LF CR LF
// (no other header, no proxy authentication), accepts only status 200, skips the
// proxy's header lines up to the first line that is exactly CR LF, and then carries
// the request (TLS for https, set up by the transport towards the real host).
//
// One connection serves one request. Failures throw GmailError with the texts
// "Proxy connection failed: <code> <reason>", "unknown URL type: <address>",
// "unknown protocol for: <address>", or a text naming what went wrong with the socket.

#include <chrono>
#include <memory>
#include <string>

namespace kestro {

// A socket descriptor that closes itself unless released.
class UniqueSocket {
 public:
  UniqueSocket() = default;
  explicit UniqueSocket(int fd) : fd_(fd) {}
  UniqueSocket(UniqueSocket&& other) noexcept : fd_(other.release()) {}
  UniqueSocket& operator=(UniqueSocket&& other) noexcept;
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;
  ~UniqueSocket();

  int get() const { return fd_; }
  int release();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A connection whose socket goes to the proxy; the real target is taken from the
// request's absolute address. Plain HTTP inside the tunnel.
class ProxyHTTPConnection {
 public:
  // `proxy` is "host:port"; without a port the proxy is reached on 80.
  explicit ProxyHTTPConnection(std::string proxy);
  virtual ~ProxyHTTPConnection() = default;

  // Takes the real target host and port from `url` (scheme defaults: http 80, https 443).
  void request(const std::string& method, const std::string& url);

  // Opens the TCP connection to the proxy and the tunnel to the real target; the
  // whole exchange must finish within `timeout`, else it fails. The caller owns the
  // returned socket, positioned at the first byte of the tunnelled stream.
  UniqueSocket connect(std::chrono::milliseconds timeout);

  virtual bool usesTls() const { return false; }
  const std::string& proxyHost() const { return proxyHost_; }
  int proxyPort() const { return proxyPort_; }
  const std::string& targetHost() const { return targetHost_; }
  int targetPort() const { return targetPort_; }

 protected:
  ProxyHTTPConnection(std::string proxy, int defaultProxyPort);

 private:
  std::string proxyText_;
  std::string proxyHost_;
  int proxyPort_ = 0;
  std::string targetHost_;
  int targetPort_ = 0;
};

// The same, with TLS over the tunnel; without a port the proxy is reached on 443.
class ProxyHTTPSConnection : public ProxyHTTPConnection {
 public:
  explicit ProxyHTTPSConnection(std::string proxy);
  bool usesTls() const override { return true; }
};

// Transport handlers for http and https addresses through the proxy: each opens one
// connection object per request.
class ConnectHTTPHandler {
 public:
  explicit ConnectHTTPHandler(std::string proxy) : proxy_(std::move(proxy)) {}
  // A connection with its real target taken from `url`.
  std::unique_ptr<ProxyHTTPConnection> open(const std::string& method, const std::string& url) const;

 private:
  std::string proxy_;
};

class ConnectHTTPSHandler {
 public:
  explicit ConnectHTTPSHandler(std::string proxy) : proxy_(std::move(proxy)) {}
  std::unique_ptr<ProxyHTTPConnection> open(const std::string& method, const std::string& url) const;

 private:
  std::string proxy_;
};

}  // namespace kestro
