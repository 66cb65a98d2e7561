/*
 * An IMAP client connection over a non-blocking socket: the constructor connects, reads the
 * greeting, always ends up under TLS (implicit TLS or a mandatory STARTTLS), and learns the
 * server's capabilities. Each command gets a fresh tag; sendCommand writes its line, with
 * arguments that cannot be quoted sent as literals, and readUntilTagged collects untagged answers
 * until the tagged completion. readAnswer joins lines and their literals, keeping literals in
 * memory or streaming them to a sink. Impl holds the shared state: socket, TLS objects, a receive
 * buffer with a consumed offset, the tag counter, capabilities and byte counters. Transport
 * trouble throws ImapConnectionLost; a tagged answer other than OK throws ImapCommandFailed.
 */
#include "webmail/imap_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace kestro {

namespace {

// No answer line of a sane server comes near this; a longer one is a broken peer.
constexpr std::size_t MAX_LINE_BYTES = 1024 * 1024;
// Literals kept in memory (headers, body structures, snippets); larger ones must go to a sink.
constexpr std::size_t MAX_KEPT_LITERAL_BYTES = 16 * 1024 * 1024;
// Size of each socket read, and the consumed amount above which fill compacts the receive buffer.
constexpr std::size_t READ_CHUNK = 64 * 1024;

// Takes the oldest queued OpenSSL error and clears the rest, so a later failure does not report an
// earlier one; an empty queue gives "no detail".
std::string openSslReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no detail";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Decides in startTls whether the certificate is checked against an IP address or a host name
// (with SNI); the buffer is sized for IPv6, the larger form.
bool isIpAddress(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

// "{123}" or "{123+}" at the end of an answer line: the literal's size.
std::optional<std::size_t> trailingLiteralSize(std::string_view line) {
  if (line.empty() || line.back() != '}') return std::nullopt;
  const std::size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  // The length excludes both braces.
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::size_t size = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    size = size * 10 + static_cast<std::size_t>(c - '0');
  }
  return size;
}

}  // namespace

// Eight-bit bytes, CR, LF and NUL cannot travel in a quoted string; text holding any of them goes
// as a literal instead.
bool canQuote(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || byte == '\r' || byte == '\n' || byte == 0;
  });
}

