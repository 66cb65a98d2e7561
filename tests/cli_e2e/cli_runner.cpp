/*
 * Starts the command-line binary as a child process with posix_spawn and collects its result.
 * startCli builds the environment and argument vectors and redirects the standard streams to
 * files, and waitCli reaps the child and reads those files back. runCli is the two in sequence.
 * Both output files sit at fixed names in the scratch folder and are truncated on each start, so
 * each run's output replaces the one before.
 */
#include "tests/cli_e2e/cli_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace kestro::testing {

namespace {

// Reads the whole file in binary, giving an empty string when it is missing.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

CliRun runCli(const std::vector<std::string>& arguments, const std::optional<std::string>& password,
              const std::filesystem::path& scratch) {
  return waitCli(startCli(arguments, password, scratch));
}

CliProcess startCli(const std::vector<std::string>& arguments, const std::optional<std::string>& password,
                    const std::filesystem::path& scratch) {
  const std::filesystem::path outPath = scratch / "cli.out";
  const std::filesystem::path errPath = scratch / "cli.err";

  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    // Copies the caller's environment except any KESTRO_PASSWORD entry, so the child never
    // inherits the tester's own password.
    if (std::string(*entry).rfind("KESTRO_PASSWORD=", 0) != 0) environment.emplace_back(*entry);
  }
  // An empty string still sets the variable. Only std::nullopt leaves it out.
  if (password) environment.push_back("KESTRO_PASSWORD=" + *password);

  // KESTRO_CLI_BIN is used as both the executable path and argv[0]. posix_spawn does no PATH
  // search, so it must name the file directly.
  std::vector<std::string> argv{KESTRO_CLI_BIN};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> argvPointers;
  // The pointers point into argv and environment, which stay alive until after posix_spawn
  // returns. Both arrays end with the nullptr that exec requires.
  for (auto& text : argv) argvPointers.push_back(text.data());
  argvPointers.push_back(nullptr);
  std::vector<char*> envPointers;
  for (auto& text : environment) envPointers.push_back(text.data());
  envPointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input from /dev/null gives the child no terminal, so any confirmation prompt cannot
  // be answered.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // Only a failure to start is detected here. A program that starts and then fails shows up as an
  // exit status from waitCli.
  const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argvPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
  return CliProcess{pid, outPath, errPath};
}

CliRun waitCli(const CliProcess& process) {
  int status = 0;
  // Retries when the wait is interrupted by a signal. Any other failure means the child cannot be
  // reaped.
  while (waitpid(process.pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("lost the kestro-cli process");
  }
  CliRun run;
  // A child ended by a signal reports 128 plus its number, the same convention a shell uses.
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = readAll(process.outPath);
  run.err = readAll(process.errPath);
  return run;
}

}  // namespace kestro::testing
