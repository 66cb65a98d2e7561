#pragma once
// CliSession: one run of a kestro-cli mailbox command. It owns the console output, the
// log sink, the transfer progress line, the node manager, the command queue and the one
// command worker. The main thread queues commands and waits for the worker to be idle
// (redrawing the progress line meanwhile); the commands' callbacks run on the worker
// and write their status texts through the log sink. Every mailbox access runs as a
// command on the worker; the main thread reads the tree only while the worker is idle.
//
// Items that failed are collected with itemFailed and named on standard error by
// finish(), which gives the exit status.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console_diagnostics.h"
#include "cli/console_output.h"
#include "cli/transfer_progress.h"
#include "commands/command_processer_thread.h"
#include "commands/command_queue.h"
#include "commands/params_cmd.h"
#include "foundation/service_endpoints.h"
#include "storage/node.h"
#include "storage/node_manager.h"

namespace kestro {

class DirNode;

inline constexpr int EXIT_ALL_DONE = 0;
inline constexpr int EXIT_SOME_FAILED = 1;
inline constexpr int EXIT_USAGE_OR_LOGIN = 2;

// Bad input or a login that did not succeed: the command stops with exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SessionSettings {
  std::filesystem::path configPath;  // kestro.ini (remembered login, proxy, split size, pass phrases)
  ServiceEndpoints endpoints;
  std::optional<std::string> user;   // --user
  std::optional<std::string> proxy;  // --proxy HOST:PORT
};

// "HOST:PORT" with a non-empty host free of blanks and a port from 1 to 65535.
bool isProxyAddress(std::string_view text);

class CliSession : public CommandHandler {
 public:
  // `terminal` nothing: ask whether standard error is a terminal.
  explicit CliSession(SessionSettings settings, std::optional<bool> terminal = std::nullopt);
  ~CliSession() override;

  // Chooses user and password (cli/password_source.h) and the proxy (--proxy, else the
  // enabled proxy of kestro.ini), and logs in through a LoginCmd. Throws UsageError
  // when there is no user or password or the login fails.
  void login();

  ConsoleOutput& output() { return output_; }
  BasicLogger& log() { return logSink_; }
  TransferProgress& progress() { return progress_; }
  NodeManager& manager() { return *manager_; }
  std::shared_ptr<DirNode> root() const;
  const SessionSettings& settings() const { return settings_; }

  // Writes a status text (translated and filled) to the log.
  void status(std::string_view key, std::initializer_list<std::string_view> values = {},
              std::optional<LogFlag> flag = std::nullopt);

  // Queues the command and waits until the worker is idle again.
  void runAndWait(std::shared_ptr<ParamsCmd> command);

  // Lists the folder through a LoadSubNodesCmd unless it is loaded; false (with the red
  // line "Failed to enumerate folder.") when the listing failed.
  bool ensureLoaded(const std::shared_ptr<DirNode>& folder);

  // The node at a remote path below the root ("" and "/" are the root; "\" counts as
  // "/"; empty components are passed over), listing folders on the way.
  // Nothing when a component is missing or a listing failed.
  NodePtr resolve(std::string_view remotePath);
  // The same below `base`; `base` itself for a path without components.
  NodePtr resolveBelow(const NodePtr& base, std::string_view remotePath);
  // As resolve, but the node must be a folder; throws UsageError otherwise.
  std::shared_ptr<DirNode> resolveFolder(std::string_view remotePath);

  // Notes an item that was not done; finish() names it.
  void itemFailed(const std::string& item, const std::string& reason = {});
  bool hasFailures() const { return !failures_.empty(); }
  // Names every failed item on standard error; EXIT_SOME_FAILED when there was one.
  int finish();

 private:
  SessionSettings settings_;
  ConsoleDiagnosticsToLog diagnostics_;
  ConsoleOutput output_;
  ConsoleLogSink logSink_;
  TransferProgress progress_;
  std::unique_ptr<NodeManager> manager_;
  CommandQueue queue_;
  CommandProcesserThread worker_;
  std::optional<std::string> loginFailure_;  // what the service said when it refused
  std::vector<std::string> failures_;
};

// Splits a remote path into its non-empty components ("\" counts as "/").
std::vector<std::string> remotePathComponents(std::string_view remotePath);

}  // namespace kestro
