#pragma once
// The session cookies the service sets and reads: "SID" carries the session token and
// "GMAIL_AT" the action token that every changing request must repeat. The action token is
// a one-way function of the session token, so it needs no storage and reveals nothing.

#include <map>
#include <string>
#include <string_view>

namespace kestro::mailservice {

inline constexpr const char* SESSION_COOKIE = "SID";
inline constexpr const char* ACTION_TOKEN_COOKIE = "GMAIL_AT";

// name -> value of a Cookie request header ("a=1;b=2" or "a=1; b=2"); the first of equal names wins.
std::map<std::string, std::string> parseCookieHeader(std::string_view header);

std::string actionTokenFor(const std::string& sessionToken);

// A Set-Cookie header value for a cookie of the service.
std::string setCookieValue(const std::string& name, const std::string& value, bool httpOnly);

}  // namespace kestro::mailservice
