#pragma once
// The redirect step: how the account follows redirect answers (libcurl's own
// following stays off).
// - 301, 302, 303 and 307 are followed for GET; for POST only 301, 302 and 303, and a
//   307 answer to a POST counts as an HTTP error status.
// - The next request is a GET without body to the Location (resolved against the
//   current address, http or https only). A redirect from https to http is refused:
//   the session cookie would travel in the clear. It keeps the headers set explicitly on the
//   request (Host if set, User-Agent, Cookie exactly as it was); content type and
//   length are not kept.
// - Only for 302: when the Location starts with "http", any number of "s", "://",
//   and the text after "://" contains "." + the mail domain, the Host header becomes
//   that text up to and including the first such ".domain".
// - A chain ends with an HTTP error status when it would go to the same address a
//   fifth time or follow an eleventh redirect.

#include <optional>
#include <string>

#include "webmail/http_message.h"

namespace kestro {

class HttpTransport;

class SmartRedirectHandler {
 public:
  explicit SmartRedirectHandler(std::string mailDomain) : mailDomain_(std::move(mailDomain)) {}

  static bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307; }

  // The request that follows `answer` (a redirect status) to `request`, or nothing when
  // the answer is not to be followed (treated as an HTTP error status).
  std::optional<HttpRequest> redirectRequest(const HttpRequest& request, const HttpResponse& answer) const;

 private:
  std::string mailDomain_;
};

inline constexpr int MAX_REDIRECT_REPEATS = 4;   // requests to one address in one chain, the first included
inline constexpr int MAX_REDIRECTIONS = 10;      // redirects followed in one chain

// Sends `request` through `transport`, following redirects with `handler` within the
// limits above. Gives the final answer when its status is 200 or 206, nothing for any
// other final status (a refused redirect included). Only the final answer's headers
// matter to the caller: those of intermediate answers are dropped here.
// Throws GmailError on a transport failure.
std::optional<HttpResponse> openWithRedirects(HttpTransport& transport, const SmartRedirectHandler& handler,
                                              HttpRequest request);

// `location` resolved against `base`; nothing when it does not make an http(s) address.
std::optional<std::string> resolveAddress(const std::string& base, const std::string& location);

}  // namespace kestro
