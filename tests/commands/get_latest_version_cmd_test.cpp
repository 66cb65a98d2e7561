// The version check against a small HTTP server on the loopback address.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/get_latest_version_cmd.h"

namespace kestro {
namespace {

// The handler the success callback checks for, so the test also sees that the command hands back
// the handler it was given.
CommandHandler theHandler;

// Serves one page at /latest-version.txt for as long as it lives.
class VersionPageServer {
 public:
  // Each request for the page gets the given status and body as text/plain. The constructor
  // returns only once the server runs: it binds a free loopback port, listens on its own thread
  // and polls every millisecond until is_running() holds, so a request sent right after
  // construction finds a listener.
  VersionPageServer(int status, std::string body) {
    // Status and body are captured by value, so the handler keeps its own copies for as long as
    // the server lives.
    server_.Get("/latest-version.txt", [status, body](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(body, "text/plain");
    });
    // bind_to_any_port lets the system pick a free port and returns it; url() is built from it, so
    // separate servers in one test never clash.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() must come before join(): listen_after_bind() blocks until the server stops, so joining
  // first would wait forever.
  ~VersionPageServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/latest-version.txt"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  // Runs listen_after_bind(); it captures this, so the object must stay in place until the
  // destructor joins the thread.
  std::thread thread_;
};

// What one run observed: Execute()'s return value and the result each callback received. An
// optional stays empty if its callback never ran.
struct Outcome {
  bool executed = false;
  std::optional<LatestVersionResult> success;
  std::optional<LatestVersionResult> failure;
};

// Runs the command on the calling thread with no start callback. The success callback also checks
// the handler pointer it is passed.
Outcome runVersionCheck(const std::string& url) {
  Outcome outcome;
  GetLatestVersionCmd command(
      {&theHandler, nullptr,
       [&](CommandHandler* handler, const LatestVersionResult& result) {
         EXPECT_EQ(handler, &theHandler);
         outcome.success = result;
       },
       [&](CommandHandler*, const LatestVersionResult& result) { outcome.failure = result; }},
      url);
  outcome.executed = command.Execute();
  return outcome;
}

// One page to serve and the version the check should read from it.
struct PageCase {
  const char* title;
  int status;
  std::string body;
  std::optional<std::string> expectedVersion;  // nothing: the check fails
};

TEST(GetLatestVersionCmd, ReadsTheFirstLineOfThePage) {
  // Expected reads: the first line without its "\n" or "\r\n", including a leading dot and any
  // text after a space. Expected failures: a first line that starts with "<", an empty page, a 404
  // even when the body starts with digits, and a single 200 KiB line.
  const std::vector<PageCase> cases = {
      {"bare version with line end", 200, "0.99.3\n", "0.99.3"},
      {"version without line end", 200, "0.99.3", "0.99.3"},
      {"windows line end, later lines ignored", 200, "0.99.3\r\nrelease notes\n", "0.99.3"},
      {"leading dot counts as a version", 200, ".5 beta\n", ".5 beta"},
      {"html page", 200, "<html><body>0.99.3</body></html>\n", std::nullopt},
      {"empty page", 200, "", std::nullopt},
      {"error status with digits in front", 404, "404 Not Found\n", std::nullopt},
      {"overlong first line", 200, std::string(200 * 1024, '1'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // A fresh server for each case. It is destroyed at the end of the iteration, so no case sees
    // another case's page.
    VersionPageServer server(c.status, c.body);
    const Outcome outcome = runVersionCheck(server.url());
    if (c.expectedVersion) {
      EXPECT_TRUE(outcome.executed);
      // ASSERT ends this case before success is dereferenced on the next lines.
      ASSERT_TRUE(outcome.success);
      EXPECT_FALSE(outcome.failure);
      EXPECT_EQ(outcome.success->version, c.expectedVersion);
      EXPECT_TRUE(outcome.success->outcome);
    } else {
      // Every failure case expects Execute() to return false, the failure callback to run, and a
      // result with no version and a false outcome.
      EXPECT_FALSE(outcome.executed);
      ASSERT_TRUE(outcome.failure);
      EXPECT_FALSE(outcome.success);
      EXPECT_EQ(outcome.failure->version, std::nullopt);
      EXPECT_FALSE(outcome.failure->outcome);
    }
  }
}

TEST(GetLatestVersionCmd, NoServerGivesFalse) {
  // The URL outlives its server, so the request goes to a port nobody listens on.
  std::string url;
  {
    VersionPageServer server(200, "0.99.3\n");
    url = server.url();
  }  // the port is closed again
  const Outcome outcome = runVersionCheck(url);
  EXPECT_FALSE(outcome.executed);
  ASSERT_TRUE(outcome.failure);
  EXPECT_FALSE(outcome.failure->version);
  EXPECT_FALSE(outcome.failure->outcome);
}

// A proxy named in the environment is not used, as no other request of Kestro uses
// one: the page comes straight from the server, and the "proxy" sees nothing.
TEST(GetLatestVersionCmd, IgnoresProxiesFromTheEnvironment) {
  VersionPageServer server(200, "0.99.3\n");
  VersionPageServer proxy(200, "9.9.9\n");  // what a proxy would hand back instead
  // Each of the eight proxy variables is saved and unset, so the environment the test runs in
  // cannot decide the result. Then two of them are pointed at the second server.
  struct SavedVariable {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<SavedVariable> saved;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    ::unsetenv(name);
  }
  const std::string proxyAddress = proxy.url().substr(0, proxy.url().find('/', 7));  // "http://127.0.0.1:PORT"
  ::setenv("http_proxy", proxyAddress.c_str(), 1);
  ::setenv("ALL_PROXY", proxyAddress.c_str(), 1);
  const Outcome outcome = runVersionCheck(server.url());
  // The variables are restored before the ASSERT below, because a failing ASSERT returns early and
  // would leave the proxy settings in place for later tests.
  for (const SavedVariable& variable : saved) {
    if (variable.value) ::setenv(variable.name.c_str(), variable.value->c_str(), 1);
    else ::unsetenv(variable.name.c_str());
  }
  ASSERT_TRUE(outcome.success);
  // If the proxy had been used, the version would read "9.9.9".
  EXPECT_EQ(outcome.success->version, "0.99.3");
}

TEST(GetLatestVersionCmd, OnlyWebAddressesAreFetched) {
  // A file: URL makes Execute() return false. Only the return value is checked.
  const Outcome outcome = runVersionCheck("file:///etc/hostname");
  EXPECT_FALSE(outcome.executed);
}

}  // namespace
}  // namespace kestro
