#pragma once
// A minimal HTTPS client for tests of kestro-mailservice: libcurl with the service's CA,
// a cookie jar that stores every Set-Cookie of an answer (attributes dropped), and no
// redirect following, so that each test sees the service's own answer.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/service_endpoints.h"

namespace kestro::testing {

struct WireAnswer {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::vector<std::string> setCookies;                        // raw Set-Cookie values
  std::string header(const std::string& lowerName) const;    // first, or empty
};

class WireClient {
 public:
  explicit WireClient(ServiceEndpoints endpoints);

  WireAnswer get(const std::string& url, const std::vector<std::string>& extraHeaders = {});
  WireAnswer post(const std::string& url, const std::string& body, const std::string& contentType,
                  const std::vector<std::string>& extraHeaders = {});

  // Logs in with the form of the login page and follows the continuation link; returns
  // false when the login answer carries no link. Sets the session cookies.
  bool login(const std::string& user, const std::string& password);

  // mail base + "?" + form-encoded parameters in the order given.
  std::string mailUrl(const std::vector<std::pair<std::string, std::string>>& params) const;
  WireAnswer mail(const std::vector<std::pair<std::string, std::string>>& params) { return get(mailUrl(params)); }

  // Posts a compose form built like the web client's; `at` empty: the jar's action token.
  WireAnswer send(const std::string& to, const std::string& subject, const std::string& body,
                  const std::vector<std::pair<std::string, std::string>>& files = {},  // name, bytes
                  const std::string& at = {});

  std::map<std::string, std::string> cookies;
  const ServiceEndpoints& endpoints() const { return endpoints_; }

 private:
  WireAnswer perform(const std::string& url, const std::string* body, const std::string& contentType,
                     const std::vector<std::string>& extraHeaders);
  ServiceEndpoints endpoints_;
};

std::string formEncode(const std::string& text);
// The multipart body of a compose form, as the web client builds it, with a fixed boundary.
std::string composeFormBody(const std::vector<std::pair<std::string, std::string>>& fields,
                            const std::vector<std::pair<std::string, std::string>>& files);
inline const char* const COMPOSE_BOUNDARY = "===============0123456789==";

}  // namespace kestro::testing
