// The CONNECT tunnel: the real target taken from the address, a real tinyproxy, and
// scripted proxies that refuse, pad, stall or close early.
#include <gtest/gtest.h>

#include <ostream>

#include "tests/webmail/raw_scripted_server.h"
#include "tests/webmail/scripted_http_server.h"
#include "tests/webmail/tinyproxy_process.h"
#include "webmail/gmail_account.h"
#include "webmail/http_transport.h"
#include "webmail/proxy_tunnel.h"
#include "webmail/redirect_step.h"

namespace kestro {
namespace {

using testing::RawConnection;
using testing::RawScriptedServer;

// expectedHost and expectedPort are checked only when expectedError is empty.
struct TargetCase {
  std::string url;
  bool https;
  std::string expectedHost;
  int expectedPort;
  std::string expectedError;  // non-empty: the request must fail with this text
};
// ctest names each case by what this prints.
void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.url; }

class TunnelTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TunnelTargetTest, TakesTheRealTargetFromTheAddress) {
  const TargetCase& c = GetParam();
  // The proxy address is never contacted here. Only request() is called, and the target is read
  // back from what it recorded, with no connect().
  std::unique_ptr<ProxyHTTPConnection> connection;
  if (c.https)
    connection = std::make_unique<ProxyHTTPSConnection>("10.1.2.3:3128");
  else
    connection = std::make_unique<ProxyHTTPConnection>("10.1.2.3:3128");
  if (!c.expectedError.empty()) {
    try {
      connection->request("GET", c.url);
      FAIL() << "accepted";
    } catch (const GmailError& error) {
      EXPECT_EQ(std::string(error.what()), c.expectedError);
    }
    return;
  }
  connection->request("GET", c.url);
  EXPECT_EQ(connection->targetHost(), c.expectedHost);
  EXPECT_EQ(connection->targetPort(), c.expectedPort);
}

// The default port follows the URL scheme, 443 for https and 80 for http, unless the address gives
// one. The brackets of an IPv6 literal are stripped, so "[::1]" gives "::1". A URL with no scheme
// or an unsupported scheme fails with the exact texts shown.
INSTANTIATE_TEST_SUITE_P(
    Table, TunnelTargetTest,
    ::testing::Values(TargetCase{"https://mail.example/mail/?q=1", true, "mail.example", 443, ""},
                      TargetCase{"http://mail.example/mail/", false, "mail.example", 80, ""},
                      TargetCase{"https://mail.example:8443/mail/", true, "mail.example", 8443, ""},
                      TargetCase{"https://[::1]:8443/", true, "::1", 8443, ""},
                      TargetCase{"mail.example/mail/", true, "", 0, "unknown URL type: mail.example/mail/"},
                      TargetCase{"ftp://files.example/x", false, "", 0, "unknown protocol for: ftp://files.example/x"}));

// Without a port in the proxy address, the plain connection uses 80 and the HTTPS one uses 443. A
// port that is not a number throws already in the constructor.
TEST(TunnelTargetTest, ProxyPortDefaultsByConnectionKind) {
  EXPECT_EQ(ProxyHTTPConnection("10.1.2.3").proxyPort(), 80);
  EXPECT_EQ(ProxyHTTPSConnection("10.1.2.3").proxyPort(), 443);
  EXPECT_EQ(ProxyHTTPSConnection("10.1.2.3:3128").proxyPort(), 3128);
  EXPECT_THROW(ProxyHTTPSConnection("10.1.2.3:port"), GmailError);
}

TEST(ScriptedProxyTest, RefusalFailsWithTrimmedReasonAndSendsNothingBeyondConnect) {
  RawScriptedServer proxy([](RawConnection& connection) {
    connection.readUntil("\r\n\r\n");
    // The status line ends in spaces, and the error text must show the reason with them trimmed,
    // followed by " (".
    connection.send("HTTP/1.0 407 Proxy Authentication Required   \r\nProxy-Authenticate: Basic\r\n\r\n");
    connection.readToEnd();
  });
  ServiceEndpoints endpoints;
  endpoints.loginUrl = "https://127.0.0.1:8443/accounts/ServiceLoginBoxAuth";
  endpoints.mailUrl = "https://127.0.0.1:8443/mail/";
  // The third constructor argument is the proxy address, where the fixture above passes
  // std::nullopt.
  GmailAccount account("alice", "pw", "127.0.0.1:" + std::to_string(proxy.port()), {}, endpoints);
  try {
    account.login();
    FAIL() << "login went through a refusing proxy";
  } catch (const GmailError& error) {
    EXPECT_NE(std::string(error.what()).find("Proxy connection failed: 407 Proxy Authentication Required ("),
              std::string::npos)
        << error.what();
  }
  auto received = proxy.received();
  ASSERT_EQ(received.size(), 1u);
  // The proxy must have received exactly one bare CONNECT with no headers. The login request was
  // never sent into a refused tunnel.
  EXPECT_EQ(received[0], "CONNECT 127.0.0.1:8443 HTTP/1.0\r\n\r\n");
}

