#pragma once
// DovecotServer: a throwaway Dovecot IMAP server for one test. It listens on a free
// loopback port (127.0.0.1 only) with its own configuration in a fresh temporary folder:
// passwd-file accounts, maildirs, a server certificate for 127.0.0.1 and localhost
// signed by a certificate authority made for this run. It runs as the current user;
// under root its login and mail processes run as "nobody", which Dovecot requires.
// The destructor stops it and removes the folder.
//
// When Dovecot is not installed or will not start, the constructor throws
// DovecotUnavailable; tests then skip with that reason (see KESTRO_START_DOVECOT), or
// fail when KESTRO_REQUIRE_DOVECOT=1 is set, as CI does.

#include <sys/types.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/service_endpoints.h"

namespace kestro::testing {

class DovecotUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DovecotOptions {
  std::vector<std::pair<std::string, std::string>> accounts{{"alice", "alice-password"}};
  bool implicitTls = true;   // false: plain port with STARTTLS required
  bool trashFolder = true;   // a special-use \Trash folder
  // Replaces the capabilities announced after login (e.g. without MOVE); empty: Dovecot's own.
  std::string capabilities;
};

class DovecotServer {
 public:
  explicit DovecotServer(DovecotOptions options = {});
  ~DovecotServer();
  DovecotServer(const DovecotServer&) = delete;
  DovecotServer& operator=(const DovecotServer&) = delete;

  int port() const { return port_; }
  // "imaps://127.0.0.1:PORT" (or imap://), with "/" + folder when one is given.
  std::string imapUrl(const std::string& folder = {}) const;
  // imapUrl, caFile and mail domain "localhost": what the factory needs.
  ServiceEndpoints endpoints() const;
  const std::filesystem::path& caFile() const { return caFile_; }
  // Dovecot's own log, for failure messages.
  std::string logText() const;
  // Stops Dovecot (every open connection drops) and starts it again on the same port
  // with the same accounts and mail, as an administrator restarting it would.
  void restart();

 private:
  void start();
  void stop();

  DovecotOptions options_;
  std::filesystem::path folder_;
  std::filesystem::path caFile_;
  int port_ = 0;
  bool keepPort_ = false;  // start() listens on port_ again instead of a fresh one
  pid_t pid_ = -1;
};

// Whether a test must fail instead of skipping when Dovecot cannot run.
bool dovecotRequired();

}  // namespace kestro::testing

// In a test body or fixture SetUp: starts a DovecotServer into `target` (a
// std::unique_ptr<DovecotServer>) with `options`, or skips (fails when required) with
// the reason it could not run.
#define KESTRO_START_DOVECOT(target, options)                                              \
  do {                                                                                     \
    try {                                                                                  \
      (target) = std::make_unique<::kestro::testing::DovecotServer>(options);              \
    } catch (const ::kestro::testing::DovecotUnavailable& unavailable) {                   \
      if (::kestro::testing::dovecotRequired()) FAIL() << unavailable.what();              \
      GTEST_SKIP() << "Dovecot cannot run here: " << unavailable.what();                   \
    }                                                                                      \
  } while (false)
