/*
 * Launches the mail service binary as a child process with arguments built from
 * LocalServiceOptions, then reads the single JSON line it prints on stdout to learn its URLs.
 * startOn holds the fork, exec and wait for that line. start passes port 0 so the service picks
 * fresh ports. restartOnSamePorts parses the old ports out of the stored URLs and retries startOn
 * until they can be bound again. terminate is the only path that ends the child, and it resets
 * pid_ so a later startOn is allowed. The constructor makes a temporary data folder when none is
 * given and removes it if starting fails or when the object is destroyed.
 */
#include "tests/support/local_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#ifndef KESTRO_MAILSERVICE_BIN
#error "KESTRO_MAILSERVICE_BIN must name the kestro-mailservice binary"
#endif

namespace kestro::testing {

namespace {

// The value of "key":"value" in the service's one-line JSON (values hold no escaped quotes
// other than \" and \\, which are undone).
std::string jsonField(const std::string& line, const std::string& key) {
  // The marker includes the colon and the value's opening quote, so the copy below starts at the
  // value's first character.
  std::string marker = "\"" + key + "\":\"";
  std::size_t at = line.find(marker);
  if (at == std::string::npos) throw std::runtime_error("kestro-mailservice did not announce " + key + ": " + line);
  std::string value;
  for (std::size_t i = at + marker.size(); i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') return value;
    // A backslash makes the next character literal, so \" stays in the value instead of ending it;
    // a backslash as the line's last character is kept as is.
    if (c == '\\' && i + 1 < line.size()) c = line[++i];
    value += c;
  }
  // Reached when no closing quote follows the value, e.g. a line cut short.
  throw std::runtime_error("kestro-mailservice printed a broken line: " + line);
}

// The port of "scheme://host:PORT/...".
int portOf(const std::string& url) {
  const std::size_t hostStart = url.find("://");
  const std::size_t colon = url.find(':', hostStart == std::string::npos ? 0 : hostStart + 3);
  if (colon == std::string::npos) throw std::runtime_error("no port in " + url);
  return std::atoi(url.c_str() + colon + 1);
}

std::string formatRate(double rate) {
  char buffer[32];
  // %.6f never uses exponent notation, so 0.05 is passed as "0.050000"; rates below 0.0000005
  // round to "0.000000".
  std::snprintf(buffer, sizeof buffer, "%.6f", rate);
  return buffer;
}

}  // namespace

LocalService::LocalService(LocalServiceOptions options) : options_(std::move(options)) {
  if (!options_.dataDir.empty()) {
    dataDir_ = options_.dataDir;
    start();
    return;
  }
  // mkdtemp replaces the XXXXXX in place, which is why pattern is passed as a writable buffer and
  // then taken as the folder name.
  std::string pattern = (std::filesystem::temp_directory_path() / "kestro-mailservice-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary data folder");
  dataDir_ = pattern;
  try {
    start();
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(dataDir_, ignored);
    throw;
  }
}

LocalService::~LocalService() {
  stop();
  // A caller-given data folder is never removed, only the temporary one.
  if (!options_.dataDir.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dataDir_, ignored);
}

ServiceEndpoints LocalService::endpoints() const { return endpoints_; }

const std::string& LocalService::pagesUrl() const { return pagesUrl_; }

const std::filesystem::path& LocalService::dataDir() const { return dataDir_; }

void LocalService::start() { startOn(0, 0); }

void LocalService::restartOnSamePorts() {
  // The ports are read before stop(), while endpoints_ and pagesUrl_ still describe the running
  // service.
  const int port = portOf(endpoints_.loginUrl);
  const int pagesPort = portOf(pagesUrl_);
  stop();
  // The old process has ended, so its listening sockets are closed; only a moment of
  // the kernel's clean-up can stand between the new one and the ports.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    try {
      startOn(port, pagesPort);
      return;
    } catch (const std::runtime_error&) {
      // Any runtime_error from startOn is retried every 50 ms until 30 seconds have passed, then
      // rethrown.
      if (std::chrono::steady_clock::now() > deadline) throw;
    }
    usleep(50 * 1000);
  }
}

