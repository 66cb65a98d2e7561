/*
 * Cookies are kept in a std::map, so names() and the Cookie header list them sorted by name;
 * extractCookies is the only method that changes the jar.
 */
#include "webmail/cookie_jar.h"

namespace kestro {

void CookieJar::extractCookies(const std::vector<std::string>& setCookieValues) {
  for (const std::string& header : setCookieValues) {
    std::size_t equals = header.find('=');
    std::string name = header.substr(0, equals);
    // A header without "=" becomes a name equal to the whole header, with an empty value: "abc"
    // stores abc with an empty value.
    std::string raw = equals == std::string::npos ? std::string() : header.substr(equals + 1);
    std::string value = raw.substr(0, raw.find(';'));
    // Only the exact value "EXPIRED" removes the cookie; erasing a name that is not stored does
    // nothing.
    if (value == "EXPIRED")
      cookies_.erase(name);
    else
      cookies_[name] = std::move(value);
  }
}

std::string CookieJar::cookieHeaderValue() const {
  std::string header;
  for (const auto& [name, value] : cookies_) {
    // The ";" goes only between pairs, so one cookie gives "a=1" and two give "a=1;b=2".
    if (!header.empty()) header.push_back(';');
    header += name;
    header.push_back('=');
    header += value;
  }
  return header;
}

std::optional<std::string> CookieJar::get(const std::string& name) const {
  auto found = cookies_.find(name);
  if (found == cookies_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> CookieJar::names() const {
  std::vector<std::string> list;
  for (const auto& entry : cookies_) list.push_back(entry.first);
  return list;
}

}  // namespace kestro