// Escapes only quote and backslash: a"b becomes "a\"b". Callers check canQuote first.
std::string quoteImapString(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// Matches both shapes of untagged answers, "* NAME ..." and "* 12 NAME ..." (as in "* 3 EXISTS");
// the pointers stay valid only while this reply lives.
std::vector<const ImapValue*> ImapReply::named(std::string_view name) const {
  std::vector<const ImapValue*> found;
  for (const ImapValue& answer : untagged) {
    const auto& items = answer.items;
    if (!items.empty() && items[0].is(name)) found.push_back(&answer);
    else if (items.size() > 1 && items[0].number() && items[1].is(name)) found.push_back(&answer);
  }
  return found;
}

struct ImapConnection::Impl {
  ImapEndpoint endpoint;
  int fd = -1;
  SSL_CTX* context = nullptr;
  SSL* tls = nullptr;
  // `consumed` is the offset of the first byte not yet handed out; bytes before it are already
  // used.
  std::string buffer;  // received, not yet consumed
  std::unique_ptr<char[]> readArea = std::make_unique<char[]>(READ_CHUNK);
  std::size_t consumed = 0;
  unsigned tagCounter = 0;
  std::set<std::string> capabilities;
  std::size_t sent = 0;
  std::size_t received = 0;

  // The TLS object goes before its context, and the socket is closed last.
  ~Impl() {
    if (tls) {
      SSL_shutdown(tls);  // best effort: the peer may be gone already
      SSL_free(tls);
    }
    if (context) SSL_CTX_free(context);
    if (fd >= 0) ::close(fd);
  }

  [[noreturn]] void lost(const std::string& what) const {
    throw ImapConnectionLost("IMAP connection to " + endpoint.host + ":" + std::to_string(endpoint.port) + ": " + what);
  }

  // Throws when the timeout passes with no readiness; an interrupted poll is retried with the full
  // timeout again.
  void waitFor(short events, std::chrono::milliseconds timeout) {
    pollfd p{fd, events, 0};
    for (;;) {
      const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
      if (ready > 0) return;
      // Whole seconds: 120000 ms reads "120 s".
      if (ready == 0) lost("no data moved for " + std::to_string(timeout.count() / 1000) + " s");
      if (errno != EINTR) lost(std::string("poll failed: ") + std::strerror(errno));
    }
  }

  // Tries each resolved address in turn with a non-blocking connect bounded by connectTimeout,
  // keeping the first that succeeds. The socket stays non-blocking, so every later read and write
  // waits through waitFor. TCP_NODELAY lets short command lines go out at once.
  void connectSocket() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    const int resolved = ::getaddrinfo(endpoint.host.c_str(), std::to_string(endpoint.port).c_str(), &hints, &addresses);
    if (resolved != 0) lost(std::string("cannot resolve the host: ") + gai_strerror(resolved));
    std::string lastError = "no address";
    for (addrinfo* a = addresses; a; a = a->ai_next) {
      const int candidate = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
      if (candidate < 0) continue;
      int result = ::connect(candidate, a->ai_addr, a->ai_addrlen);
      if (result != 0 && errno == EINPROGRESS) {
        pollfd p{candidate, POLLOUT, 0};
        result = ::poll(&p, 1, static_cast<int>(endpoint.connectTimeout.count()));
        // Poll returning 0 is a timeout and is reported as ETIMEDOUT; on readiness SO_ERROR
        // carries the connect outcome.
        int error = result == 0 ? ETIMEDOUT : 0;
        socklen_t length = sizeof error;
        if (result > 0) ::getsockopt(candidate, SOL_SOCKET, SO_ERROR, &error, &length);
        result = error == 0 ? 0 : -1;
        errno = error;
      }
      if (result == 0) {
        fd = candidate;
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::freeaddrinfo(addresses);
        return;
      }
      lastError = std::strerror(errno);
      ::close(candidate);
    }
    ::freeaddrinfo(addresses);
    lost("cannot connect: " + lastError);
  }

  // Requires TLS 1.2 or later, trusts the system roots plus the optional CA file, and checks the
  // peer's certificate against the host name (partial wildcards refused) or the IP address. The
  // handshake loops because the socket is non-blocking: each WANT_READ or WANT_WRITE waits up to
  // connectTimeout.
  void startTls() {
    context = SSL_CTX_new(TLS_client_method());
    if (!context) lost("TLS set-up failed: " + openSslReason());
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    if (SSL_CTX_set_default_verify_paths(context) != 1) lost("cannot load the system's certificate authorities");
    if (!endpoint.caFile.empty() &&
        SSL_CTX_load_verify_locations(context, endpoint.caFile.c_str(), nullptr) != 1) {
      lost("cannot read the certificate authority file " + endpoint.caFile + ": " + openSslReason());
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    tls = SSL_new(context);
    if (!tls) lost("TLS set-up failed: " + openSslReason());
    X509_VERIFY_PARAM* parameters = SSL_get0_param(tls);
    if (isIpAddress(endpoint.host)) {
      if (X509_VERIFY_PARAM_set1_ip_asc(parameters, endpoint.host.c_str()) != 1) lost("bad IP address");
    } else {
      SSL_set_tlsext_host_name(tls, endpoint.host.c_str());
      X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (SSL_set1_host(tls, endpoint.host.c_str()) != 1) lost("bad host name");
    }
    SSL_set_fd(tls, fd);
    for (;;) {
      const int result = SSL_connect(tls);
      if (result == 1) break;
      const int error = SSL_get_error(tls, result);
      if (error == SSL_ERROR_WANT_READ) waitFor(POLLIN, endpoint.connectTimeout);
      else if (error == SSL_ERROR_WANT_WRITE) waitFor(POLLOUT, endpoint.connectTimeout);
      else {
        // A failed handshake first reports a rejected certificate, the more specific reason,
        // before the generic OpenSSL one.
        const long verified = SSL_get_verify_result(tls);
        if (verified != X509_V_OK) lost(std::string("certificate not trusted: ") + X509_verify_cert_error_string(verified));
        lost("TLS handshake failed: " + openSslReason());
      }
    }
    if (SSL_get_verify_result(tls) != X509_V_OK) lost("certificate not trusted");
  }

  // Returns at least one byte or throws; a clean close, an error or a stall of stallTimeout all
  // end the connection. SSL_read takes an int, hence the 1 GiB cap.
  std::size_t readSome(char* into, std::size_t capacity) {
    const auto stall = std::chrono::duration_cast<std::chrono::milliseconds>(endpoint.stallTimeout);
    for (;;) {
      if (tls) {
        const int n = SSL_read(tls, into, static_cast<int>(std::min<std::size_t>(capacity, 1 << 30)));
        // The comma expression adds to the received counter, then returns the count.
        if (n > 0) return received += static_cast<std::size_t>(n), static_cast<std::size_t>(n);
        const int error = SSL_get_error(tls, n);
        if (error == SSL_ERROR_WANT_READ) waitFor(POLLIN, stall);
        else if (error == SSL_ERROR_WANT_WRITE) waitFor(POLLOUT, stall);
        else if (error == SSL_ERROR_ZERO_RETURN) lost("closed by the server");
        else lost("connection broken (" + openSslReason() + ")");
      } else {
        const ssize_t n = ::recv(fd, into, capacity, 0);
        if (n > 0) return received += static_cast<std::size_t>(n), static_cast<std::size_t>(n);
        if (n == 0) lost("closed by the server");
        if (errno == EAGAIN || errno == EWOULDBLOCK) waitFor(POLLIN, stall);
        else if (errno != EINTR) lost(std::string("receive failed: ") + std::strerror(errno));
      }
    }
  }

  // Sends in pieces of at most 1 MiB until all is written; TLS may need to read while writing, so
  // both wants are waited on. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
  void writeAll(std::string_view data) {
    const auto stall = std::chrono::duration_cast<std::chrono::milliseconds>(endpoint.stallTimeout);
    while (!data.empty()) {
      const std::size_t chunk = std::min<std::size_t>(data.size(), 1 << 20);
      if (tls) {
        const int n = SSL_write(tls, data.data(), static_cast<int>(chunk));
        if (n > 0) {
          data.remove_prefix(static_cast<std::size_t>(n));
          sent += static_cast<std::size_t>(n);
          continue;
        }
        const int error = SSL_get_error(tls, n);
        if (error == SSL_ERROR_WANT_WRITE) waitFor(POLLOUT, stall);
        else if (error == SSL_ERROR_WANT_READ) waitFor(POLLIN, stall);
        else lost("connection broken while sending (" + openSslReason() + ")");
      } else {
        const ssize_t n = ::send(fd, data.data(), chunk, MSG_NOSIGNAL);
        if (n > 0) {
          data.remove_prefix(static_cast<std::size_t>(n));
          sent += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
          waitFor(POLLOUT, stall);
        } else if (errno != EINTR) {
          lost(std::string("send failed: ") + std::strerror(errno));
        }
      }
    }
  }

  // Compacts before reading: a fully consumed buffer is cleared, and a consumed prefix above
  // READ_CHUNK is erased, so the buffer does not grow without bound yet is not shifted on every
  // read.
  void fill() {
    if (consumed > 0 && consumed == buffer.size()) {
      buffer.clear();
      consumed = 0;
    } else if (consumed > READ_CHUNK) {
      buffer.erase(0, consumed);
      consumed = 0;
    }
    buffer.append(readArea.get(), readSome(readArea.get(), READ_CHUNK));
  }

  // Returns the next line without its CRLF, reading more as needed; more than MAX_LINE_BYTES
  // unconsumed without a CRLF ends the connection.
  std::string readLine() {
    for (;;) {
      const std::size_t end = buffer.find("\r\n", consumed);
      if (end != std::string::npos) {
        std::string line = buffer.substr(consumed, end - consumed);
        consumed = end + 2;
        return line;
      }
      if (buffer.size() - consumed > MAX_LINE_BYTES) lost("answer line too long");
      fill();
    }
  }

  // Hands the next `size` bytes to `take`, in pieces as they arrive.
  template <typename Take>
  void readExactly(std::size_t size, Take&& take) {
    while (size > 0) {
      // Example: a 200 KiB literal with 10 KiB already buffered takes those 10 KiB first, then
      // reads of at most 64 KiB go straight to `take` without touching the buffer.
      if (consumed == buffer.size()) {
        // Nothing buffered: the bytes go from the read straight to `take`, never past
        // the literal's end.
        buffer.clear();
        consumed = 0;
        const std::size_t n = readSome(readArea.get(), std::min(size, READ_CHUNK));
        take(readArea.get(), n);
        size -= n;
        continue;
      }
      const std::size_t n = std::min(size, buffer.size() - consumed);
      take(buffer.data() + consumed, n);
      consumed += n;
      size -= n;
    }
  }

  // `literals` follow the order of their markers in `line`.
  struct Answer {
    std::string line;  // literals replaced by their markers
    std::vector<std::string> literals;
  };

  // Loops because the text after a literal can end in another literal. Literals of untagged data
  // answers stream to the sink when one is given, leaving an empty string so literal positions
  // still line up; others are kept in memory up to MAX_KEPT_LITERAL_BYTES.
  Answer readAnswer(LiteralSink* sink) {
    Answer answer;
    for (;;) {
      std::string part = readLine();
      const auto literal = trailingLiteralSize(part);
      answer.line += part;
      if (!literal) return answer;
      // Continuation requests ("+ ...") never carry literals; only data answers do.
      if (sink && answer.line.rfind("* ", 0) == 0) {
        sink->beginLiteral(*literal);
        readExactly(*literal, [&](const char* data, std::size_t n) { sink->literalBytes(data, n); });
        answer.literals.emplace_back();
      } else {
        if (*literal > MAX_KEPT_LITERAL_BYTES) lost("literal of " + std::to_string(*literal) + " bytes in an answer");
        std::string bytes;
        bytes.reserve(*literal);
        readExactly(*literal, [&](const char* data, std::size_t n) { bytes.append(data, n); });
        answer.literals.push_back(std::move(bytes));
      }
    }
  }

  // Tags run k1, k2, ... over the connection's life.
  std::string nextTag() { return "k" + std::to_string(++tagCounter); }

  // Reads answers until the tagged completion of `tag`. A continuation request ends the
  // wait early when `continuation` is set (it is then flagged), else it is an error.
  ImapReply readUntilTagged(const std::string& tag, std::string_view verb, LiteralSink* sink,
                            bool* continuation = nullptr) {
    // Untagged answers are parsed without their "* " into one list value each and also scanned for
    // capabilities. The tagged line's status is upper-cased; anything but OK throws with the verb
    // named.
    ImapReply reply;
    for (;;) {
      Answer answer = readAnswer(sink);
      if (answer.line.rfind("* ", 0) == 0) {
        ImapValue values;
        values.kind = ImapValue::Kind::List;
        values.items = parseImapValues(std::string_view(answer.line).substr(2), answer.literals);
        noteCapabilities(values);
        reply.untagged.push_back(std::move(values));
        continue;
      }
      if (answer.line.rfind("+", 0) == 0) {
        if (continuation) {
          *continuation = true;
          return reply;
        }
        lost("unexpected continuation request");
      }
      // Only one command is in flight, so any other tag means the stream is out of step.
      if (answer.line.rfind(tag + " ", 0) != 0) lost("answer with a foreign tag");
      const std::string rest = answer.line.substr(tag.size() + 1);
      const std::size_t blank = rest.find(' ');
      reply.status = upper(rest.substr(0, blank));
      reply.text = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
      noteCapabilityCode(reply.text);
      if (reply.status != "OK") throw ImapCommandFailed(reply.status, reply.text, std::string(verb));
      return reply;
    }
  }

  // A CAPABILITY answer replaces the whole set; an untagged OK passes its second item's text on as
  // a possible response code.
  void noteCapabilities(const ImapValue& answer) {
    if (answer.items.empty() || !answer.items[0].is("CAPABILITY")) {
      if (!answer.items.empty() && answer.items[0].is("OK") && answer.items.size() > 1)
        noteCapabilityCode(answer.items[1].text);
      return;
    }
    capabilities.clear();
    for (std::size_t i = 1; i < answer.items.size(); ++i) capabilities.insert(upper(answer.items[i].text));
  }

  // "[CAPABILITY IMAP4rev1 ...]" in a greeting or a tagged OK.
  void noteCapabilityCode(std::string_view text) {
    // 12 is the length of "[CAPABILITY ". Example: "[CAPABILITY IMAP4rev1 LITERAL+] done" sets
    // {"IMAP4REV1", "LITERAL+"}.
    if (text.rfind("[CAPABILITY ", 0) != 0) return;
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return;
    capabilities.clear();
    std::string_view list = text.substr(12, close - 12);
    while (!list.empty()) {
      const std::size_t blank = list.find(' ');
      capabilities.insert(upper(list.substr(0, blank)));
      if (blank == std::string_view::npos) break;
      list.remove_prefix(blank + 1);
    }
  }

  // Sends the command line; string arguments that cannot be quoted go as literals,
  // non-synchronising when the server allows it.
  std::string sendCommand(std::string_view verb, const std::vector<ImapArgument>& arguments) {
    // Atoms go raw and quotable strings quoted. For any other argument the line so far is sent
    // ending in "{n}" ("{n+}" with LITERAL+), then without LITERAL+ the server's "+" is awaited
    // before the literal bytes begin the next piece. Returns the tag to wait on.
    const std::string tag = nextTag();
    std::string line = tag + " " + std::string(verb);
    const bool literalPlus = capabilities.count("LITERAL+") > 0;
    for (const ImapArgument& argument : arguments) {
      line += ' ';
      if (argument.kind == ImapArgument::Kind::Atom || canQuote(argument.text)) {
        line += argument.kind == ImapArgument::Kind::Atom ? argument.text : quoteImapString(argument.text);
        continue;
      }
      line += "{" + std::to_string(argument.text.size()) + (literalPlus ? "+}\r\n" : "}\r\n");
      writeAll(line);
      line.clear();
      if (!literalPlus) {
        bool continuation = false;
        // A tagged NO or BAD here throws ImapCommandFailed; a tagged OK without a continuation is
        // treated as a broken exchange.
        readUntilTagged(tag, verb, nullptr, &continuation);
        if (!continuation) lost("the server ended a command that waited for a literal");
      }
      line = argument.text;
    }
    line += "\r\n";
    writeAll(line);
    return tag;
  }
};

// Order matters: connect, implicit TLS if configured, then a greeting that must be OK or PREAUTH;
// the greeting's capability code is read after its first five bytes.
ImapConnection::ImapConnection(ImapEndpoint endpoint) : impl_(std::make_unique<Impl>()) {
  impl_->endpoint = std::move(endpoint);
  Impl& c = *impl_;
  c.connectSocket();
  if (c.endpoint.implicitTls) c.startTls();
  Impl::Answer greeting = c.readAnswer(nullptr);
  if (greeting.line.rfind("* OK", 0) != 0 && greeting.line.rfind("* PREAUTH", 0) != 0) {
    c.lost("the server refused the connection");
  }
  c.noteCapabilityCode(greeting.line.size() > 5 ? std::string_view(greeting.line).substr(5) : std::string_view());
  if (!c.endpoint.implicitTls) {
    const std::string tag = c.sendCommand("STARTTLS", {});
    try {
      c.readUntilTagged(tag, "STARTTLS", nullptr);
    } catch (const ImapCommandFailed&) {
      c.lost("the server does not offer STARTTLS; Kestro never logs in without TLS");
    }
    // Bytes that came before the TLS handshake could be injected by anyone on the path.
    if (c.consumed != c.buffer.size()) c.lost("data after STARTTLS before the TLS handshake");
    c.buffer.clear();
    c.consumed = 0;
    c.capabilities.clear();
    c.startTls();
  }
  // Asks explicitly only when neither greeting nor tagged answer listed capabilities.
  if (c.capabilities.empty()) command("CAPABILITY");
}

ImapConnection::~ImapConnection() = default;

ImapReply ImapConnection::command(std::string_view verb, const std::vector<ImapArgument>& arguments,
                                  LiteralSink* sink) {
  const std::string tag = impl_->sendCommand(verb, arguments);
  return impl_->readUntilTagged(tag, verb, sink);
}

void ImapConnection::login(const std::string& user, const std::string& password) {
  // Fails locally, so the password is never sent to a server that disabled LOGIN. Both arguments
  // go as strings, quoted or as literals.
  if (hasCapability("LOGINDISABLED")) throw ImapCommandFailed("NO", "the server disabled LOGIN", "LOGIN");
  ImapReply reply = command("LOGIN", {ImapArgument::string(user), ImapArgument::string(password)});
  // Servers may announce new capabilities once logged in; ask when they did not.
  if (reply.text.rfind("[CAPABILITY ", 0) != 0) command("CAPABILITY");
}

// Sends the message as one literal of exactly `size` bytes produced by `writeMessage`. A piece
// that would pass the size ends the connection before it is written, and a shortfall ends it
// afterwards, because a literal cut short cannot be recovered mid-stream; writer failures other
// than connection loss are turned into connection loss for the same reason.
ImapReply ImapConnection::append(const std::string& folder, std::string_view flags, std::size_t size,
                                 const MessageWriter& writeMessage) {
  Impl& c = *impl_;
  const std::string tag = c.nextTag();
  const bool literalPlus = hasCapability("LITERAL+");
  std::string line = tag + " APPEND ";
  // A folder name that cannot be quoted is sent as it stands.
  line += canQuote(folder) ? quoteImapString(folder) : folder;
  if (!flags.empty()) line += " (" + std::string(flags) + ")";
  line += " {" + std::to_string(size) + (literalPlus ? "+}\r\n" : "}\r\n");
  c.writeAll(line);
  if (!literalPlus) {
    bool continuation = false;
    ImapReply early = c.readUntilTagged(tag, "APPEND", nullptr, &continuation);
    if (!continuation) return early;  // unreachable: a tagged OK before the literal is not IMAP
  }
  std::size_t left = size;
  try {
    writeMessage([&](std::string_view piece) {
      if (piece.size() > left) c.lost("the message came out longer than announced");
      c.writeAll(piece);
      left -= piece.size();
    });
  } catch (const ImapConnectionLost&) {
    throw;
  } catch (const std::exception& failure) {
    c.lost(std::string("the message could not be written: ") + failure.what());
  }
  if (left != 0) c.lost("the message came out shorter than announced");
  // The CRLF after the literal ends the command line before the tagged answer is read.
  c.writeAll("\r\n");
  return c.readUntilTagged(tag, "APPEND", nullptr);
}

ImapReply ImapConnection::append(const std::string& folder, std::string_view flags, std::string_view message) {
  // The message in memory is written in a single piece of its own size.
  return append(folder, flags, message.size(), [&](const std::function<void(std::string_view)>& write) { write(message); });
}

// Names are stored upper-cased, so the check ignores case.
bool ImapConnection::hasCapability(std::string_view name) const { return impl_->capabilities.count(upper(name)) > 0; }

std::size_t ImapConnection::bytesSent() const { return impl_->sent; }

std::size_t ImapConnection::bytesReceived() const { return impl_->received; }

}  // namespace kestro
