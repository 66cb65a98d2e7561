/*
 * Turns an imap or imaps address into an ImapLocation. The scheme picks the TLS mode and the
 * default port, and the text up to the first slash gives the host and an optional port. The rest
 * becomes the folder after percent-decoding. Every rejection goes through bad, which throws
 * std::invalid_argument quoting the whole address with a reason.
 */
#include "webmail/imap_url.h"

#include <cctype>
#include <charconv>

namespace kestro {

namespace {

[[noreturn]] void bad(std::string_view url, const std::string& why) {
  throw std::invalid_argument("IMAP address \"" + std::string(url) + "\": " + why);
}

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ImapLocation parseImapUrl(std::string_view url) {
  ImapLocation location;
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) bad(url, "expected imaps://HOST[:PORT][/FOLDER]");
  const std::string scheme = lower(url.substr(0, schemeEnd));
  if (scheme == "imaps") {
    location.endpoint.implicitTls = true;
    location.endpoint.port = 993;
  } else if (scheme == "imap") {
    location.endpoint.implicitTls = false;
    location.endpoint.port = 143;
  } else {
    bad(url, "the scheme must be imaps or imap");
  }
  std::string_view rest = url.substr(schemeEnd + 3);
  const std::size_t slash = rest.find('/');
  // With no slash, substr(0, npos) keeps the whole remainder as the authority and the path stays
  // empty, so the folder default holds.
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  if (authority.find('@') != std::string_view::npos) {
    bad(url, "no user name or password in the address; give them as for any login");
  }
  std::string_view portText;
  bool portGiven = false;
  // Bracketed hosts are stored without the brackets: "[::1]:1993" gives host "::1" and port 1993,
  // while "[]" leaves the host empty and is refused below.
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) bad(url, "unclosed IPv6 address");
    location.endpoint.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') bad(url, "unexpected text after the host");
      portText = after.substr(1);
      portGiven = true;
    }
  } else {
    const std::size_t colon = authority.find(':');
    location.endpoint.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      portGiven = true;
    }
  }
  if (location.endpoint.host.empty()) bad(url, "no host");
  if (portGiven) {
    int port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The whole port text must be consumed, so "99x", an empty port after a trailing colon, and
    // "0" all fail.
    if (error != std::errc() || end != portText.data() + portText.size() || port < 1 || port > 65535) {
      bad(url, "the port must be a number from 1 to 65535");
    }
    location.endpoint.port = port;
  }
  std::string folder;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // A '%' not followed by two hex digits is kept as it is, while "In%20Box" decodes to "In Box".
    if (path[i] == '%' && i + 2 < path.size() && hexValue(path[i + 1]) >= 0 && hexValue(path[i + 2]) >= 0) {
      folder += static_cast<char>(hexValue(path[i + 1]) * 16 + hexValue(path[i + 2]));
      i += 2;
    } else {
      folder += path[i];
    }
  }
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  if (!folder.empty()) {
    // The check runs after decoding, so "%22" or "%25" cannot carry a quote or a wildcard past
    // this test.
    for (char c : folder) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f || c == '"' || c == '\\' ||
          c == '*' || c == '%') {
        bad(url, "the folder name must be printable ASCII without quotes, backslashes or wildcards");
      }
    }
    location.folder = folder;
  }
  return location;
}

}  // namespace kestro