TEST(ScriptedProxyTest, ExtraHeaderLinesAreSkippedAndNothingPastTheBlankLineIsTaken) {
  // The proxy's answer and the tunnelled server's answer arrive in one piece: the
  // tunnel may read only up to the blank line, the rest belongs to the HTTP exchange.
  RawScriptedServer proxy([](RawConnection& connection) {
    connection.readUntil("\r\n\r\n");
    connection.send(
        "HTTP/1.1 200 Connection established\r\nProxy-Agent: scripted\r\nX-Extra: a b\r\n\r\n"
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    // This consumes the CONNECT and then reads up to the start of the tunnelled GET.
    connection.readUntil("\r\n\r\nGET");  // CONNECT, then the whole tunnelled request
    connection.readUntil("Connection: close\r\n\r\n");
  });
  TransportSettings settings;
  settings.proxy = "127.0.0.1:" + std::to_string(proxy.port());
  HttpTransport transport(settings);
  HttpRequest request;
  // Port 9 is never dialled directly, and the proxy script answers for it through the tunnel.
  request.url = "http://127.0.0.1:9/mail/?view=tl";
  HttpResponse answer = transport.perform(request);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "hello");
  auto received = proxy.received();
  ASSERT_EQ(received.size(), 1u);
  // Inside the tunnel the request line still names the whole address, and a Host header with the
  // target's port follows.
  EXPECT_EQ(received[0].rfind("CONNECT 127.0.0.1:9 HTTP/1.0\r\n\r\nGET http://127.0.0.1:9/mail/?view=tl HTTP/1.1\r\n", 0),
            0u)
      << received[0];
  EXPECT_NE(received[0].find("\r\nHost: 127.0.0.1:9\r\n"), std::string::npos);
}

TEST(ScriptedProxyTest, RedirectOpensASecondTunnel) {
  std::atomic<int> connections{0};
  // Each accepted connection gets its own index. The first answers with a redirect to port 10 and
  // every later one with the final body.
  RawScriptedServer proxy([&connections](RawConnection& connection) {
    int index = connections++;
    connection.readUntil("\r\n\r\n");
    connection.send("HTTP/1.0 200 OK\r\n\r\n");
    connection.readUntil("\r\n\r\nGET");
    connection.readUntil("Connection: close\r\n\r\n");
    if (index == 0)
      connection.send("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:10/next\r\nContent-Length: 0\r\n\r\n");
    else
      connection.send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone");
  });
  TransportSettings settings;
  settings.proxy = "127.0.0.1:" + std::to_string(proxy.port());
  HttpTransport transport(settings);
  HttpRequest request;
  request.url = "http://127.0.0.1:9/first";
  auto answer = openWithRedirects(transport, SmartRedirectHandler("localhost"), request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "done");
  // received(2) collects two connections, one tunnel per target.
  auto received = proxy.received(2);
  ASSERT_EQ(received.size(), 2u);
  // The order of the two recorded connections is not fixed, so the CONNECT to port 10 is looked
  // for in either one.
  bool second = received[0].rfind("CONNECT 127.0.0.1:10 ", 0) == 0 || received[1].rfind("CONNECT 127.0.0.1:10 ", 0) == 0;
  EXPECT_TRUE(second);
}

struct BrokenProxyCase {
  const char* name;
  std::string answer;
  bool closeAfterAnswer;
  std::string expectedText;
};
// ctest names each case by what this prints.
void PrintTo(const BrokenProxyCase& c, std::ostream* out) { *out << c.name; }

class BrokenProxyTest : public ::testing::TestWithParam<BrokenProxyCase> {};

TEST_P(BrokenProxyTest, FailsWithinTheTimeout) {
  const BrokenProxyCase& c = GetParam();
  RawScriptedServer proxy([&c](RawConnection& connection) {
    connection.readUntil("\r\n\r\n");
    connection.send(c.answer);
    // When the case does not close, the proxy keeps the socket open without ending the header
    // block, so only the client's timeout can end the call.
    if (!c.closeAfterAnswer) connection.readToEnd();  // stalls until the client gives up
  });
  ProxyHTTPSConnection connection("127.0.0.1:" + std::to_string(proxy.port()));
  connection.request("GET", "https://127.0.0.1:8443/mail/");
  auto started = std::chrono::steady_clock::now();
  try {
    // The 400 ms limit, checked against the 3 second bound below, shows that a stalled or broken
    // proxy is given up in time rather than waited on.
    connection.connect(std::chrono::milliseconds(400));
    FAIL() << "tunnel opened";
  } catch (const GmailError& error) {
    EXPECT_NE(std::string(error.what()).find(c.expectedText), std::string::npos) << error.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// A header block that never reaches its blank line ends either with a close or with the timeout. A
// non-HTTP greeting is a bad status line. A blank line made of bare LFs does not end the header
// block, so that case reads on until the close.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenProxyTest,
    ::testing::Values(BrokenProxyCase{"closes", "HTTP/1.0 200 OK\r\nX: 1\r\n", true, "closed the connection"},
                      BrokenProxyCase{"stalls", "HTTP/1.0 200 OK\r\n", false, "in time"},
                      BrokenProxyCase{"not http", "SSH-2.0-OpenSSH\r\n\r\n", true, "bad status line"},
                      BrokenProxyCase{"bare LF blank line is not the end", "HTTP/1.0 200 OK\n\n", true,
                                      "closed the connection"}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(TinyproxyTest, PlainRequestsTravelThroughARealProxy) {
  testing::ScriptedHttpServer target;
  // Through a proxy the request line names the whole address.
  target.routes().Get(R"((http://[^/]+)?/ok)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("through " + req.get_header_value("Host"), "text/plain");
  });
  target.start();
  // The tinyproxy process is started with the target's port.
  testing::TinyproxyProcess tinyproxy({target.port()});
  TransportSettings settings;
  settings.proxy = tinyproxy.address();
  HttpTransport transport(settings);
  HttpRequest request;
  request.url = target.base() + "/ok";
  HttpResponse answer = transport.perform(request);
  EXPECT_EQ(answer.status, 200);
  // The body echoes the Host header, and it must name the target and its port, not the proxy.
  EXPECT_EQ(answer.body, "through 127.0.0.1:" + std::to_string(target.port()));
  auto seen = target.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The target saw one request, and its request line held the whole address.
  EXPECT_EQ(seen[0].target, target.base() + "/ok");
}

}  // namespace
}  // namespace kestro
