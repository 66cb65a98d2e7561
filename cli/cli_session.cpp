/*
 * Runs one kestro-cli session against the mailbox. The constructor builds a node manager whose
 * mailboxes are wrapped, so that transferred bytes feed the progress line and login errors are
 * kept, and then starts the worker. Each mailbox step is queued as a command while the main thread
 * polls until the worker is idle. The commands' callbacks set local flags or record failures, and
 * the caller reads these only after runAndWait returns. login, ensureLoaded and the resolve family
 * are built on that pattern, and finish turns the collected failures into the exit status.
 */
#include "cli/cli_session.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "cli/counting_mailbox.h"
#include "cli/password_source.h"
#include "cli/status_text.h"
#include "foundation/translation.h"
#include "commands/folder_commands.h"
#include "commands/login_cmd.h"
#include "foundation/startup_settings.h"
#include "storage/dir_node.h"
#include "storage/gmail_account_factory.h"
#include "storage/remote_path.h"
#include "webmail/gmail_account.h"

namespace kestro {

namespace {

// The main thread sleeps this long between checks of the worker, so the progress line is redrawn
// about ten times a second while a command runs.
constexpr auto WAIT_STEP = std::chrono::milliseconds(100);

// Split size and envelope pass phrase are read once, when the node manager is built, so later
// edits of kestro.ini do not reach this session.
StorageSettings storageSettingsFrom(const std::filesystem::path& configPath) {
  StorageSettings settings;
  settings.splitSize = getSplitSize(configPath);
  settings.envelopePassPhrase = getCryptFilePassword(configPath);
  return settings;
}

// The kestro.ini proxy is used only when it is enabled and its "ipaddr:port" form passes
// isProxyAddress. An invalid setting is silently passed over, unlike an invalid --proxy, which
// login rejects.
std::optional<std::string> proxyFromConfig(const Configger& store) {
  const ProxySetting proxy = getProxySetting(store);
  if (!proxy.enabled) return std::nullopt;
  const std::string address = proxy.ipaddr + ":" + std::to_string(proxy.port);
  if (!isProxyAddress(address)) return std::nullopt;
  return address;
}

}  // namespace

bool isProxyAddress(std::string_view text) {
  // rfind takes the last colon, so everything before it is the host: "proxy.local:8080" gives host
  // "proxy.local" and port "8080". No colon, or a colon first (empty host), is refused.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view host = text.substr(0, colon);
  if (host.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  const std::string_view portText = text.substr(colon + 1);
  unsigned port = 0;
  // The port text must be consumed whole: "80x" stops at "x" and fails the end check, "" fails the
  // empty check, a value beyond unsigned reports an error, and "0" or "70000" fail the range
  // check.
  const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  return error == std::errc() && end == portText.data() + portText.size() && !portText.empty() && port >= 1 &&
         port <= 65535;
}

std::vector<std::string> remotePathComponents(std::string_view remotePath) {
  std::vector<std::string> components;
  const std::string path = normalizePathSeparators(remotePath);
  std::size_t start = 0;
  // The condition uses <= so that a last component without a trailing separator is still taken.
  // Trace of "/a//b/" (size 6): end 0 is skipped, "a" is taken at 1..2, the empty piece at 3 is
  // skipped, "b" is taken at 4..5, and at start 6 find gives npos, clamped to 6, so nothing more
  // is added.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(PATH_SEP, start), path.size());
    if (end > start) components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

// Members are built in declaration order: diagnostics_ redirects std::cerr before anything else
// starts, output_ exists before logSink_ and progress_ take it, and queue_ exists before worker_.
CliSession::CliSession(SessionSettings settings, std::optional<bool> terminal)
    : settings_(std::move(settings)), output_(stderr, terminal), logSink_(output_), progress_(output_),
      worker_(queue_) {
  const ServiceEndpoints endpoints = settings_.endpoints;
  manager_ = std::make_unique<NodeManager>(
      [this, endpoints](const std::string& user, const std::string& password,
                        const std::optional<std::string>& proxy) -> std::unique_ptr<Mailbox> {
        return std::make_unique<CountingMailbox>(
            gmailAccountFactory(endpoints)(user, password, proxy),
            [this](std::uint64_t bytes) { progress_.addBytes(bytes); },
            [this](const std::exception& error) {
              // A GmailLoginFailure means the credentials were refused. Any other exception is
              // reported as the service being unreachable, with its message. login() reads this
              // field after its command has finished.
              loginFailure_ = dynamic_cast<const GmailLoginFailure*>(&error)
                                  ? std::string("the service refused the user name or password.")
                                  : std::string("the service could not be reached: ") + error.what();
            });
      },
      storageSettingsFrom(settings_.configPath), &logSink_);
  // The worker starts last, after manager_ is set, because queued commands such as LoginCmd
  // receive manager_.get().
  worker_.start();
}

// Pending commands are cancelled, then the worker is stopped and joined before the members are
// destroyed. As a result no callback touches a dead member, and diagnostics_ restores std::cerr
// only after the thread is gone.
CliSession::~CliSession() {
  queue_.cancelAllCmds();
  worker_.stopThread();
  worker_.join();
}

std::shared_ptr<DirNode> CliSession::root() const { return manager_->getRootNode(); }

void CliSession::status(std::string_view key, std::initializer_list<std::string_view> values,
                        std::optional<LogFlag> flag) {
  logSink_.writeTextLog(statusText(key, values), flag);
}

void CliSession::login() {
  Configger store = openProgramConfig(settings_.configPath);
  const std::optional<RememberedLogin> remembered = getRememberedLogin(store);
  std::optional<std::string> user = chooseUser(settings_.user, remembered);
  if (!user && canAskUser()) {
    std::fputs("User name: ", stderr);
    std::fflush(stderr);
    std::string typed;
    // An empty typed line, or end of input, leaves user unset, and the next check turns that into
    // a UsageError before anything reaches the service.
    if (std::getline(std::cin, typed) && !typed.empty()) user = typed;
  }
  if (!user || user->empty()) throw UsageError("no user name: give --user NAME");
  const std::optional<std::string> password =
      choosePassword(*user, passwordFromEnvironment(), remembered, promptWithoutEcho);
  if (!password || password->empty()) {
    throw UsageError("no password: set " + std::string(PASSWORD_ENVIRONMENT_VARIABLE) +
                     ", remember the login in kestro.ini, or run on a terminal to be asked");
  }
  std::optional<std::string> proxy = settings_.proxy;
  if (proxy && !isProxyAddress(*proxy)) throw UsageError("invalid proxy address (HOST:PORT expected): " + *proxy);
  // A valid --proxy wins. The kestro.ini proxy is consulted only when none was given.
  if (!proxy) proxy = proxyFromConfig(store);

  bool loggedIn = false;
  LoginCmd::Callbacks callbacks;
  callbacks.handler = this;
  // loggedIn is set on the worker and read only after runAndWait returns, when the worker is idle
  // again.
  callbacks.onSuccess = [&loggedIn](CommandHandler*, const LoginParams&) { loggedIn = true; };
  if (settings_.endpoints.usesImap()) {
    status("Logining to IMAP store %s as %s ...", {settings_.endpoints.imapUrl, *user});
  } else {
    status("Logining to GMail as (%s@" + settings_.endpoints.mailDomain + ") ...", {*user});
  }
  // Cleared so that a message left by an earlier login attempt is not blamed for this one. When
  // nothing is recorded, the generic text is shown instead.
  loginFailure_.reset();
  runAndWait(std::make_shared<LoginCmd>(LoginParams{manager_.get(), *user, *password, proxy}, callbacks));
  if (!loggedIn) {
    status("Failed to login.", {}, LOG_FLAG_ERROR);
    throw UsageError(get_translate_text("Login failed!") + " " +
                     loginFailure_.value_or("the account could not be set up."));
  }
  status("Logining successfully.");
}

void CliSession::runAndWait(std::shared_ptr<ParamsCmd> command) {
  queue_.appendCmd(std::move(command));
  // The progress line is redrawn every WAIT_STEP while the worker reports that it is busy. After
  // that, progress_.end() closes the line before the caller writes more.
  while (worker_.isProcessing()) {
    std::this_thread::sleep_for(WAIT_STEP);
    progress_.redraw();
  }
  progress_.end();
}

bool CliSession::ensureLoaded(const std::shared_ptr<DirNode>& folder) {
  // A folder that is already listed is not listed again, so repeated resolves through the same
  // folder cost one listing.
  if (folder->isChildrenLoaded()) return true;
  status("Enumerating folder <%s> ...", {folder->getName()});
  bool listed = false;
  LoadSubNodesCmd::Callbacks callbacks;
  callbacks.handler = this;
  callbacks.onSuccess = [&listed](CommandHandler*, const LoadSubNodesParams&) { listed = true; };
  runAndWait(std::make_shared<LoadSubNodesCmd>(LoadSubNodesParams{folder, {}}, callbacks));
  if (!listed) {
    status("Failed to enumerate folder.", {}, LOG_FLAG_ERROR);
    return false;
  }
  status("Enumerated folder Successfully.");
  return true;
}

NodePtr CliSession::resolve(std::string_view remotePath) { return resolveBelow(root(), remotePath); }

NodePtr CliSession::resolveBelow(const NodePtr& base, std::string_view remotePath) {
  NodePtr node = base;
  // Each component goes one level down. A file met before the last component fails the DirNode
  // cast and gives nothing, and when names repeat the first match is taken. For example, "a/b"
  // lists the root, picks "a", lists "a" and returns "b".
  for (const std::string& component : remotePathComponents(remotePath)) {
    auto folder = std::dynamic_pointer_cast<DirNode>(node);
    if (!folder || !ensureLoaded(folder)) return nullptr;
    const std::vector<NodePtr> found = folder->findChildrenByName(component);
    if (found.empty()) return nullptr;
    node = found.front();
  }
  return node;
}

std::shared_ptr<DirNode> CliSession::resolveFolder(std::string_view remotePath) {
  auto folder = std::dynamic_pointer_cast<DirNode>(resolve(remotePath));
  if (!folder) throw UsageError("no such remote folder: " + std::string(remotePath));
  return folder;
}

void CliSession::itemFailed(const std::string& item, const std::string& reason) {
  // ("x.txt", "not deleted") is stored as "x.txt: not deleted"; an empty reason keeps just the
  // item.
  failures_.push_back(reason.empty() ? item : item + ": " + reason);
}

int CliSession::finish() {
  progress_.end();
  // Each recorded failure gets its own line, prefixed "kestro-cli: failed: ", in the order
  // itemFailed was called.
  for (const std::string& failure : failures_) std::fprintf(stderr, "kestro-cli: failed: %s\n", failure.c_str());
  std::fflush(stderr);
  return failures_.empty() ? EXIT_ALL_DONE : EXIT_SOME_FAILED;
}

}  // namespace kestro
