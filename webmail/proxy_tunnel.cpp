/*
 * Opens a byte tunnel to a web host through an HTTP proxy using the CONNECT method. A
 * ProxyHTTPConnection splits its proxy text into host and port when it is built, and request
 * records the target host and port from a URL. connect then reaches the proxy within one deadline,
 * sends CONNECT, checks the status line, reads the header lines up to the blank line and returns
 * the socket ready for the tunnelled exchange. The two handlers pair a connection with the
 * matching default proxy port with request. UniqueSocket owns each descriptor and closes it on
 * destruction or reassignment.
 */
#include "webmail/proxy_tunnel.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "webmail/mailbox.h"

namespace kestro {

namespace {

using Clock = std::chrono::steady_clock;

// A proxy's answer to CONNECT is a status line and a few header lines; anything
// longer is not a proxy speaking HTTP.
constexpr std::size_t kMaxProxyAnswer = 64 * 1024;

// Lowers byte by byte in ASCII. The cast to unsigned char keeps bytes above 127 out of the range
// where tolower is undefined.
std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Empty text is not a number, so an empty port never reaches stoi.
bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// "host:port", "host", "[v6]:port", "[v6]"; an empty port means the default.
std::pair<std::string, int> splitHostPort(const std::string& text, int defaultPort) {
  // The last colon separates a port only when it follows the last ']'. "[::1]:8080" gives "::1"
  // and 8080, "[::1]" gives "::1" and the default, and "host:" gives "host" and the default.
  std::size_t colon = text.rfind(':');
  std::size_t bracket = text.rfind(']');
  std::string host = text;
  int port = defaultPort;
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    std::string portText = text.substr(colon + 1);
    host = text.substr(0, colon);
    if (!portText.empty()) {
      // The length check comes before stoi so that a long run of digits cannot overflow it. Five
      // digits up to 65535 pass, and port 0 is accepted.
      if (!allDigits(portText) || portText.size() > 5 || std::stoi(portText) > 65535)
        throw GmailError("nonnumeric port: '" + portText + "'");
      port = std::stoi(portText);
    }
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {host, port};
}

// Clamped at 0 because poll waits without limit on a negative timeout; a deadline that has passed
// makes poll return at once.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

[[noreturn]] void failSocket(const std::string& what, int error) {
  throw GmailError("Proxy connection failed: " + what + ": " + std::strerror(error));
}

// Returns true when the descriptor is ready, which includes an error or hang-up, and false when
// the deadline passes. EINTR restarts the wait with the time still left.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  while (true) {
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, remainingMs(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) failSocket("poll", errno);
  }
}

// Tries each resolved address in order with a non-blocking socket, so connect itself never blocks.
// A failed address moves on to the next, but running out of time on one throws at once. The
// returned socket stays non-blocking, and sendAll and readLine rely on that.
UniqueSocket connectTcp(const std::string& host, int port, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (status != 0)
    throw GmailError("Proxy connection failed: cannot resolve " + host + ": " + ::gai_strerror(status));
  // Frees the address list on every exit, throws included. Each failed socket is closed when its
  // UniqueSocket leaves the loop body.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
  // Reported only if no address gave an error of its own.
  int lastError = ECONNREFUSED;
  for (addrinfo* address = found; address; address = address->ai_next) {
    UniqueSocket socket(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                 address->ai_protocol));
    if (!socket) {
      lastError = errno;
      continue;
    }
    if (::connect(socket.get(), address->ai_addr, address->ai_addrlen) == 0) return socket;
    if (errno != EINPROGRESS) {
      lastError = errno;
      continue;
    }
    if (!waitFor(socket.get(), POLLOUT, deadline))
      throw GmailError("Proxy connection failed: no connection to " + host + ":" + service + " in time");
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error == 0) return socket;
    lastError = error;
  }
  failSocket("cannot connect to " + host + ":" + service, lastError);
}

void sendAll(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a signal. A partial send
    // resumes from the unsent rest.
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(fd, POLLOUT, deadline)) throw GmailError("Proxy connection failed: the proxy does not take the request");
      continue;
    }
    failSocket("send", errno);
  }
}

// Reads one line, LF included, byte by byte: nothing past the proxy's answer may be
// taken from the socket, it belongs to the tunnelled exchange.
std::string readLine(int fd, Clock::time_point deadline, std::size_t& budget) {
  // budget is shared by all lines of one answer and falls by one per byte. It throws on reaching
  // 0, so the whole answer stays below kMaxProxyAnswer bytes.
  std::string line;
  while (true) {
    char c;
    ssize_t got = ::recv(fd, &c, 1, 0);
    if (got == 1) {
      line.push_back(c);
      if (--budget == 0) throw GmailError("Proxy connection failed: the proxy's answer is too long");
      if (c == '\n') return line;
      continue;
    }
    if (got == 0)
      throw GmailError("Proxy connection failed: the proxy closed the connection before the end of its answer");
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!waitFor(fd, POLLIN, deadline))
        throw GmailError("Proxy connection failed: no complete answer from the proxy in time");
      continue;
    }
    failSocket("recv", errno);
  }
}

