// The login exchange on the wire: the continuation link, the session cookies, refusals,
// one-time tickets, sessions that end, and what stays out of the log.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/mailservice/service_fixture.h"

namespace kestro::testing {
namespace {

// A single service with two accounts is started in SetUpTestSuite and stopped in
// TearDownTestSuite. Every test shares its state, including sessions and used tickets.
class LoginExchange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = std::make_unique<LocalService>(twoAccounts()); }
  static void TearDownTestSuite() { service_.reset(); }

  // Each field is form-encoded, so a '&', '=' or '%' in a password stays inside its own field.
  static WireAnswer postLogin(WireClient& client, const std::string& user, const std::string& password) {
    return client.post(service_->endpoints().loginUrl,
                       "Passwd=" + formEncode(password) + "&continue=" + formEncode(service_->endpoints().mailUrl) +
                           "&Email=" + formEncode(user),
                       "application/x-www-form-urlencoded");
  }

  static std::string continuationOf(const std::string& body) {
    const std::string marker = "CheckCookie?continue=";
    auto at = body.find(marker);
    if (at == std::string::npos) return {};
    auto end = body.find_first_of("\"'", at + marker.size());
    std::string link = body.substr(at + marker.size(), end - at - marker.size());
    std::string out;
    for (std::size_t i = 0; i < link.size(); ++i) {
      // Decodes only when two characters follow the '%', so a trailing "%4" is copied as it
      // stands; stoi throws if they are not hex.
      if (link[i] == '%' && i + 2 < link.size()) {
        out += static_cast<char>(std::stoi(link.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += link[i];
      }
    }
    return out;
  }

  // Declared inline, so this static member needs no separate definition.
  static inline std::unique_ptr<LocalService> service_;
};

// The login answer itself sets no cookies, and only following the continuation does. The
// continuation must start with the login URL's origin, cut at "/accounts/".
TEST_F(LoginExchange, AcceptedLoginLeadsToSessionCookiesThroughTheContinuation) {
  WireClient client(service_->endpoints());
  WireAnswer answer = postLogin(client, "alice", "alice-password");
  ASSERT_EQ(answer.status, 200);
  EXPECT_TRUE(answer.setCookies.empty());
  std::string continuation = continuationOf(answer.body);
  std::string origin = service_->endpoints().loginUrl.substr(0, service_->endpoints().loginUrl.find("/accounts/"));
  // rfind(x, 0) == 0 is a prefix test.
  ASSERT_EQ(continuation.rfind(origin + "/", 0), 0u) << continuation;

  WireAnswer cookies = client.get(continuation);
  ASSERT_EQ(cookies.status, 200);
  ASSERT_EQ(client.cookies.count("SID"), 1u);
  ASSERT_EQ(client.cookies.count("GMAIL_AT"), 1u);
  EXPECT_FALSE(client.cookies["GMAIL_AT"].empty());

  auto inbox = client.mail({{"start", "0"}, {"search", "inbox"}, {"view", "tl"}});
  EXPECT_EQ(inbox.status, 200);
  // The inbox list sends the action token again.
  bool tokenSent = false;
  // The trailing ';' makes sure the cookie holds exactly the stored token, not just a value that
  // starts with it.
  for (const auto& value : inbox.setCookies) tokenSent |= value.rfind("GMAIL_AT=" + client.cookies["GMAIL_AT"] + ";", 0) == 0;
  EXPECT_TRUE(tokenSent);
}

// The refused cases are a wrong password, an empty one, an unknown user, a trailing blank and
// another user's password. Every answer is still 200, and only the missing continuation shows the
// refusal.
TEST_F(LoginExchange, RefusedLoginsCarryNoContinuationAndNoCookies) {
  const std::pair<std::string, std::string> refused[] = {
      {"alice", "wrong"}, {"alice", ""}, {"nobody", "alice-password"}, {"alice", "alice-password "}, {"bob", "alice-password"}};
  for (const auto& [user, password] : refused) {
    WireClient client(service_->endpoints());
    WireAnswer answer = postLogin(client, user, password);
    EXPECT_EQ(answer.status, 200) << user;
    EXPECT_EQ(answer.body.find("CheckCookie?continue="), std::string::npos) << user << "/" << password;
    EXPECT_TRUE(answer.setCookies.empty());
  }
}

// The same password works for any letter case of the name, with or without "@localhost".
TEST_F(LoginExchange, UserNamesMatchWithoutCaseAndWithTheirDomain) {
  for (const char* user : {"alice", "ALICE", "alice@localhost", "Alice@LocalHost"}) {
    WireClient client(service_->endpoints());
    EXPECT_TRUE(client.login(user, "alice-password")) << user;
  }
  WireClient bob(service_->endpoints());
  EXPECT_TRUE(bob.login("bob", "bob password, with = and %"));
}

// Replayed from a fresh client, a used ticket gets 403 and sets no cookies.
TEST_F(LoginExchange, ContinuationTicketWorksOnce) {
  WireClient client(service_->endpoints());
  std::string continuation = continuationOf(postLogin(client, "alice", "alice-password").body);
  ASSERT_FALSE(continuation.empty());
  EXPECT_EQ(client.get(continuation).status, 200);
  WireClient replay(service_->endpoints());
  WireAnswer again = replay.get(continuation);
  EXPECT_EQ(again.status, 403);
  EXPECT_TRUE(again.setCookies.empty());
}

// No cookie, a made-up 64-character SID, and a send with no cookies each get 401.
TEST_F(LoginExchange, DataRequestsNeedALiveSession) {
  WireClient anonymous(service_->endpoints());
  EXPECT_EQ(anonymous.mail({{"start", "0"}, {"search", "inbox"}, {"view", "tl"}}).status, 401);
  anonymous.cookies["SID"] = std::string(64, 'a');
  EXPECT_EQ(anonymous.mail({{"start", "0"}, {"search", "inbox"}, {"view", "tl"}}).status, 401);
  anonymous.cookies.clear();
  EXPECT_EQ(anonymous.send("alice@localhost", "s", "b", {}, "x").status, 401);
}

TEST_F(LoginExchange, ContinuationNamesTheHostTheClientNamed) {
  // The port is the text after the last ':' of the login URL, up to the next '/'.
  std::string port = service_->endpoints().loginUrl.substr(service_->endpoints().loginUrl.rfind(':') + 1);
  port = port.substr(0, port.find('/'));
  WireClient client(service_->endpoints());
  WireAnswer named = client.post(service_->endpoints().loginUrl,
                                 "Passwd=alice-password&continue=x&Email=alice", "application/x-www-form-urlencoded",
                                 {"Host: localhost:" + port});
  // The continuation is built from the Host header the client sent, with the same port.
  EXPECT_EQ(continuationOf(named.body).rfind("https://localhost:" + port + "/", 0), 0u);
  // A Host header that is not a host name never reaches the page.
  WireAnswer forged = client.post(service_->endpoints().loginUrl, "Passwd=alice-password&continue=x&Email=alice",
                                  "application/x-www-form-urlencoded", {"Host: evil\"><script>"});
  EXPECT_EQ(forged.body.find("<script>"), std::string::npos);
  // With a forged Host, nothing of it is echoed and the link still begins with localhost and the
  // service's port.
  EXPECT_EQ(continuationOf(forged.body).rfind("https://localhost:" + port + "/", 0), 0u);
}

// The hosted-domain form sets SID in its own answer, with no continuation step. Mail for
// /a/localhost then answers, while another domain gets 404.
TEST_F(LoginExchange, HostedDomainLoginSetsTheSessionAtOnce) {
  WireClient client(service_->endpoints());
  std::string origin = service_->endpoints().loginUrl.substr(0, service_->endpoints().loginUrl.find("/accounts/"));
  WireAnswer answer = client.post(origin + "/a/localhost/LoginAction",
                                  "userName=alice&password=alice-password&continue=" + formEncode(origin + "/a/localhost") +
                                      "&at=null&service=mail",
                                  "application/x-www-form-urlencoded");
  ASSERT_EQ(answer.status, 200);
  ASSERT_EQ(client.cookies.count("SID"), 1u);
  EXPECT_EQ(client.get(origin + "/a/localhost?start=0&search=inbox&view=tl").status, 200);
  EXPECT_EQ(client.get(origin + "/a/elsewhere?start=0&search=inbox&view=tl").status, 404);
}

// The session-idle value is 2 seconds, and the wait of 3.2 seconds lets the session end. The log
// must note bob's login but hold neither the password, the SID nor the token.
TEST(LoginSessions, IdleSessionsEndAndSecretsStayOutOfTheLog) {
  auto options = twoAccounts();
  // The process id keeps runs in parallel processes from sharing one log file.
  std::string logFile = (std::filesystem::temp_directory_path() / ("kestro-mailservice-log-" + std::to_string(getpid()))).string();
  options.extraArgs = {"--session-idle", "2", "--log-file", logFile};
  std::string sid, token;
  {
    LocalService service(options);
    WireClient client = signedIn(service, "bob", "bob password, with = and %");
    sid = client.cookies["SID"];
    token = client.cookies["GMAIL_AT"];
    sendOk(client, "bob@localhost", "kestro1: [p:0 n:1 t:d nm:QQ== sz:0 ex:0]");
    auto found = queryPage(client, "subject:kestro1: [p:0 ");
    ASSERT_EQ(found.count("t"), 1u);
    // While the session is live, a request that carries the token as "at" succeeds.
    EXPECT_EQ(client.mail({{"search", "all"}, {"t", found["t"][0].at(0).text()}, {"view", "up"}, {"at", token}, {"act", "tr"}}).status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    EXPECT_EQ(client.mail({{"start", "0"}, {"search", "inbox"}, {"view", "tl"}}).status, 401);
  }
  std::ifstream in(logFile);
  std::stringstream log;
  log << in.rdbuf();
  std::filesystem::remove(logFile);
  EXPECT_NE(log.str().find("login accepted for user bob"), std::string::npos);
  for (const std::string& secret : {std::string("bob password"), sid, token}) EXPECT_EQ(log.str().find(secret), std::string::npos) << secret;
}

// A service given its certificate and key serves them: clients trust whoever issued them,
// and a key that does not belong to the certificate keeps the service from starting.
TEST(GivenTlsMaterial, IsServedAndMustMatch) {
  LocalService issuer;  // its data folder holds a CA and a server certificate signed by it
  const auto material = [&](const char* name) { return (issuer.dataDir() / name).string(); };

  auto options = twoAccounts();
  options.extraArgs = {"--cert", material("server-cert.pem"), "--key", material("server-key.pem")};
  LocalService served(options);
  // A service given its own certificate reports no CA file, so the client is handed the issuer's.
  EXPECT_EQ(served.endpoints().caFile, "") << "no CA of its own to offer";
  ServiceEndpoints endpoints = served.endpoints();
  endpoints.caFile = issuer.endpoints().caFile;
  WireClient client(endpoints);
  EXPECT_TRUE(client.login("alice", "alice-password"));

  // Both a CA key that does not match the certificate and a certificate with no key make the
  // constructor throw.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--cert", material("server-cert.pem"), "--key", material("ca-key.pem")},
           {"--cert", material("server-cert.pem")}}) {
    LocalServiceOptions broken;
    broken.extraArgs = args;
    EXPECT_THROW(LocalService{broken}, std::runtime_error) << args.back();
  }
}

}  // namespace
}  // namespace kestro::testing
