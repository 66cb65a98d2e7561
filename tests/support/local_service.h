#pragma once
// LocalService: runs kestro-mailservice for a test on free loopback ports with a fresh
// temporary data folder, and stops it (and removes the folder) when it goes out of scope.
// The constructor and start() wait for the service's JSON line and throw std::runtime_error
// when it does not come. One test thread uses an instance at a time.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "foundation/service_endpoints.h"

namespace kestro::testing {

struct LocalServiceOptions {
  std::vector<std::pair<std::string, std::string>> accounts{{"alice", "alice-password"}};
  std::string domain = "localhost";
  int pageSize = 50;
  double failRate = 0.0;
  double lostReplyRate = 0.0;
  std::vector<std::string> extraArgs;
  // A data folder to use as it is and leave in place; empty: a fresh temporary one, removed
  // at the end.
  std::filesystem::path dataDir;
};

class LocalService {
 public:
  explicit LocalService(LocalServiceOptions options = {});  // starts the service
  ~LocalService();                                          // SIGTERM, wait, remove the data folder
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  ServiceEndpoints endpoints() const;  // loginUrl, mailUrl, mailDomain, caFile of the running service
  const std::string& pagesUrl() const;  // "http://localhost:PORT/kestro/"
  const std::filesystem::path& dataDir() const;

  void stop();   // SIGTERM and wait
  void kill9();  // SIGKILL and wait (crash tests)
  void start();  // start again on the same data folder (the ports may change)
  // Stops the service (SIGTERM) and starts it again on the same data folder and the same
  // ports, as an operator restarting it would: clients keep their addresses. Throws
  // std::runtime_error when the ports cannot be taken again in time.
  void restartOnSamePorts();

 private:
  void terminate(int signal);
  void startOn(int port, int pagesPort);

  LocalServiceOptions options_;
  std::filesystem::path dataDir_;
  pid_t pid_ = -1;
  ServiceEndpoints endpoints_;
  std::string pagesUrl_;
};

}  // namespace kestro::testing
