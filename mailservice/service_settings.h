#pragma once
// Settings of one kestro-mailservice run (command-line options, see main.cpp).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestro::mailservice {

struct ServiceSettings {
  std::string bindAddress = "127.0.0.1";
  int port = 8443;       // HTTPS: login and mail pages; 0 picks a free port
  int pagesPort = 8480;  // plain HTTP: the maker's pages; 0 picks a free port
  std::filesystem::path dataDir;
  std::vector<std::pair<std::string, std::string>> accounts;  // user, password: created or updated
  std::string domain = "localhost";
  std::string publicHost = "localhost";  // host name in the printed addresses
  int pageSize = 50;
  double failRate = 0.0;
  double lostReplyRate = 0.0;
  std::optional<std::uint64_t> faultSeed;
  std::optional<std::uint64_t> failSendsAfter;  // every send after the k-th is refused (tests)
  std::size_t maxBodyBytes = 64u * 1024 * 1024;
  std::int64_t sessionIdleSeconds = 12 * 3600;
  std::int64_t loginTicketSeconds = 300;
  int passwordIterations = 100000;  // PBKDF2 rounds of stored passwords
  std::int64_t requestHeadTimeoutMs = 10000;  // TLS handshake and request head of a connection
  std::size_t maxConnectionsPerAddress = 64;
  std::int64_t keepAliveSeconds = 10;  // an idle connection is closed after this long
  std::size_t maxWorkers = 512;        // connections served at once
  // What the maker's latest-version page names: by default the window program's own
  // version (KS_CURRENT_VERSION), so a run against a local service finds nothing newer.
  std::string latestVersion = "0.99.2";
  std::filesystem::path certFile;  // given TLS material; empty: the service's own
  std::filesystem::path keyFile;
};

}  // namespace kestro::mailservice
