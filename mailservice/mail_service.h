#pragma once
// MailService: one run of kestro-mailservice — the mailbox store, the HTTPS server for the
// login and mail pages and the plain HTTP server for the maker's pages.
// Construction opens the data folder (creating the database, accounts and TLS material);
// bind() takes the ports; run() serves until stop(), which any thread may call.
// Failures to start throw std::runtime_error.

#include <memory>
#include <string>

#include "mailservice/service_settings.h"

namespace kestro::mailservice {

class MailService {
 public:
  explicit MailService(ServiceSettings settings);
  ~MailService();

  // Binds both listening sockets (port 0: a free one).
  void bind();
  // The one JSON line announcing the addresses (after bind()).
  std::string startupLine() const;
  // Serves until stop().
  void run();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Answered only to loopback addresses: {"opened":N,"open":N,"resumed":N}, the TLS
// connections begun since the start, those still open, and the handshakes that resumed
// an earlier session.
inline constexpr const char* CONNECTION_STATUS_PATH = "/kestro/connections";

// Where the service keeps its data when --data is not given.
std::filesystem::path defaultDataDir();

}  // namespace kestro::mailservice
