/*
 * Starts a private Dovecot IMAP server as a child process for tests and tears it down again. The
 * constructor makes a temporary folder and calls start, which finds the binary and writes TLS
 * material, a passwd-file of accounts and a configuration into that folder. It then forks Dovecot
 * in the foreground and waits until its port accepts connections. stop sends SIGTERM and reaps the
 * child, and restart calls stop and start with keepPort_ set. If start throws, the constructor
 * stops the child and removes the folder before rethrowing.
 */
#include "tests/support/dovecot_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "mailservice/tls_material.h"

namespace kestro::testing {

namespace {

// PATH entries are tried in order before the sbin folders, and the first executable candidate
// wins.
std::filesystem::path findDovecot() {
  std::vector<std::filesystem::path> places;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream list(path);
    std::string entry;
    while (std::getline(list, entry, ':')) {
      if (!entry.empty()) places.emplace_back(entry);
    }
  }
  for (const char* extra : {"/usr/sbin", "/usr/local/sbin", "/sbin"}) places.emplace_back(extra);
  for (const auto& place : places) {
    const auto candidate = place / "dovecot";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw DovecotUnavailable("no dovecot binary (install dovecot-imapd: scripts/install-deps.sh)");
}

// A port that was free a moment ago on 127.0.0.1.
int freeLoopbackPort() {
  // Binding to port 0 lets the kernel choose the port. The socket is closed before Dovecot binds,
  // so another process can take the port in between, and start retries when that happens.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw DovecotUnavailable("cannot find a free loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

bool acceptsConnections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return connected;
}

struct RunAs {
  std::string user;
  std::string group;
  uid_t uid;
  gid_t gid;
};

// Dovecot refuses to run its login and mail processes as root: under root they run as
// "nobody"; otherwise everything runs as the current user.
RunAs processUser() {
  // The group name is looked up from the user's primary group id, because the configuration names
  // both.
  const passwd* entry = ::geteuid() == 0 ? ::getpwnam("nobody") : ::getpwuid(::geteuid());
  if (!entry) throw DovecotUnavailable("no user to run Dovecot's processes as");
  const group* primary = ::getgrgid(entry->pw_gid);
  if (!primary) throw DovecotUnavailable("no group for user " + std::string(entry->pw_name));
  return {entry->pw_name, primary->gr_name, entry->pw_uid, entry->pw_gid};
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  if (!out) throw DovecotUnavailable("cannot write " + path.string());
}

}  // namespace

// Only the exact value "1" counts, so unset, empty or any other value lets tests skip.
bool dovecotRequired() {
  const char* value = std::getenv("KESTRO_REQUIRE_DOVECOT");
  return value && std::string(value) == "1";
}

DovecotServer::DovecotServer(DovecotOptions options) : options_(std::move(options)) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestro-dovecot-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the path of the created folder.
  if (!::mkdtemp(pattern.data())) throw DovecotUnavailable("cannot make a temporary folder");
  folder_ = pattern;
  // start may already have forked Dovecot when it throws, so stop runs before the folder is
  // removed; the destructor never runs for a constructor that throws.
  try {
    start();
  } catch (...) {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    throw;
  }
}

