/*
 * Reads Cookie headers into a name-to-value map, derives the action token by hashing the session
 * token, and builds Set-Cookie values.
 */
#include "mailservice/session_cookies.h"

#include "mailservice/secret_token.h"

namespace kestro::mailservice {

std::map<std::string, std::string> parseCookieHeader(std::string_view header) {
  std::map<std::string, std::string> cookies;
  std::size_t from = 0;
  while (from <= header.size()) {
    std::size_t end = header.find(';', from);
    std::string_view pair = header.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    // Pairs without '=' or with an empty name are skipped, spaces are stripped only before the
    // name, and emplace keeps the first of repeated names: "a=1; a=2" gives a=1.
    std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && eq > 0)
      cookies.emplace(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
    if (end == std::string_view::npos) break;
    from = end + 1;
  }
  return cookies;
}

std::string actionTokenFor(const std::string& sessionToken) {
  // 32 hex characters, the first 16 digest bytes; the fixed prefix ties the digest to this use.
  return toHex(sha256("kestro action token\n" + sessionToken)).substr(0, 32);
}

std::string setCookieValue(const std::string& name, const std::string& value, bool httpOnly) {
  return name + "=" + value + "; Path=/; Secure" + (httpOnly ? "; HttpOnly" : "");
}

}  // namespace kestro::mailservice
