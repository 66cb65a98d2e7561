// GmailAccount against kestro-mailservice on loopback: login, sends, searches with paging,
// conversations, attachment bytes, trash, TLS trust, and the same through tinyproxy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/local_service.h"
#include "tests/webmail/tinyproxy_process.h"
#include "tests/webmail/unrelated_authority.h"
#include "webmail/gmail_account.h"
#include "webmail/http_transport.h"

namespace kestro {
namespace {

using testing::LocalService;

class TempDir {
 public:
  // mkdtemp replaces the XXXXXX in the writable buffer in place and creates the folder, so a
  // failure throws instead of leaving an empty path.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestro-e2e-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  // The folder and every file written into it are removed with the test.
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    auto file = path_ / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class AccountEndToEndTest : public ::testing::Test {
 protected:
  // One service serves every test in the suite, so tests share mailboxes and each one searches by
  // its own subjects.
  static void SetUpTestSuite() {
    testing::LocalServiceOptions options;
    options.accounts = {{"alice", "alice-password"}, {"bob", "bob-password"}};
    service_ = new LocalService(options);
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  // login() throws on a refused login, so a returned account is logged in.
  std::unique_ptr<GmailAccount> loggedIn(std::optional<std::string> proxy = std::nullopt) {
    auto account = std::make_unique<GmailAccount>("alice", "alice-password", proxy, std::string(), service_->endpoints());
    account->login();
    return account;
  }

  // Addressed to the account itself, so the message comes back in its own searches.
  static GmailComposedMessage selfMessage(GmailAccount& account, const std::string& subject) {
    GmailComposedMessage message;
    message.to = account.ownAddress();
    message.subject = subject;
    message.body = "ROOT/" + subject;
    return message;
  }

  static LocalService* service_;
  TempDir files_;
};

LocalService* AccountEndToEndTest::service_ = nullptr;

TEST_F(AccountEndToEndTest, RefusedAndAcceptedLogin) {
  GmailAccount wrong("alice", "not-the-password", std::nullopt, {}, service_->endpoints());
  EXPECT_THROW(wrong.login(), GmailLoginFailure);
  auto account = loggedIn();
  // A successful login leaves an SID cookie and a non-empty action token.
  EXPECT_TRUE(account->cookies().get("SID").has_value());
  EXPECT_FALSE(account->_getActionToken().empty());
}

TEST_F(AccountEndToEndTest, SendWithTwoAttachmentsComesBackByteForByte) {
  auto account = loggedIn();
  // The bytes hold CRLF, a line starting with "From", a NUL and a trailing CR; sizeof counts the
  // literal's final NUL, hence the - 1, giving 31 bytes.
  const char riskyBytes[] = "line one\r\nFrom the start\n\0tail\r";
  std::string risky(riskyBytes, sizeof riskyBytes - 1);
  std::string binary;
  // 7 is odd, so i * 7 modulo 256 covers all 256 byte values, each 64 times over the 16384 bytes.
  for (int i = 0; i < 256 * 64; ++i) binary.push_back(static_cast<char>(i * 7));
  auto first = files_.write("part1.ks", risky);
  auto second = files_.write("part2.bin", binary);
  GmailComposedMessage message = selfMessage(*account, "kestro1: [p:1 n:9001 t:a nm:ZGF0YQ== sz:33 ex:1]");
  message.body = "first line\nFrom a second line";
  message.filenames = {first, second};
  GmailMessageStub stub = account->sendMessage(message);
  EXPECT_FALSE(stub.id.empty());

  GmailSearchResult found = account->getMessagesByQuery("subject:kestro1: [p:1 n:9001 ", true);
  ASSERT_EQ(found.size(), 1u);
  GmailThread& thread = found[0];
  EXPECT_EQ(thread.subject, message.subject);
  EXPECT_EQ(thread.length(), 1u);
  GmailMessage* first_message = thread.message(0);
  ASSERT_NE(first_message, nullptr);
  EXPECT_EQ(first_message->subject, message.subject);
  EXPECT_EQ(first_message->sender, account->ownAddress());
  ASSERT_EQ(first_message->attachments.size(), 2u);
  // The service keeps the last component of the name the client sent (the whole path).
  EXPECT_TRUE(first.string().ends_with(first_message->attachments[0].filename)) << first_message->attachments[0].filename;
  EXPECT_EQ(first_message->attachments[0].filesize, static_cast<std::int64_t>(risky.size()));
  EXPECT_EQ(first_message->attachments[0].content(), risky);
  EXPECT_EQ(first_message->attachments[1].content(), binary);
  // The thread holds one message, so index 1 gives nullptr.
  EXPECT_EQ(thread.message(1), nullptr);
}

TEST_F(AccountEndToEndTest, SearchWalksPagesOnlyWhenAsked) {
  auto account = loggedIn();
  // Subjects run from paging-1000 to paging-1119.
  for (int i = 0; i < 120; ++i) account->sendMessage(selfMessage(*account, "paging-" + std::to_string(1000 + i)));

  std::size_t before = account->exchangeCount();
  GmailSearchResult onePage = account->getMessagesByQuery("subject:paging-");
  // Without the paging flag a single exchange returns one page of 50.
  EXPECT_EQ(account->exchangeCount() - before, 1u);
  EXPECT_EQ(onePage.size(), 50u);
  EXPECT_EQ(onePage[0].subject, "paging-1119") << "newest first";

  before = account->exchangeCount();
  GmailSearchResult all = account->getMessagesByQuery("subject:paging-", true);
  // With paging, 120 results take three pages: 50, 50 and 20.
  EXPECT_EQ(account->exchangeCount() - before, 3u);
  ASSERT_EQ(all.size(), 120u);
  EXPECT_EQ(all[119].subject, "paging-1000");

  GmailSearchResult none = account->getMessagesByQuery("subject:no-such-subject", true);
  EXPECT_EQ(none.size(), 0u);
  // An empty result also iterates as empty.
  EXPECT_EQ(none.begin(), none.end());
}

TEST_F(AccountEndToEndTest, TrashThreadAndMessage) {
  auto account = loggedIn();
  account->sendMessage(selfMessage(*account, "trash-thread-1"));
  account->sendMessage(selfMessage(*account, "trash-message-1"));

  GmailSearchResult thread = account->getMessagesByQuery("subject:trash-thread-1", true);
  ASSERT_EQ(thread.size(), 1u);
  EXPECT_TRUE(account->trashThread(thread[0]));
  // A trashed thread no longer shows in searches.
  EXPECT_EQ(account->getMessagesByQuery("subject:trash-thread-1", true).size(), 0u);

  GmailSearchResult message = account->getMessagesByQuery("subject:trash-message-1", true);
  ASSERT_EQ(message.size(), 1u);
  ASSERT_NE(message[0].message(0), nullptr);
  EXPECT_TRUE(account->trashMessage(*message[0].message(0)));
  EXPECT_EQ(account->getMessagesByQuery("subject:trash-message-1", true).size(), 0u);
}

// One account can never trash another's message, whatever id it names.
TEST_F(AccountEndToEndTest, AnotherAccountsMessageIsNotTrashed) {
  auto alice = loggedIn();
  alice->sendMessage(selfMessage(*alice, "cross-account-1"));
  GmailSearchResult found = alice->getMessagesByQuery("subject:cross-account-1", true);
  ASSERT_EQ(found.size(), 1u);
  GmailMessage* message = found[0].message(0);
  ASSERT_NE(message, nullptr);

  GmailAccount bob("bob", "bob-password", std::nullopt, std::string(), service_->endpoints());
  bob.login();
  // Bob gets false rather than an exception, and alice's message is still found afterwards.
  EXPECT_FALSE(bob.trashMessage(*message));
  EXPECT_FALSE(bob.trashThread(found[0]));
  EXPECT_EQ(alice->getMessagesByQuery("subject:cross-account-1", true).size(), 1u);
}

TEST_F(AccountEndToEndTest, UnrelatedAuthorityOrNoneIsRefused) {
  ServiceEndpoints wrongAuthority = service_->endpoints();
  wrongAuthority.caFile = files_.write("unrelated-ca.pem", testing::UNRELATED_AUTHORITY_PEM).string();
  GmailAccount refused("alice", "alice-password", std::nullopt, {}, wrongAuthority);
  // A CA file of an authority unrelated to the service must make login fail.
  EXPECT_THROW(refused.login(), GmailError);

  ServiceEndpoints systemRootsOnly = service_->endpoints();
  // An empty caFile leaves only the system roots, and the test expects the service's certificate
  // to fail against them too.
  systemRootsOnly.caFile.clear();
  GmailAccount alsoRefused("alice", "alice-password", std::nullopt, {}, systemRootsOnly);
  EXPECT_THROW(alsoRefused.login(), GmailError);
}

int servicePort(const ServiceEndpoints& endpoints) {
  std::string url = endpoints.loginUrl;
  std::size_t colon = url.find(':', url.find("://") + 3);
  return std::stoi(url.substr(colon + 1));
}

TEST_F(AccountEndToEndTest, TlsThroughARealProxyIsVerifiedAgainstTheRealHost) {
  // tinyproxy is started with the service's port.
  testing::TinyproxyProcess tinyproxy({servicePort(service_->endpoints())});
  TransportSettings settings;
  settings.proxy = tinyproxy.address();
  settings.caFile = service_->endpoints().caFile;
  HttpTransport transport(settings);
  HttpRequest request;
  request.url = service_->endpoints().mailUrl + "?view=tl&search=inbox&start=0";
  // Any HTTP answer shows that the tunnel and the TLS session inside it held.
  EXPECT_GT(transport.perform(request).status, 0);

  // The same request through the proxy must fail with an unrelated authority, so the certificate
  // checked is the service's own, reached through the tunnel.
  settings.caFile = files_.write("unrelated-ca.pem", testing::UNRELATED_AUTHORITY_PEM).string();
  HttpTransport untrusting(settings);
  EXPECT_THROW(untrusting.perform(request), GmailError);
}

// Through the proxy every request line names the whole address; the service must take it.
TEST_F(AccountEndToEndTest, WorksThroughARealProxy) {
  testing::TinyproxyProcess tinyproxy({servicePort(service_->endpoints())});
  // The account logs in through the proxy; sending and searching must work the same way as on the
  // direct path.
  auto account = loggedIn(tinyproxy.address());
  account->sendMessage(selfMessage(*account, "through-proxy-1"));
  EXPECT_EQ(account->getMessagesByQuery("subject:through-proxy-1", true).size(), 1u);
}

}  // namespace
}  // namespace kestro