DovecotServer::~DovecotServer() {
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string DovecotServer::imapUrl(const std::string& folder) const {
  return std::string(options_.implicitTls ? "imaps" : "imap") + "://127.0.0.1:" + std::to_string(port_) +
         (folder.empty() ? "" : "/" + folder);
}

ServiceEndpoints DovecotServer::endpoints() const {
  ServiceEndpoints endpoints;
  endpoints.imapUrl = imapUrl();
  endpoints.caFile = caFile_.string();
  endpoints.mailDomain = "localhost";
  return endpoints;
}

std::string DovecotServer::logText() const {
  std::ifstream in(folder_ / "dovecot.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void DovecotServer::start() {
  const std::filesystem::path binary = findDovecot();
  const RunAs runAs = processUser();
  // Dovecot's unprivileged processes must reach the configuration and the mail.
  std::filesystem::permissions(folder_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
  std::filesystem::create_directories(folder_ / "tls");
  const mailservice::TlsFiles tls = mailservice::ensureLocalTlsMaterial(folder_ / "tls");
  caFile_ = tls.caFile;
  const std::filesystem::path mail = folder_ / "mail";
  std::filesystem::create_directories(mail);
  std::filesystem::create_directories(folder_ / "run");
  // A failed chown is tolerated unless running as root, because without root the processes run as
  // the current user, who already owns the folder.
  if (::chown(mail.c_str(), runAs.uid, runAs.gid) != 0 && ::geteuid() == 0) {
    throw DovecotUnavailable("cannot hand the mail folder to " + runAs.user);
  }
  std::string users;
  // Each line reads user:{PLAIN}password:uid:gid::home, for example
  // alice:{PLAIN}alice-password:1000:1000::<folder>/mail/alice. Every account gets the same uid
  // and gid.
  for (const auto& [user, password] : options_.accounts) {
    users += user + ":{PLAIN}" + password + ":" + std::to_string(runAs.uid) + ":" + std::to_string(runAs.gid) +
             "::" + (mail / user).string() + "\n";
  }
  writeText(folder_ / "users", users);

  for (int attempt = 1;; ++attempt) {
    // Each attempt takes a fresh free port unless keepPort_ asks to keep the previous one.
    if (!keepPort_) port_ = freeLoopbackPort();
    // Only one listener gets port_; the other is given port 0.
    std::string listener = options_.implicitTls ? "  inet_listener imap {\n    port = 0\n  }\n"
                                                  "  inet_listener imaps {\n    port = " + std::to_string(port_) +
                                                      "\n    ssl = yes\n  }\n"
                                                : "  inet_listener imap {\n    port = " + std::to_string(port_) +
                                                      "\n  }\n  inet_listener imaps {\n    port = 0\n  }\n";
    std::string config =
        "base_dir = " + (folder_ / "run").string() + "\n" +
        "state_dir = " + (folder_ / "run" / "state").string() + "\n" +
        "instance_name = kestro-test-" + std::to_string(::getpid()) + "-" + std::to_string(port_) + "\n" +
        "log_path = " + (folder_ / "dovecot.log").string() + "\n" +
        "protocols = imap\n"
        "listen = 127.0.0.1\n"
        "ssl = required\n"
        "ssl_cert = <" + tls.certFile.string() + "\n" +
        "ssl_key = <" + tls.keyFile.string() + "\n" +
        "default_internal_user = " + runAs.user + "\n" +
        "default_internal_group = " + runAs.group + "\n" +
        "default_login_user = " + runAs.user + "\n" +
        "first_valid_uid = 1\n"
        "auth_failure_delay = 0\n"
        // A throwaway store: nothing to keep across a power loss.
        "mail_fsync = never\n"
        "auth_mechanisms = plain\n"
        "mail_location = maildir:~/Maildir\n" +
        (options_.capabilities.empty() ? "" : "imap_capability = " + options_.capabilities + "\n") +
        "passdb {\n  driver = passwd-file\n  args = " + (folder_ / "users").string() + "\n}\n" +
        "userdb {\n  driver = passwd-file\n  args = " + (folder_ / "users").string() + "\n}\n" +
        "service imap-login {\n  chroot =\n" + listener + "}\n" +
        "service anvil {\n  chroot =\n}\n" +
        "namespace inbox {\n  inbox = yes\n  separator = /\n" +
        (options_.trashFolder ? "  mailbox Trash {\n    special_use = \\Trash\n    auto = create\n  }\n" : "") +
        "}\n";
    writeText(folder_ / "dovecot.conf", config);
    const std::string configPath = (folder_ / "dovecot.conf").string();
    // -F keeps Dovecot in the foreground, so the forked pid is the master process that stop
    // signals and waits for.
    std::vector<std::string> args{binary.string(), "-F", "-c", configPath};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw DovecotUnavailable("fork failed");
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) _exit(127);
      // stdin and stdout go to /dev/null, while stderr stays shared with the test.
      const int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        ::dup2(devnull, STDIN_FILENO);
        ::dup2(devnull, STDOUT_FILENO);
      }
      ::execv(argv[0], argv.data());
      // This is reached only when execv fails. _exit skips the atexit handlers and stream flushes
      // that the child copied from the test process.
      _exit(127);
    }
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool running = true;
    // The loop polls every 20 ms for up to 30 seconds. A reaped child means Dovecot has exited,
    // and an accepted connection means it is up.
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        running = false;
        break;
      }
      if (acceptsConnections(port_)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // stop does nothing when the child was already reaped, since pid_ is -1 then.
    stop();
    const std::string log = logText();
    const bool portTaken = log.find("Address already in use") != std::string::npos;
    // A retry happens only when Dovecot exited early and its log shows the port was taken, and at
    // most three attempts are made. Every other outcome throws with the log attached.
    if (!(running == false && portTaken && attempt < 3)) {
      throw DovecotUnavailable(std::string(running ? "did not open its port in time" : "stopped at start") +
                               "; its log:\n" + log);
    }
  }
}

void DovecotServer::restart() {
  stop();
  // keepPort_ stays set, so every later start also reuses port_.
  keepPort_ = true;
  start();
}

void DovecotServer::stop() {
  // This guard makes repeated calls harmless, such as the constructor's cleanup or the destructor
  // running after a failed start.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace kestro::testing
