#pragma once
// Runs the kestro-cli binary as a user would: arguments, an environment with or
// without KESTRO_PASSWORD, standard input from /dev/null (no terminal), and standard
// output and error captured.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/service_endpoints.h"

namespace kestro::testing {

struct CliRun {
  int exitStatus = -1;
  std::string out;
  std::string err;
};

// The arguments of a run against `endpoints` as the local services' user alice, with
// `config` as its kestro.ini, followed by `arguments`.
inline std::vector<std::string> serviceArguments(const ServiceEndpoints& endpoints, const std::filesystem::path& config,
                                                 const std::vector<std::string>& arguments) {
  std::vector<std::string> full{"--config",      config.string(),      "--login-url", endpoints.loginUrl,
                                "--mail-url",    endpoints.mailUrl,    "--mail-domain", endpoints.mailDomain,
                                "--ca-file",     endpoints.caFile,     "--user",      "alice"};
  full.insert(full.end(), arguments.begin(), arguments.end());
  return full;
}

// `password` nothing: KESTRO_PASSWORD is removed from the environment.
CliRun runCli(const std::vector<std::string>& arguments, const std::optional<std::string>& password,
              const std::filesystem::path& scratch);

// A run in the background: startCli starts it as runCli would, waitCli waits for its
// end (an end by a signal gives the exit status 128 + the signal's number).
struct CliProcess {
  pid_t pid = -1;
  std::filesystem::path outPath;
  std::filesystem::path errPath;
};
CliProcess startCli(const std::vector<std::string>& arguments, const std::optional<std::string>& password,
                    const std::filesystem::path& scratch);
CliRun waitCli(const CliProcess& process);

}  // namespace kestro::testing
