// The redirect step, the login exchange and the cookie rules, against a scripted
// plain-HTTP server on loopback.
#include <gtest/gtest.h>

#include <ostream>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "tests/webmail/raw_scripted_server.h"
#include "tests/webmail/scripted_http_server.h"
#include "webmail/gmail_account.h"
#include "webmail/http_transport.h"
#include "webmail/redirect_step.h"

namespace kestro {
namespace {

using testing::ScriptedHttpServer;

// Points the login and mail addresses at one scripted server, so every request an account makes is
// recorded in one list, in order.
ServiceEndpoints endpointsFor(const ScriptedHttpServer& server) {
  ServiceEndpoints endpoints;
  endpoints.loginUrl = server.base() + "/accounts/ServiceLoginBoxAuth";
  endpoints.mailUrl = server.base() + "/mail/";
  // "127.0.0.1" ends in ".0.0.1": addresses of this server match the Host rule.
  endpoints.mailDomain = "0.0.1";
  return endpoints;
}

// The login answer after the redirect: `answerPage`, with "PORT" replaced.
void serveLogin(ScriptedHttpServer& server, int loginStatus, std::string answerPage) {
  // The login POST answers with `loginStatus`, a Location to /accounts/answer and an INTERMEDIATE
  // cookie; the answer page sets a Secure SID cookie; /mail/ sets GMAIL_AT, which the tests read
  // back as the action token. Routes are registered before start(), which is called last.
  auto& routes = server.routes();
  // The handlers capture `server` by reference to read its port at request time; the server
  // outlives every request because its destructor stops the listening thread first.
  routes.Post("/accounts/ServiceLoginBoxAuth", [&server, loginStatus](const httplib::Request&, httplib::Response& res) {
    res.status = loginStatus;
    res.set_header("Location", server.base() + "/accounts/answer");
    res.set_header("Set-Cookie", "INTERMEDIATE=1; Path=/");
  });
  routes.Get("/accounts/answer", [&server, answerPage](const httplib::Request&, httplib::Response& res) {
    std::string page = answerPage;
    if (auto at = page.find("PORT"); at != std::string::npos) page.replace(at, 4, std::to_string(server.port()));
    res.set_header("Set-Cookie", "SID=abc; Path=/; Secure");
    res.set_content(page, "text/html");
  });
  routes.Get("/mail/", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "GMAIL_AT=tok");
    res.set_content("<html></html>", "text/html");
  });
  server.start();
}

const char* kContinuationPage =
    "<html><a href='https://x/accounts/CheckCookie?continue=http%3A%2F%2F127.0.0.1%3APORT%2Fmail%2F%3Fauth%3D1'>"
    "go</a></html>";

// The status of the login answer, and whether the GET that follows it is expected to carry a Host
// header without the port.
struct HostRuleCase {
  int status;
  bool hostRewritten;
};
// ctest names each case by what this prints.
void PrintTo(const HostRuleCase& c, std::ostream* out) { *out << "status " << c.status; }

class LoginRedirectTest : public ::testing::TestWithParam<HostRuleCase> {};