void LocalService::startOn(int port, int pagesPort) {
  // pid_ is positive only while a child is known; terminate sets it back to -1.
  if (pid_ > 0) throw std::runtime_error("the local service is already running");
  std::vector<std::string> args{KESTRO_MAILSERVICE_BIN, "--port", std::to_string(port), "--pages-port",
                                std::to_string(pagesPort), "--bind", "127.0.0.1",
                                "--data", dataDir_.string(), "--domain", options_.domain,
                                "--page-size", std::to_string(options_.pageSize),
                                "--fail-rate", formatRate(options_.failRate),
                                "--lost-reply-rate", formatRate(options_.lostReplyRate),
                                // A light password hash keeps the many test logins quick.
                                "--password-iterations", "1000"};
  // Each account becomes one "--account user:password" argument; extraArgs come last, after every
  // built-in option.
  for (const auto& [user, password] : options_.accounts) {
    args.push_back("--account");
    args.push_back(user + ":" + password);
  }
  args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());
  // Everything the child needs is prepared before fork: after it only exec-safe calls run.
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay alive until execv in the child.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  // O_CLOEXEC keeps both pipe ends out of the exec'd service; dup2 below gives it a copy without
  // that flag as its stdout.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The parent's pid is taken before fork so the child can detect a parent that died before
  // PR_SET_PDEATHSIG took effect: getppid then differs and the child exits.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    // The service must not outlive a test process that dies.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    dup2(pipeFds[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit skips the destructors and atexit handlers copied from
    // the parent.
    _exit(127);
  }
  close(pipeFds[1]);
  pid_ = pid;

  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Reads until a newline arrives, since the line may come in several pieces.
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pfd{pipeFds[0], POLLIN, 0};
    // Once the 60 second deadline has passed, ready is forced to 0 and the wait ends as a timeout.
    int ready = left.count() > 0 ? poll(&pfd, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    char buffer[1024];
    ssize_t n = ready > 0 ? read(pipeFds[0], buffer, sizeof buffer) : 0;
    // n is 0 on timeout (ready == 0) and at end of file when the child closed stdout or exited; a
    // failed poll or read also lands here and is reported as an early end.
    if (n <= 0) {
      close(pipeFds[0]);
      // The child is killed and reaped, which clears pid_ so that a retry may call startOn again.
      terminate(SIGKILL);
      throw std::runtime_error(ready == 0 ? "kestro-mailservice did not start in time"
                                          : "kestro-mailservice ended before announcing itself");
    }
    line.append(buffer, static_cast<std::size_t>(n));
  }
  // The service prints only this line; closing the pipe costs it nothing (it ignores SIGPIPE).
  close(pipeFds[0]);
  // Anything after the first newline is dropped before the fields are read.
  line.erase(line.find('\n'));
  endpoints_.loginUrl = jsonField(line, "login_url");
  endpoints_.mailUrl = jsonField(line, "mail_url");
  endpoints_.mailDomain = jsonField(line, "mail_domain");
  endpoints_.caFile = jsonField(line, "ca_file");
  pagesUrl_ = jsonField(line, "pages_url");
}

void LocalService::stop() { terminate(SIGTERM); }

void LocalService::kill9() { terminate(SIGKILL); }

void LocalService::terminate(int signal) {
  // Without a running child this returns at once, so stop and kill9 may be called repeatedly.
  if (pid_ <= 0) return;
  ::kill(pid_, signal);
  // A service that does not stop within 30 seconds is killed, so that no test hangs on it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (true) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    // Waiting ends once the child is reaped, or when waitpid fails for any reason other than an
    // interrupt, e.g. the child was already reaped.
    if (done == pid_ || (done < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    usleep(10 * 1000);
  }
  // Cleared on every path, including the SIGKILL fallback.
  pid_ = -1;
}

}  // namespace kestro::testing
