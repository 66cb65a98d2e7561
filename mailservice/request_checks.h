#pragma once
// Checks of request input shared by the handlers. A failed check throws BadRequest, which
// the handlers answer with its status and text (and a log line).

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestro::mailservice {

class BadRequest : public std::runtime_error {
 public:
  BadRequest(int status, const std::string& reason) : std::runtime_error(reason), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// The one value of a query or form parameter; nothing when absent; BadRequest(400) when repeated.
std::optional<std::string> singleParam(const httplib::Request& request, const std::string& name);
// The same, BadRequest(400) when absent.
std::string requiredParam(const httplib::Request& request, const std::string& name);

// A non-negative decimal number of at most nine digits, else BadRequest(400) naming `what`.
std::int64_t parseCount(std::string_view text, const char* what);
// An identifier in lower-case hex as the service writes them, else BadRequest(400).
std::int64_t parseHexId(std::string_view text, const char* what);
std::string hexId(std::int64_t id);

// Percent-encodes every byte but letters, digits and "-._~".
std::string percentEncode(std::string_view text);

// Answers `response` with a short plain-text error page.
void answerError(httplib::Response& response, int status, const std::string& text);
// The same, and the server closes the connection after the answer: for requests whose body
// is left unread, which would otherwise be taken for the next request. What the client
// still sends after the answer is dropped for up to two seconds before the close, so that
// a client busy sending its body reads the answer instead of a reset connection.
void answerErrorAndClose(const httplib::Request& request, httplib::Response& response, int status,
                         const std::string& text);

// The body length the request head declares: nothing when it has no Content-Length.
// BadRequest(400) for a value that is not a plain decimal number of at most 18 digits,
// for repeated headers that differ, and for a length beside a transfer encoding.
std::optional<std::uint64_t> declaredBodyLength(const httplib::Request& request);

// What a Range header asks of a body of `size` bytes. Only a single range is served:
// several ranges, or a form other than "bytes=", get the whole body.
struct ByteRange {
  std::size_t first = 0;
  std::size_t length = 0;
};
struct RangeAnswer {
  bool whole = true;          // serve everything with 200
  bool satisfiable = true;    // false: 416
  ByteRange range;            // when neither
};
RangeAnswer rangeOf(std::string_view header, std::size_t size);

}  // namespace kestro::mailservice