TEST_P(LoginRedirectTest, FollowsRedirectAndContinuationWithTheHostRule) {
  ScriptedHttpServer server;
  serveLogin(server, GetParam().status, kContinuationPage);
  // The password holds '&' and a space so the expected POST body below checks form encoding: "pw&1
  // x" becomes "pw%261+x".
  GmailAccount account("alice", "pw&1 x", std::nullopt, {}, endpointsFor(server));
  account.login();

  auto requests = server.requests();
  // Three requests: the login POST, the redirected GET to /accounts/answer, and the continuation
  // GET to /mail/.
  ASSERT_EQ(requests.size(), 3u);
  std::string loginHost = "127.0.0.1:" + std::to_string(server.port());
  const auto& post = requests[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.header("Host"), loginHost);
  EXPECT_EQ(post.header("User-Agent"), "Mozilla/4.0 (Compatible; MSIE 6.0)");
  EXPECT_EQ(post.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(post.hasHeader("Connection")) << "the direct path keeps its connection";
  // The expected body fixes the field order Passwd, continue, Email, with continue being the mail
  // address percent-encoded.
  EXPECT_EQ(post.body, "Passwd=pw%261+x&continue=http%3A%2F%2F127.0.0.1%3A" + std::to_string(server.port()) +
                           "%2Fmail%2F&Email=alice");

  const auto& hop = requests[1];
  EXPECT_EQ(hop.method, "GET");
  EXPECT_EQ(hop.path, "/accounts/answer");
  EXPECT_EQ(hop.header("Host"), GetParam().hostRewritten ? "127.0.0.1" : loginHost);
  EXPECT_EQ(hop.header("Cookie").find("INTERMEDIATE"), std::string::npos) << "a redirect answer's cookie travelled on";
  EXPECT_FALSE(hop.hasHeader("Content-Type"));
  EXPECT_TRUE(hop.body.empty());

  const auto& continuation = requests[2];
  EXPECT_EQ(continuation.target, "/mail/?auth=1");
  EXPECT_EQ(continuation.header("Host"), loginHost);
  // The continuation is expected to carry exactly SID: INTERMEDIATE stays out, and the Secure SID
  // cookie is still sent on this plain-http request.
  EXPECT_EQ(continuation.header("Cookie"), "SID=abc");

  // The jar is expected to hold exactly GMAIL_AT and SID, in this order, with no INTERMEDIATE
  // entry.
  EXPECT_EQ(account.cookies().names(), (std::vector<std::string>{"GMAIL_AT", "SID"}));
  EXPECT_EQ(account._getActionToken(), "tok");
}

INSTANTIATE_TEST_SUITE_P(Statuses, LoginRedirectTest,
                         ::testing::Values(HostRuleCase{302, true}, HostRuleCase{301, false},
                                           HostRuleCase{303, false}));

// `expectedRequests` is how many requests the server records before login gives up.
struct RefusedLoginCase {
  const char* name;
  int loginStatus;
  std::string answerPage;
  std::size_t expectedRequests;
};
// ctest names each case by what this prints.
void PrintTo(const RefusedLoginCase& c, std::ostream* out) { *out << c.name; }

class RefusedLoginTest : public ::testing::TestWithParam<RefusedLoginCase> {};

TEST_P(RefusedLoginTest, RaisesLoginFailureWithoutAContinuationRequest) {
  ScriptedHttpServer server;
  serveLogin(server, GetParam().loginStatus, GetParam().answerPage);
  GmailAccount account("alice", "secret-pw", std::nullopt, {}, endpointsFor(server));
  try {
    account.login();
    // FAIL returns from the test body, so the request count below is checked only when login
    // throws.
    FAIL() << "login accepted";
  } catch (const GmailLoginFailure& failure) {
    EXPECT_STREQ(failure.what(), "Login failed. (Wrong username/password?)");
  }
  // Two requests mean the POST and the redirected GET, with no continuation; one means only the
  // POST.
  EXPECT_EQ(server.requests().size(), GetParam().expectedRequests);
}

// "no link" has no CheckCookie at all; in "empty link" the quote follows continue= at once; a 307
// to the POST is expected to end at the first answer. The generator names the instances by index.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedLoginTest,
    ::testing::Values(RefusedLoginCase{"no link", 302, "<html>Wrong password</html>", 2},
                      RefusedLoginCase{"empty link", 302, "<a href=\"CheckCookie?continue=\">", 2},
                      RefusedLoginCase{"307 to a POST is an error status", 307, kContinuationPage, 1}),
    [](const auto& info) { return std::to_string(info.index); });

// The first continue= is followed directly by a quote, so its value is empty and the test expects
// it to be passed over; the second value ends at the double quote, so c'd is left off and the
// target becomes /mail/?a=b.
TEST(LoginTest, ContinuationLinkEndsAtTheFirstQuoteOfEitherKind) {
  ScriptedHttpServer server;
  serveLogin(server, 302,
             "<html>CheckCookie?continue=\"x\" CheckCookie?continue=http%3A%2F%2F127.0.0.1%3APORT"
             "%2Fmail%2F%3Fa%3Db\"c'd</html>");
  GmailAccount account("alice", "pw", std::nullopt, {}, endpointsFor(server));
  account.login();
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].target, "/mail/?a=b");
}

// The raw server waits until the body shows Email=alice, then answers 200 with neither a Location
// nor a link and closes, so login throws; the test then searches the raw request bytes for a
// Cookie line with an empty value.
TEST(LoginTest, FirstRequestCarriesAnEmptyCookieHeader) {
  testing::RawScriptedServer server([](testing::RawConnection& connection) {
    connection.readUntil("Email=alice");
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno");
  });
  ServiceEndpoints endpoints;
  endpoints.loginUrl = "http://127.0.0.1:" + std::to_string(server.port()) + "/accounts/ServiceLoginBoxAuth";
  endpoints.mailUrl = "http://127.0.0.1:" + std::to_string(server.port()) + "/mail/";
  GmailAccount account("alice", "pw", std::nullopt, {}, endpoints);
  EXPECT_THROW(account.login(), GmailLoginFailure);
  // Waits up to five seconds for the one connection's script to finish before reading its bytes.
  auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_NE(received[0].find("\r\nCookie:\r\n"), std::string::npos) << received[0];
}

