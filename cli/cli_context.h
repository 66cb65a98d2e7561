#pragma once
// What every kestro-cli subcommand shares: the global options, the output streams and
// the settings derived from them. A subcommand reports failure by throwing (CliError
// or any std::exception); runKestroCli turns that into one line on the error stream
// and a non-zero exit.

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "foundation/service_endpoints.h"

namespace kestro {

class CliError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Options every subcommand accepts (before or after the subcommand's name).
struct GlobalOptions {
  std::optional<std::filesystem::path> config;  // --config: kestro.ini to use
  std::optional<std::string> loginUrl;          // --login-url
  std::optional<std::string> mailUrl;           // --mail-url
  std::optional<std::string> mailDomain;        // --mail-domain
  std::optional<std::string> caFile;            // --ca-file
  std::optional<std::string> imapUrl;           // --imap-url
};

struct CliContext {
  GlobalOptions global;
  std::ostream& out;
  std::ostream& err;

  // --config, or kestro.ini in the program folder.
  std::filesystem::path configPath() const;
  // Section "service" of the configuration, overridden by the endpoint options.
  ServiceEndpoints endpoints() const;
  // The envelope pass phrase setting of the configuration.
  std::string cryptFilePassword() const;
};

}  // namespace kestro
