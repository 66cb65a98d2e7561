#pragma once
// Where the mail service lives. Every program takes these from --login-url,
// --mail-url, --mail-domain, --ca-file, --imap-url, or from section "service" of
// kestro.ini; the defaults reach a kestro-mailservice started with its defaults on this
// machine. With an IMAP address set, the store lives in that IMAP account instead and
// the web addresses are not used.

#include <string>

namespace kestro {

inline constexpr int DEFAULT_SERVICE_PORT = 8443;        // HTTPS: login and mail pages
inline constexpr int DEFAULT_MAKER_PAGES_PORT = 8480;    // plain HTTP: the maker's pages

struct ServiceEndpoints {
  std::string loginUrl = "https://localhost:8443/accounts/ServiceLoginBoxAuth";
  std::string mailUrl = "https://localhost:8443/mail/";
  std::string mailDomain = "localhost";
  // An extra certificate authority to trust (the local service's own); empty: system roots only.
  std::string caFile;
  // "imaps://HOST[:PORT][/FOLDER]" (or imap:// with STARTTLS): keep the store in that IMAP
  // account; empty: the web mail service above.
  std::string imapUrl;

  bool usesImap() const { return !imapUrl.empty(); }
  // Which service a login goes to, for the login dialog and the log: the IMAP address,
  // else the web service's mail address.
  const std::string& serviceAddress() const { return usesImap() ? imapUrl : mailUrl; }
};

}  // namespace kestro
