/*
 * Helpers the request handlers call on raw input: single and required parameters, bounded decimal
 * and hex numbers, percent-encoding, error pages, the declared body length and a single-range
 * Range header. Each failed check throws BadRequest with a status, most of them 400.
 * answerErrorAndClose makes the HTTP library drop the connection through a content provider that
 * reports failure, and on TLS connections first drains what the client still sends.
 */
#include "mailservice/request_checks.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <memory>

#include <poll.h>
#include <sys/socket.h>

#include <fmt/format.h>

namespace kestro::mailservice {

std::optional<std::string> singleParam(const httplib::Request& request, const std::string& name) {
  // Counting first tells an absent parameter (nothing) from a repeated one (400), so "?a=1&a=2" is
  // never read as either value.
  std::size_t count = request.get_param_value_count(name);
  if (count == 0) return std::nullopt;
  if (count > 1) throw BadRequest(400, "parameter " + name + " given twice");
  return request.get_param_value(name);
}

std::string requiredParam(const httplib::Request& request, const std::string& name) {
  auto value = singleParam(request, name);
  if (!value) throw BadRequest(400, "missing parameter " + name);
  return *value;
}

std::int64_t parseCount(std::string_view text, const char* what) {
  std::int64_t value = 0;
  // Nine digits keep the value below 10^9, far inside int64; from_chars accepts a leading '-', so
  // "-5" parses and is then refused by the sign check.
  if (text.empty() || text.size() > 9) throw BadRequest(400, std::string("bad ") + what);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0)
    throw BadRequest(400, std::string("bad ") + what);
  return value;
}

std::int64_t parseHexId(std::string_view text, const char* what) {
  std::uint64_t value = 0;
  // Only lower-case hex of at most 15 digits passes, so the value stays below 16^15 = 2^60 and
  // fits int64; "1A" and "0x1a" are refused.
  if (text.empty() || text.size() > 15) throw BadRequest(400, std::string("bad ") + what);
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) throw BadRequest(400, std::string("bad ") + what);
  std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return static_cast<std::int64_t>(value);
}

std::string hexId(std::int64_t id) { return fmt::format("{:x}", id); }

std::string percentEncode(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // Every other byte becomes '%' and two upper-case hex digits: '/' (0x2F) gives "%2F", a
      // space "%20".
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

void answerError(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  response.set_content(text + "\n", "text/plain; charset=UTF-8");
}

namespace {

// A socket closed while unread bytes wait in it is reset, and a client still sending its
// body may then lose the answer before it reads it. So the answer is followed by the end
// of our sending, and what the client still sends is read and dropped for a short while.
void lingerBeforeClose(int socket) {
  constexpr auto LINGER = std::chrono::seconds(2);
  ::shutdown(socket, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + LINGER;
  char dropped[16384];
  // The drain ends at the deadline, on a poll error, or when recv returns 0 (peer closed) or
  // fails; EINTR only restarts the wait with the time left.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd wanted{socket, POLLIN, 0};
    int ready = ::poll(&wanted, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || ::recv(socket, dropped, sizeof dropped, MSG_DONTWAIT) <= 0) return;
  }
}

}  // namespace

void answerErrorAndClose(const httplib::Request& request, httplib::Response& response, int status,
                         const std::string& text) {
  response.status = status;
  // A request that says "Connection: close" gets an answer that says so too.
  auto& headers = const_cast<httplib::Request&>(request).headers;
  headers.erase("Connection");
  headers.emplace("Connection", "close");
  // A content provider that fails after writing the whole text is the one way to make the
  // HTTP library end the connection after an answer.
  auto body = std::make_shared<std::string>(text + "\n");
  // Only TLS requests expose a socket here; for others the provider gets -1 and skips the drain.
  const int socket = request.ssl ? SSL_get_fd(request.ssl) : -1;
  response.set_content_provider(body->size(), "text/plain; charset=UTF-8",
                                [body, socket](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  // The drain runs only after the whole text was written;
                                  // returning false in every case is what makes the library close
                                  // the connection.
                                  if (sink.write(body->data() + offset, length) && socket >= 0) lingerBeforeClose(socket);
                                  return false;
                                });
}

std::optional<std::uint64_t> declaredBodyLength(const httplib::Request& request) {
  std::optional<std::uint64_t> declared;
  auto [first, last] = request.headers.equal_range("Content-Length");
  for (auto it = first; it != last; ++it) {
    const std::string& text = it->second;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // 18 digits stay below 2^64; a sign, a space or any other trailing text makes the header
    // invalid.
    if (text.empty() || text.size() > 18 || ec != std::errc() || end != text.data() + text.size())
      throw BadRequest(400, "bad Content-Length");
    // Repeats with the same value, such as "Content-Length: 5" twice, count as one.
    if (declared && *declared != value) throw BadRequest(400, "two different Content-Length headers");
    declared = value;
  }
  if (declared && request.has_header("Transfer-Encoding"))
    throw BadRequest(400, "Content-Length beside Transfer-Encoding");
  return declared;
}

RangeAnswer rangeOf(std::string_view header, std::size_t size) {
  RangeAnswer answer;
  const std::string_view unit = "bytes=";
  // Anything not starting with "bytes=" leaves whole set, so the full body is served.
  if (header.substr(0, unit.size()) != unit) return answer;
  std::string_view rangeText = header.substr(unit.size());
  while (!rangeText.empty() && rangeText.front() == ' ') rangeText.remove_prefix(1);
  while (!rangeText.empty() && rangeText.back() == ' ') rangeText.remove_suffix(1);
  const std::size_t dash = rangeText.find('-');
  // A list such as "0-1,5-6", or text with no dash, also falls back to the whole body.
  if (rangeText.find(',') != std::string_view::npos || dash == std::string_view::npos) return answer;
  auto number = [](std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > 18) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
  };
  std::uint64_t from = 0, to = 0;
  const std::string_view left = rangeText.substr(0, dash), right = rangeText.substr(dash + 1);
  if (left.empty()) {  // the last `right` bytes
    if (!number(right, to)) return answer;
    // A zero-length suffix or an empty body cannot be met: 416. Otherwise, with size 1000, "-200"
    // gives first 800 and length 200, and "-5000" is cut to all 1000 bytes.
    if (to == 0 || size == 0) {
      answer.whole = false;
      answer.satisfiable = false;
      return answer;
    }
    answer.whole = false;
    answer.range.length = static_cast<std::size_t>(std::min<std::uint64_t>(to, size));
    answer.range.first = size - answer.range.length;
    return answer;
  }
  if (!number(left, from)) return answer;
  // An open end runs to the last byte; with size 0 the end is 0, and the check below turns "0-"
  // into 416.
  if (right.empty()) {
    to = size == 0 ? 0 : size - 1;
  } else if (!number(right, to) || to < from) {
    return answer;  // not a valid range: ignored
  }
  answer.whole = false;
  // A start at or past the end is 416, while an end past it is cut back: with size 1000,
  // "900-2000" gives first 900 and length 100.
  if (from >= size) {
    answer.satisfiable = false;
    return answer;
  }
  to = std::min<std::uint64_t>(to, size - 1);
  answer.range.first = static_cast<std::size_t>(from);
  answer.range.length = static_cast<std::size_t>(to - from + 1);
  return answer;
}

}  // namespace kestro::mailservice