// Requests in order: the login POST, whose 200 page links straight to /mail/; the continuation,
// which sets GMAIL_AT=first; the query, which sets GMAIL_AT=EXPIRED; an inbox visit for a fresh
// token; and the trash request.
TEST(ActionTokenTest, ExpiredTokenIsFetchedAgainFromTheInbox) {
  ScriptedHttpServer server;
  auto& routes = server.routes();
  routes.Post("/accounts/ServiceLoginBoxAuth", [&server](const httplib::Request&, httplib::Response& res) {
    res.set_content("<a href=\"CheckCookie?continue=http%3A%2F%2F127.0.0.1%3A" + std::to_string(server.port()) +
                        "%2Fmail%2F\">",
                    "text/html");
  });
  // Counts inbox visits so each fresh token differs; expecting fresh-1 below means exactly one
  // inbox visit happened.
  int inboxVisits = 0;
  routes.Get("/mail/", [&](const httplib::Request& req, httplib::Response& res) {
    std::string search = req.get_param_value("search");
    // Every page opens a script block with a D(["v","1"]) line; the branches below add lines to
    // it.
    std::string page = "<script>\nD([\"v\",\"1\"])\n";
    if (req.get_param_value("view") == "up") {
      // The view=up branch answers the trash request; the test expects trashThread to return true
      // on this page.
      page += "D([\"ar\",1,\"done\"])\n";
    } else if (search == "inbox") {
      res.set_header("Set-Cookie", "GMAIL_AT=fresh-" + std::to_string(++inboxVisits));
    } else if (search == "query") {
      // The query answer replaces the token with EXPIRED and lists one thread, th1; the test
      // expects one result and no GMAIL_AT cookie afterwards.
      res.set_header("Set-Cookie", "GMAIL_AT=EXPIRED; Path=/mail");
      page += "D([\"t\",[\"th1\",1,0,\"<b>12:00</b>\",\"alice\",\"\",\"subj\",\"snip\",[],\"\",\"m1\",\"\"]])\n"
              "D([\"ts\",0,1,1,0,\"Search results\",0,0,1])\n";
    } else {
      // The continuation visit carries no search parameter and lands here, setting the token read
      // right after login.
      res.set_header("Set-Cookie", "GMAIL_AT=first");
    }
    res.set_content(page + "</script>", "text/html");
  });
  server.start();
  ServiceEndpoints endpoints = endpointsFor(server);
  GmailAccount account("alice", "pw", std::nullopt, {}, endpoints);
  account.login();
  EXPECT_EQ(account._getActionToken(), "first");

  GmailSearchResult found = account.getMessagesByQuery("subject:subj");
  ASSERT_EQ(found.size(), 1u);
  // With GMAIL_AT gone, trashing is expected to fetch a token first, which is why an inbox visit
  // precedes the trash request.
  EXPECT_FALSE(account.cookies().get("GMAIL_AT").has_value());
  EXPECT_TRUE(account.trashThread(found[0]));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[3].target, "/mail/?start=0&search=inbox&view=tl");
  // Both at=fresh-1 and the Cookie header show that the token from the inbox visit was used; th1
  // comes from the query's thread row.
  EXPECT_EQ(requests[4].target, "/mail/?search=all&t=th1&view=up&at=fresh-1&act=tr");
  EXPECT_EQ(requests[4].header("Cookie"), "GMAIL_AT=fresh-1");
}

TEST(AccountTest, EmptyNameOrPasswordFailsBeforeAnyTraffic) {
  EXPECT_THROW(GmailAccount("alice", ""), std::invalid_argument);
  EXPECT_THROW(GmailAccount("", "pw"), std::invalid_argument);
}

