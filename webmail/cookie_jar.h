#pragma once
// CookieJar: the session cookies of one account, name -> value. It knows no domains,
// paths, expiry dates or flags: every stored cookie goes with every request of the
// account, to whichever host. One account, one jar, one thread at a time.
//
// The jar holds session secrets: log its size or its names, never its values.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestro {

class CookieJar {
 public:
  // Takes the Set-Cookie headers of an answer (values in the order received). Each
  // header stores the text after its first "=" up to its first ";" under the text
  // before that "=" (taken as it stands, not trimmed), replacing an earlier value;
  // the value "EXPIRED" removes the cookie instead.
  void extractCookies(const std::vector<std::string>& setCookieValues);

  // The Cookie header value: every stored pair as name=value, joined by ";" without
  // blanks. Empty when the jar is empty (the header is still sent, empty).
  std::string cookieHeaderValue() const;

  std::optional<std::string> get(const std::string& name) const;
  std::size_t size() const { return cookies_.size(); }
  std::vector<std::string> names() const;

 private:
  std::map<std::string, std::string> cookies_;
};

}  // namespace kestro
