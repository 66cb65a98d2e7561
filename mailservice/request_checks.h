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

}  // namespace kestro::mailservice