TEST(AccountTest, BuildsMailAddressesForBothAccountKinds) {
  ServiceEndpoints endpoints;
  endpoints.loginUrl = "https://login.example:8443/accounts/ServiceLoginBoxAuth";
  endpoints.mailUrl = "https://mail.example/mail/";
  GmailAccount ordinary("alice", "pw", std::nullopt, {}, endpoints);
  // An empty parameter list still yields the trailing "?".
  EXPECT_EQ(ordinary._buildURL({}), "https://mail.example/mail/?");
  EXPECT_EQ(ordinary._buildURL({{"q", "subject:a [b]"}, {"start", "0"}}),
            "https://mail.example/mail/?q=subject%3Aa+%5Bb%5D&start=0");
  // A hosted domain moves login to /a/<domain>/LoginAction on the login host, keeping its port,
  // and mail to /a/<domain> on the mail host, without /mail/.
  GmailAccount hosted("alice", "pw", std::nullopt, "corp.example", endpoints);
  EXPECT_EQ(hosted.loginUrl(), "https://login.example:8443/a/corp.example/LoginAction");
  EXPECT_EQ(hosted.mailUrl(), "https://mail.example/a/corp.example");
}

TEST(AccountTest, TransportFailureNamesTheAddressWithoutQueryOrPassword) {
  // Binding with port zero lets the system pick a free port; after close nothing listens there, so
  // connecting is expected to fail.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  int closedPort = ntohs(address.sin_port);
  ::close(probe);  // nothing listens there now

  ServiceEndpoints endpoints;
  endpoints.loginUrl = "http://127.0.0.1:" + std::to_string(closedPort) + "/accounts/ServiceLoginBoxAuth";
  endpoints.mailUrl = "http://127.0.0.1:" + std::to_string(closedPort) + "/mail/";
  GmailAccount account("alice", "very-secret-pw", std::nullopt, {}, endpoints);
  try {
    account.login();
    FAIL() << "no error";
  } catch (const GmailError& error) {
    std::string text = error.what();
    // The message must name the login address but never the password.
    EXPECT_NE(text.find(endpoints.loginUrl), std::string::npos) << text;
    EXPECT_EQ(text.find("very-secret-pw"), std::string::npos) << text;
  }
  try {
    account.getMessagesByQuery("subject:secret query");
    FAIL() << "no error";
  } catch (const GmailError& error) {
    std::string text = error.what();
    // The search for "secret" covers both the query words and the password "very-secret-pw".
    EXPECT_NE(text.find(endpoints.mailUrl), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
}

// The chain limits and statuses of the redirect step, through the transport directly.
struct ChainCase {
  // `answered` is whether openWithRedirects returns a response; `expectedRequests` is how many the
  // server records.
  const char* name;
  std::string method;
  std::string start;
  bool answered;
  std::size_t expectedRequests;
};
// ctest names each case by what this prints.
void PrintTo(const ChainCase& c, std::ostream* out) { *out << c.name; }

class RedirectChainTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(RedirectChainTest, FollowsWithinLimits) {
  ScriptedHttpServer server;
  auto& routes = server.routes();
  routes.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("done", "text/plain"); });
  routes.Get("/partial", [](const httplib::Request&, httplib::Response& res) {
    res.status = 206;
    res.set_content("part", "text/plain");
  });
  routes.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  routes.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/loop");
  });
  // /hop/N redirects to /hop/N-1, /hop/0 to /ok: N+1 redirects in all.
  routes.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    res.status = 301;
    res.set_header("Location", n == 0 ? "/ok" : "/hop/" + std::to_string(n - 1));
  });
  routes.Get("/temp", [](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "/ok");
  });
  routes.Post("/temp", [](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "/ok");
  });
  routes.Post("/see-other", [](const httplib::Request&, httplib::Response& res) {
    res.status = 303;
    res.set_header("Location", "/ok");
  });
  routes.Get("/nowhere", [](const httplib::Request&, httplib::Response& res) { res.status = 302; });
  routes.Get("/ftp", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "ftp://127.0.0.1/ok");
  });
  server.start();

  HttpTransport transport(TransportSettings{});
  // The same mail domain as endpointsFor, so the Host rule treats this server as the mail service.
  SmartRedirectHandler handler("0.0.1");
  HttpRequest request;
  request.method = GetParam().method;
  request.url = server.base() + GetParam().start;
  // A POST gets a body so the checks below can see that a redirected request drops it.
  if (request.method == "POST") {
    auto body = std::make_shared<RequestBody>();
    body->appendBytes("a=1");
    request.body = body;
  }
  auto answer = openWithRedirects(transport, handler, request);
  EXPECT_EQ(answer.has_value(), GetParam().answered);
  auto requests = server.requests();
  EXPECT_EQ(requests.size(), GetParam().expectedRequests);
  // When any redirect was followed, the last request is expected to be a GET without a body, which
  // covers the 303 answer to a POST.
  if (requests.size() > 1) {
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_TRUE(requests.back().body.empty());
  }
}

