// kestro-mailservice: the mail service Kestro stores its files in.
// Prints one JSON line with its addresses on stdout, logs to stderr, and serves until
// SIGINT or SIGTERM.

#include <CLI/CLI.hpp>
#include <signal.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "mailservice/account_list.h"
#include "mailservice/mail_service.h"

// Reads command-line options into ServiceSettings and collects accounts from --account,
// --accounts-file and the environment variable named by ACCOUNTS_VARIABLE. It then sets up logging
// and blocks SIGINT and SIGTERM for every later thread. Next it builds and binds the MailService,
// prints its startup line, and runs it until a watcher thread sees one of those signals and calls
// stop(). Exit status is what CLI11 chooses for a parse error, 2 for a bad account entry, 1 when
// logging or the service fails, and 0 after a stop.
int main(int argc, char** argv) {
  using kestro::mailservice::ServiceSettings;
  ServiceSettings settings;
  std::vector<std::string> accounts;
  std::string dataDir, certFile, keyFile;
  std::uint64_t faultSeed = 0;
  // Turned into bytes below: the default 64 becomes 67,108,864.
  std::size_t maxBodyMiB = 64;

  CLI::App app{"kestro-mailservice: the HTTPS mail service Kestro stores its files in"};
  app.footer(
      "Accounts: besides --account and --accounts-file, the environment variable KESTRO_ACCOUNTS may hold\n"
      "USER:PASSWORD lines, one account per line (a password may hold colons and commas). The file and\n"
      "the variable keep passwords out of the process list.\n"
      "Data folder: --data names a new folder, an empty one, or one the service made before; a folder\n"
      "that holds other files is refused.");
  app.add_option("--port", settings.port, "HTTPS port for login and mail pages (0: a free one)")
      ->check(CLI::Range(0, 65535));
  app.add_option("--pages-port", settings.pagesPort, "plain HTTP port for the maker's pages (0: a free one)")
      ->check(CLI::Range(0, 65535));
  app.add_option("--bind", settings.bindAddress, "address to listen on");
  app.add_option("--data", dataDir, "folder for the mailbox database and TLS material");
  app.add_option("--account", accounts,
                 "USER:PASSWORD, creates or updates an account (repeatable; the password shows in the process "
                 "list: for demos)");
  std::string accountsFile;
  app.add_option("--accounts-file", accountsFile,
                 "file of USER:PASSWORD lines (blank and # lines skipped) that only its owner may read; "
                 "the environment variable KESTRO_ACCOUNTS may hold such lines too");
  app.add_option("--domain", settings.domain, "mail domain of the accounts");
  app.add_option("--public-host", settings.publicHost, "host name in the announced addresses");
  app.add_option("--page-size", settings.pageSize, "threads per thread-list page")->check(CLI::Range(1, 1000));
  app.add_option("--fail-rate", settings.failRate, "share of data requests answered with HTTP 500 (tests)")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--lost-reply-rate", settings.lostReplyRate,
                 "share of stored sends answered with a broken page (tests)")
      ->check(CLI::Range(0.0, 1.0));
  // The option pointers let the code below tell "given" from "left at zero", so settings keep
  // their own defaults when these options are absent.
  auto* seedOption = app.add_option("--fault-seed", faultSeed, "seed of the fault choices");
  std::uint64_t failSendsAfter = 0;
  auto* failSendsOption = app.add_option("--fail-sends-after", failSendsAfter,
                                         "refuse every send after the K-th of this run with HTTP 500 (tests)");
  app.add_option("--max-body-mib", maxBodyMiB, "largest request body in MiB")->check(CLI::Range(1, 4096));
  app.add_option("--session-idle", settings.sessionIdleSeconds, "seconds after which an unused session ends")
      ->check(CLI::Range(1, 365 * 24 * 3600));
  app.add_option("--password-iterations", settings.passwordIterations,
                 "PBKDF2 rounds of stored passwords (fewer only for tests)")
      ->check(CLI::Range(1000, 10000000));
  double headTimeout = 10;
  app.add_option("--request-head-timeout", headTimeout,
                 "seconds a connection has for its TLS handshake and each request head")
      ->check(CLI::Range(0.1, 3600.0));
  app.add_option("--max-connections-per-address", settings.maxConnectionsPerAddress,
                 "open connections one client address may hold")
      ->check(CLI::Range(1, 100000));
  app.add_option("--keep-alive", settings.keepAliveSeconds,
                 "seconds a connection is kept open for its next request")
      ->check(CLI::Range(1, 3600));
  app.add_option("--max-workers", settings.maxWorkers,
                 "connections served at once (beyond them, idle kept-alive ones are closed)")
      ->check(CLI::Range(2, 100000));
  app.add_option("--latest-version", settings.latestVersion, "version named by the latest-version page");
  std::string logFile;
  app.add_option("--log-file", logFile, "append the log to this file instead of standard error");
  app.add_option("--cert", certFile, "server certificate chain (PEM) instead of the service's own");
  app.add_option("--key", keyFile, "private key (PEM) of --cert");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 prints the help or the error and returns its exit code, which is 0 for --help.
    return app.exit(error);
  }
  try {
    using namespace kestro::mailservice;
    // The three account sources are appended in this order with no de-duplication here.
    for (const auto& account : accounts) settings.accounts.push_back(parseAccount(account, "--account"));
    if (!accountsFile.empty())
      for (auto& account : readAccountsFile(accountsFile)) settings.accounts.push_back(std::move(account));
    // An unset variable and an empty one are both skipped.
    if (const char* variable = std::getenv(ACCOUNTS_VARIABLE); variable && *variable)
      for (auto& account : parseAccountLines(variable, ACCOUNTS_VARIABLE)) settings.accounts.push_back(std::move(account));
  } catch (const std::invalid_argument& error) {
    std::cerr << "kestro-mailservice: " << error.what() << "\n";
    return 2;
  }
  // The fraction of a second is truncated: 0.1 gives 100 ms and 2.5 gives 2500 ms.
  settings.requestHeadTimeoutMs = static_cast<std::int64_t>(headTimeout * 1000);
  settings.dataDir = dataDir;
  settings.certFile = certFile;
  settings.keyFile = keyFile;
  settings.maxBodyBytes = maxBodyMiB * 1024 * 1024;
  if (*seedOption) settings.faultSeed = faultSeed;
  if (*failSendsOption) settings.failSendsAfter = failSendsAfter;

  try {
    // basic_logger_mt throws spdlog_ex when the file cannot be opened, which the catch below
    // reports.
    spdlog::set_default_logger(logFile.empty() ? spdlog::stderr_color_mt("mailservice")
                                               : spdlog::basic_logger_mt("mailservice", logFile));
    // Each message at info level or above is flushed at once, so the log is current even if the
    // process dies.
    spdlog::flush_on(spdlog::level::info);
  } catch (const spdlog::spdlog_ex& error) {
    std::cerr << "kestro-mailservice: cannot log to " << logFile << ": " << error.what() << "\n";
    return 1;
  }
  spdlog::set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ %v");

  // Signals are taken by one thread with sigwait, never by a handler in the middle of a request.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // The mask must be set before any thread starts, since threads inherit it. A thread without it
  // could take SIGINT with its default action and end the process without a stop.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a socket the peer closed then fails with an error instead of killing the process.
  signal(SIGPIPE, SIG_IGN);

  try {
    kestro::mailservice::MailService service(settings);
    service.bind();
    // std::endl flushes, so whoever reads standard output gets the addresses before serving
    // starts.
    std::cout << service.startupLine() << std::endl;

    std::atomic<bool> finished{false};
    std::thread signalWatcher([&] {
      // The 200 ms timeout lets the watcher see `finished` when run() returns for another reason.
      // Without it, join() below could wait forever.
      timespec wait{0, 200 * 1000 * 1000};
      while (!finished) {
        int signal = sigtimedwait(&stopSignals, nullptr, &wait);
        // On timeout sigtimedwait returns -1, and the loop waits again.
        if (signal == SIGINT || signal == SIGTERM) {
          spdlog::info("signal {}: stopping", signal);
          // stop() makes run() return on the main thread; the watcher then ends without waiting
          // for `finished`.
          service.stop();
          return;
        }
      }
    });
    service.run();
    finished = true;
    // After `finished` is set, the join takes at most about one 200 ms wait.
    signalWatcher.join();
    spdlog::info("stopped");
  } catch (const std::exception& error) {
    // Failures while building, binding or running the service are logged and end with status 1.
    spdlog::error("{}", error.what());
    return 1;
  }
  return 0;
}
