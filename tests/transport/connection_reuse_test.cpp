// Connections on the direct path are kept and used again; a kept connection that the
// service closed costs nothing but a new one; a request is sent again only while it
// cannot have reached the service; through a proxy every request has its own tunnel.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/local_service.h"
#include "tests/webmail/raw_scripted_server.h"
#include "tests/webmail/tinyproxy_process.h"
#include "webmail/gmail_account.h"
#include "webmail/http_transport.h"

namespace kestro {
namespace {

using testing::LocalService;
using testing::LocalServiceOptions;

struct ConnectionCounts {
  long opened = -1, open = -1, resumed = -1;
};

// libcurl write callback; returning size * count tells libcurl that every byte was taken.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string originOf(const std::string& url) { return url.substr(0, url.find('/', url.find("://") + 3)); }

// The service's own counts, asked on a connection of their own (counted among them).
ConnectionCounts serviceCounts(const LocalService& service) {
  std::string body;
  CURL* easy = curl_easy_init();
  const std::string url = originOf(service.endpoints().mailUrl) + "/kestro/connections";
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO, service.endpoints().caFile.c_str());
  // The query's connection is not kept for reuse, so it does not linger among the open ones.
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  CURLcode result = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  ConnectionCounts counts;
  // The body must match this exact shape with no spaces; sscanf returns 3 only when all three
  // numbers were read, otherwise the fields keep their -1.
  if (result != CURLE_OK ||
      std::sscanf(body.c_str(), R"({"opened":%ld,"open":%ld,"resumed":%ld})", &counts.opened, &counts.open,
                  &counts.resumed) != 3)
    ADD_FAILURE() << "no connection counts: " << curl_easy_strerror(result) << " " << body;
  return counts;
}

// Polls every 50 ms; returns false once the bound passes without the condition holding.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::seconds bound = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class ScratchFile {
 public:
  explicit ScratchFile(const std::string& bytes)
      : path_(std::filesystem::temp_directory_path() / ("kestro-reuse-" + std::to_string(::getpid()) + ".ks")) {
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  ~ScratchFile() { std::filesystem::remove(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Everything an upload and a download ask of the service, in one run.
void runOfRequests(GmailAccount& account, const ScratchFile& part) {
  GmailComposedMessage message;
  message.to = account.ownAddress();
  message.subject = "kestro1: [p:1 n:7 t:a nm:ZGF0YQ== sz:4 ex:1]";
  message.body = part.path().string();
  message.filenames = {part.path()};
  account.sendMessage(message);
  // true asks for every page of results; the query matches the subject's prefix.
  GmailSearchResult found = account.getMessagesByQuery("subject:kestro1: [p:1 n:7 ", true);
  ASSERT_EQ(found.size(), 1u);
  GmailMessage* first = found[0].message(0);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->attachments.size(), 1u);
  // The fetched bytes must equal those the scratch file was written with.
  EXPECT_EQ(account.fetchAttachment(first->attachments[0]), std::optional<std::string>("data"));
  EXPECT_TRUE(account.trashThread(found[0]));
}

TEST(KeptAliveConnections, ALoginAndARunOfRequestsTravelOnOneConnection) {
  LocalService service;
  ScratchFile part("data");
  // Each counts query opens one connection of its own, hence the "- 1" when before and after are
  // compared.
  const ConnectionCounts before = serviceCounts(service);
  GmailAccount account("alice", "alice-password", std::nullopt, {}, service.endpoints());
  account.login();
  runOfRequests(account, part);
  const ConnectionCounts after = serviceCounts(service);
  // At least six exchanges but only one connection: the login and the whole run reused it.
  EXPECT_GE(account.exchangeCount(), 6u);
  EXPECT_EQ(account.connectionCount(), 1u);
  EXPECT_EQ(after.opened - before.opened - 1, 1) << "connections the service saw for the account";
}

TEST(KeptAliveConnections, AConnectionTheServiceClosedWhileIdleIsReplacedAndItsTlsSessionResumed) {
  LocalServiceOptions options;
  // Asks the service to close kept connections after a short idle time, so the account's
  // connection is closed before the run.
  options.extraArgs = {"--keep-alive", "1"};
  LocalService service(options);
  GmailAccount account("alice", "alice-password", std::nullopt, {}, service.endpoints());
  account.login();
  // Only the question's own connection left open: the account's idle one was closed.
  ASSERT_TRUE(waitUntil([&] { return serviceCounts(service).open == 1; }));
  const ConnectionCounts before = serviceCounts(service);
  ScratchFile part("data");
  runOfRequests(account, part);
  const ConnectionCounts after = serviceCounts(service);
  // Two connections: the login's and the one that replaced it.
  EXPECT_EQ(account.connectionCount(), 2u);
  EXPECT_EQ(after.opened - before.opened - 1, 1);
  // The service's resumed count must grow by exactly one for the replacement connection.
  EXPECT_EQ(after.resumed - before.resumed, 1) << "the new connection did not resume the TLS session";
}

// The service answers the first request and keeps the connection; the second request
// reaches it whole, and it closes the connection without an answer (it went away).
// Later connections are answered.
struct DroppedAnswerCase {
  const char* name;
  const char* method;
  bool sentAgain;
};

class DroppedAnswerTest : public ::testing::TestWithParam<DroppedAnswerCase> {};

TEST_P(DroppedAnswerTest, IsSentAgainOnlyWhenItCannotHaveBeenActedOn) {
  const DroppedAnswerCase& c = GetParam();
  std::atomic<int> connections{0};
  // The first connection answers "first", then reads the second request up to its marker and
  // returns without answering; every later connection answers "second" and asks to close.
  testing::RawScriptedServer server([&](testing::RawConnection& connection) {
    if (connections++ == 0) {
      connection.readUntil("\r\n\r\n");
      connection.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst");
      // For POST the marker sits at the end of the body, so the whole body has arrived before the
      // drop; for GET the request line is enough.
      connection.readUntil(std::string(c.method) == "POST" ? "payload-end" : "GET /second");
      return;
    }
    connection.readUntil("\r\n\r\n");
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecond");
  });
  HttpTransport transport(TransportSettings{});
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  HttpRequest first;
  first.url = base + "/first";
  ASSERT_EQ(transport.perform(first).body, "first");

  HttpRequest second;
  second.url = base + "/second";
  second.method = c.method;
  if (second.method == "POST") {
    auto body = std::make_shared<RequestBody>();
    body->appendBytes("a message to store, payload-end");
    second.body = body;
  }
  // A GET is expected to go out again on a new connection, making two connections; a POST must
  // throw a GmailError saying it may have reached the service.
  if (c.sentAgain) {
    EXPECT_EQ(transport.perform(second).body, "second");
    EXPECT_EQ(connections.load(), 2);
  } else {
    try {
      transport.perform(second);
      ADD_FAILURE() << "the request was sent again";
    } catch (const GmailError& error) {
      EXPECT_NE(std::string(error.what()).find("may have reached the service"), std::string::npos) << error.what();
    }
    // libcurl may have opened a new connection before it asked; nothing went out on it.
    int carried = 0;
    // Exactly one connection may hold the POST request line, so the body was sent once.
    for (const std::string& bytes : server.received(static_cast<std::size_t>(connections.load())))
      carried += bytes.find("POST /second") != std::string::npos ? 1 : 0;
    EXPECT_EQ(carried, 1) << "connections that carried the send";
  }
}

INSTANTIATE_TEST_SUITE_P(
    RetryRule, DroppedAnswerTest,
    ::testing::Values(DroppedAnswerCase{"a_read_is_sent_again_once", "GET", true},
                      DroppedAnswerCase{"a_send_whose_body_left_is_not", "POST", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProxyPath, EveryRequestOpensItsOwnTunnel) {
  LocalService service;
  const std::string mailUrl = service.endpoints().mailUrl;
  const int port = std::stoi(mailUrl.substr(mailUrl.rfind(':') + 1));
  testing::TinyproxyProcess tinyproxy({port});
  const ConnectionCounts before = serviceCounts(service);
  GmailAccount account("alice", "alice-password", tinyproxy.address(), {}, service.endpoints());
  account.login();
  account.getMessagesByFolder("inbox");
  account.getMessagesByQuery("subject:nothing");
  const ConnectionCounts after = serviceCounts(service);
  // Through the proxy no connection is reused: one connection per exchange.
  EXPECT_EQ(account.connectionCount(), account.exchangeCount());
  // The service sees one TLS connection per exchange plus the counts query's own.
  EXPECT_EQ(static_cast<std::size_t>(after.opened - before.opened - 1), account.exchangeCount())
      << "TLS connections the service saw through the proxy";
}

}  // namespace
}  // namespace kestro