// /loop points to itself and is expected to be refused on its fifth visit, after four requests;
// /hop/9 makes 10 redirects plus /ok, 11 requests; /hop/10 records 11 requests from /hop/10 to
// /hop/0, and the eleventh redirect, to /ok, is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, RedirectChainTest,
    ::testing::Values(ChainCase{"ok", "GET", "/ok", true, 1}, ChainCase{"partial content", "GET", "/partial", true, 1},
                      ChainCase{"error status", "GET", "/missing", false, 1},
                      ChainCase{"fifth visit of one address refused", "GET", "/loop", false, 4},
                      ChainCase{"ten redirects followed", "GET", "/hop/9", true, 11},
                      ChainCase{"eleventh redirect refused", "GET", "/hop/10", false, 11},
                      ChainCase{"307 on GET followed", "GET", "/temp", true, 2},
                      ChainCase{"307 on POST is an error status", "POST", "/temp", false, 1},
                      ChainCase{"303 on POST becomes a GET", "POST", "/see-other", true, 2},
                      ChainCase{"redirect without Location", "GET", "/nowhere", false, 1},
                      ChainCase{"redirect to another scheme", "GET", "/ftp", false, 1}),
    [](const auto& info) { return std::to_string(info.index); });

// The session cookie travels with every request: a redirect may never take it from
// https down to plain http.
TEST(RedirectStep, NeverLeadsFromHttpsToHttp) {
  struct Case {
    const char* from;
    const char* location;
    bool followed;
  };
  // No network here: redirectRequest is called directly on a made-up 302 answer.
  SmartRedirectHandler handler("localhost");
  for (const Case& c : std::vector<Case>{{"https://mail.localhost/mail/", "http://mail.localhost/mail/", false},
                                         {"https://mail.localhost/mail/", "HTTP://evil.example/", false},
                                         {"HTTPS://mail.localhost/mail/", "http://mail.localhost/", false},
                                         {"https://mail.localhost/mail/", "https://other.localhost/x", true},
                                         {"https://mail.localhost/mail/", "/mail/?view=tl", true},
                                         {"http://mail.localhost/mail/", "https://mail.localhost/mail/", true},
                                         {"http://mail.localhost/mail/", "http://mail.localhost/other", true}}) {
    HttpRequest request;
    request.method = "GET";
    request.url = c.from;
    // The Cookie header makes each request look like one carrying the session cookie.
    request.headers.set("Cookie", "SID=secret");
    HttpResponse answer;
    answer.status = 302;
    answer.headers.add("Location", c.location);
    EXPECT_EQ(handler.redirectRequest(request, answer).has_value(), c.followed) << c.from << " -> " << c.location;
  }
}

// The answer body is capped: a Content-Length claim above the cap fails at once,
// before memory is set aside for it, and so does a body that grows past the cap.
TEST(TransportTest, AnswerBodiesAreCapped) {
  struct Case {
    const char* name;
    std::string answer;
    bool fails;
  };
  // Connection: close lets a body without Content-Length end when the server closes.
  const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  // The cap is 1024 * 1024 = 1048576 bytes; the cases sit at it, one byte above it, or far above
  // it.
  const std::string atCap(1024 * 1024, 'x');
  for (const Case& c : std::vector<Case>{
           {"a claim of 100 GB", head + "Content-Length: 100000000000\r\n\r\n" + std::string(1000, 'x'), true},
           {"a claim just above the cap", head + "Content-Length: 1048577\r\n\r\n" + atCap + "x", true},
           {"no length, a body above the cap", head + "\r\n" + atCap + "x", true},
           {"a body of exactly the cap", head + "Content-Length: 1048576\r\n\r\n" + atCap, false}}) {
    // Captures `c` by reference; the server is destroyed at the end of each pass, joining its
    // threads, while `c` is still alive.
    testing::RawScriptedServer server([&c](testing::RawConnection& connection) {
      connection.readUntil("\r\n\r\n");
      connection.send(c.answer);
    });
    TransportSettings settings;
    settings.maxBodyBytes = atCap.size();
    HttpTransport transport(settings);
    HttpRequest request;
    request.method = "GET";
    request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/att";
    if (c.fails) {
      try {
        transport.perform(request);
        ADD_FAILURE() << c.name << ": no error";
      } catch (const GmailError& error) {
        // Each failing case is expected to report an error whose text contains "larger than".
        EXPECT_NE(std::string(error.what()).find("larger than"), std::string::npos) << c.name << ": " << error.what();
      }
    } else {
      EXPECT_EQ(transport.perform(request).body.size(), atCap.size()) << c.name;
    }
  }
}

}  // namespace
}  // namespace kestro
