#pragma once
// Runs the kestro-cli binary as a user would: arguments, an environment with or
// without KESTRO_PASSWORD, standard input from /dev/null (no terminal), and standard
// output and error captured.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestro::testing {

struct CliRun {
  int exitStatus = -1;
  std::string out;
  std::string err;
};

// `password` nothing: KESTRO_PASSWORD is removed from the environment.
CliRun runCli(const std::vector<std::string>& arguments, const std::optional<std::string>& password,
              const std::filesystem::path& scratch);

}  // namespace kestro::testing