// Strips whitespace at both ends, CR and LF included.
std::string trimmed(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

// "HTTP/1.x" code [reason]; gives the code and the trimmed reason.
std::pair<int, std::string> parseStatusLine(const std::string& line) {
  // "HTTP/1.1 200 Connection established\r\n" gives 200 and "Connection established". A version
  // without the "HTTP/" prefix, or a code that is not exactly three digits, throws.
  std::size_t versionEnd = line.find_first_of(" \t\r\n");
  std::string version = line.substr(0, versionEnd);
  std::size_t codeStart = line.find_first_not_of(" \t", versionEnd == std::string::npos ? line.size() : versionEnd);
  std::size_t codeEnd = codeStart == std::string::npos ? std::string::npos : line.find_first_of(" \t\r\n", codeStart);
  std::string code = codeStart == std::string::npos ? "" : line.substr(codeStart, codeEnd - codeStart);
  if (version.rfind("HTTP/", 0) != 0 || code.size() != 3 || !allDigits(code))
    throw GmailError("Proxy connection failed: bad status line \"" + trimmed(line) + "\"");
  std::string reason = codeEnd == std::string::npos ? "" : trimmed(std::string_view(line).substr(codeEnd));
  return {std::stoi(code), reason};
}

}  // namespace

// The self check keeps a self-move from closing the descriptor it would then take back. Otherwise
// the current descriptor is closed before the other's is taken.
UniqueSocket& UniqueSocket::operator=(UniqueSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueSocket::~UniqueSocket() {
  if (fd_ >= 0) ::close(fd_);
}

// Hands the descriptor to the caller, who must then close it. The object is left holding -1, which
// the destructor skips.
int UniqueSocket::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

// 80 here, and 443 for the HTTPS variant, are default ports of the proxy itself, used when the
// proxy text has none; they are not ports of the target.
ProxyHTTPConnection::ProxyHTTPConnection(std::string proxy) : ProxyHTTPConnection(std::move(proxy), 80) {}

ProxyHTTPConnection::ProxyHTTPConnection(std::string proxy, int defaultProxyPort) : proxyText_(std::move(proxy)) {
  auto [host, port] = splitHostPort(proxyText_, defaultProxyPort);
  proxyHost_ = host;
  proxyPort_ = port;
}

ProxyHTTPSConnection::ProxyHTTPSConnection(std::string proxy) : ProxyHTTPConnection(std::move(proxy), 443) {}

void ProxyHTTPConnection::request(const std::string& /*method*/, const std::string& url) {
  std::size_t colon = url.find(':');
  std::size_t slash = url.find('/');
  if (colon == std::string::npos || colon == 0 || (slash != std::string::npos && slash < colon))
    throw GmailError("unknown URL type: " + url);
  std::string scheme = lowered(url.substr(0, colon));
  std::string rest = url.substr(colon + 1);
  std::string authority;
  if (rest.rfind("//", 0) == 0) {
    std::size_t end = rest.find_first_of("/?#", 2);
    authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
  }
  std::size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  int defaultPort = scheme == "http" ? 80 : scheme == "https" ? 443 : 0;
  std::size_t portColon = authority.rfind(':');
  std::size_t bracket = authority.rfind(']');
  bool explicitPort = portColon != std::string::npos && (bracket == std::string::npos || portColon > bracket) &&
                      portColon + 1 < authority.size();
  if (!explicitPort && defaultPort == 0) throw GmailError("unknown protocol for: " + url);
  auto [host, port] = splitHostPort(authority, defaultPort);
  // An http or https URL without "//" has an empty authority and is refused here.
  if (host.empty()) throw GmailError("unknown URL type: " + url);
  targetHost_ = host;
  targetPort_ = port;
}

// Needs request first, because it uses the target that request recorded. One deadline covers
// connecting, sending the CONNECT line and reading the whole answer; name resolution is not
// bounded by it.
UniqueSocket ProxyHTTPConnection::connect(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  UniqueSocket socket = connectTcp(proxyHost_, proxyPort_, deadline);
  // An IPv6 literal goes back into brackets so that its colons are not taken for the port
  // separator.
  std::string host = targetHost_.find(':') != std::string::npos ? "[" + targetHost_ + "]" : targetHost_;
  sendAll(socket.get(), "CONNECT " + host + ":" + std::to_string(targetPort_) + " HTTP/1.0\r\n\r\n", deadline);
  std::size_t budget = kMaxProxyAnswer;
  auto [code, reason] = parseStatusLine(readLine(socket.get(), deadline, budget));
  // Any code but 200 throws with the proxy's code and reason, as in "407 Proxy Authentication
  // Required".
  if (code != 200) throw GmailError("Proxy connection failed: " + std::to_string(code) + " " + reason);
  // Header lines are read and dropped up to the empty line, which leaves the socket at the first
  // tunnelled byte.
  while (readLine(socket.get(), deadline, budget) != "\r\n") {
  }
  return socket;
}

std::unique_ptr<ProxyHTTPConnection> ConnectHTTPHandler::open(const std::string& method,
                                                              const std::string& url) const {
  // Each open builds a fresh connection from proxy_, so a bad proxy text throws here; the caller
  // still has to call connect.
  auto connection = std::make_unique<ProxyHTTPConnection>(proxy_);
  connection->request(method, url);
  return connection;
}

std::unique_ptr<ProxyHTTPConnection> ConnectHTTPSHandler::open(const std::string& method,
                                                               const std::string& url) const {
  auto connection = std::make_unique<ProxyHTTPSConnection>(proxy_);
  connection->request(method, url);
  return connection;
}

}  // namespace kestro
