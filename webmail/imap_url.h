#pragma once
// Where an IMAP store lives, from the text of --imap-url or [service] imap_url:
//   imaps://HOST[:PORT][/FOLDER]   TLS from the first byte (port 993 by default)
//   imap://HOST[:PORT][/FOLDER]    STARTTLS on a plain port (143 by default); the login
//                                  never travels in the clear
// HOST may be a name, an IPv4 address or an IPv6 address in brackets. FOLDER is
// percent-decoded and defaults to "Kestro". Credentials never go into the URL: user
// name and password come from the usual places.

#include <stdexcept>
#include <string>
#include <string_view>

#include "webmail/imap_connection.h"

namespace kestro {

inline constexpr const char* DEFAULT_IMAP_FOLDER = "Kestro";

struct ImapLocation {
  ImapEndpoint endpoint;
  std::string folder = DEFAULT_IMAP_FOLDER;
};

// Throws std::invalid_argument with a readable reason for anything else (another scheme,
// a user name in the URL, a bad port, a folder that is not printable ASCII).
ImapLocation parseImapUrl(std::string_view url);

}  // namespace kestro
