// What the service reads, and how much it builds, for a request before it knows the
// request is wanted: Range headers, Content-Length headers and send bodies, on raw
// connections where the HTTP client would smooth the request over.

#include <gtest/gtest.h>

#include <chrono>

#include "tests/mailservice/raw_connection.h"
#include "tests/mailservice/service_fixture.h"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;

class RequestLimits : public ServiceSuite<RequestLimits> {
 public:
  // The body limit is 2 MiB, 2097152 bytes. The 3000000-byte Content-Length below is over it, and
  // the 1500000-byte one is under it.
  static LocalServiceOptions serviceOptions() {
    auto options = twoAccounts();
    options.extraArgs = {"--max-body-mib", "2"};
    return options;
  }

 protected:
  static int port() { return portOf(service_->endpoints().mailUrl); }

  // A request head to the mail base address; `headers` are whole lines with their CR LF.
  static std::string head(const std::string& method, const std::string& headers) {
    // The request line targets the mail base path. The final "\r\n" ends the header block, so no
    // body follows unless the test sends one.
    return method + " /mail/? HTTP/1.1\r\nHost: localhost\r\n" + headers + "\r\n";
  }

  static std::string aliceCookies(const std::string& token) {
    // An empty token leaves out GMAIL_AT, so only SID is sent.
    return "Cookie: SID=" + alice_->cookies["SID"] + (token.empty() ? "" : ";GMAIL_AT=" + token) + "\r\n";
  }

  // The status line of an answer the service gives to `request` and then ends the
  // connection; empty when it does not within a few seconds.
  static std::string answerThenEnd(const std::string& request) {
    RawConnection connection = RawConnection::tls(port());
    connection.send(request);
    bool ended = false;
    std::string answer = connection.readUntilEnd(5s, &ended);
    // An answer on a connection the service leaves open counts as no answer. Each case therefore
    // checks both the status and that the service hung up.
    if (!ended) return {};
    return answer.substr(0, answer.find("\r\n"));
  }
};

TEST_F(RequestLimits, AnAttachmentIsServedWholeOrInOneRange) {
  std::string content(100 * 1024, '\0');
  // The bytes vary with position and repeat only every 251, so a slice served from the wrong
  // offset differs from the expected one.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  std::string thread = sendOk(*alice_, "alice@localhost", "kestro1: [p:77 ranges", "b", {{"r.ks", content}});
  auto conversation = readPage(alice_->mail({{"th", thread}, {"view", "cv"}}));
  std::string attid = conversation.at("mi").at(0).at(17).list().at(0).list().at(0).text();
  std::string url = alice_->mailUrl({{"attid", attid}, {"th", thread}, {"view", "att"}, {"disp", "attd"}});

  std::string manyRanges = "bytes=0-";
  // "bytes=0-" plus 400 more "0-" ranges: 401 in all, each covering the whole file.
  for (int i = 0; i < 400; ++i) manyRanges += ",0-";
  const std::size_t size = content.size();
  const struct {
    const char* what;
    std::string range;  // empty: no Range header
    long status;
    std::size_t first, length;  // of `content`, when the status is 200 or 206
    std::string contentRange;
  } cases[] = {
      {"no range", "", 200, 0, size, ""},
      {"one range", "bytes=10-19", 206, 10, 10, "bytes 10-19/102400"},
      {"open end", "bytes=102000-", 206, 102000, 400, "bytes 102000-102399/102400"},
      {"end beyond the size", "bytes=102300-999999", 206, 102300, 100, "bytes 102300-102399/102400"},
      {"last bytes", "bytes=-5", 206, size - 5, 5, "bytes 102395-102399/102400"},
      {"two ranges: whole", "bytes=0-1,5-6", 200, 0, size, ""},
      {"hundreds of ranges: whole", manyRanges, 200, 0, size, ""},
      {"start beyond the end", "bytes=999999-", 416, 0, 0, "bytes */102400"},
  };
  for (const auto& c : cases) {
    WireAnswer answer = alice_->get(url, c.range.empty() ? std::vector<std::string>{} : std::vector<std::string>{"Range: " + c.range});
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.header("content-range"), c.contentRange) << c.what;
    // EXPECT_TRUE over == stops gtest from printing 100 KiB on failure; the size is reported
    // instead. A 416 has no body to compare.
    if (c.status != 416) EXPECT_TRUE(answer.body == content.substr(c.first, c.length)) << c.what << ": " << answer.body.size() << " bytes";
  }
}

// Each request sends its head only, so the refusal must come without a body and be followed by the
// service ending the connection. The no-session, login-form and GET cases show that Content-Length
// is judged before the session, the path or the method.
TEST_F(RequestLimits, BadContentLengthIsRefusedAtOnce) {
  const std::string type = "Content-Type: multipart/form-data; boundary=x\r\n";
  const std::string cookies = aliceCookies(alice_->cookies["GMAIL_AT"]);
  const struct {
    const char* what;
    std::string request;
    std::string status;
  } cases[] = {
      {"negative", head("POST", cookies + type + "Content-Length: -1\r\n"), "HTTP/1.1 400 Bad Request"},
      {"overlong", head("POST", cookies + type + "Content-Length: 99999999999999999999999\r\n"), "HTTP/1.1 400 Bad Request"},
      {"not a number", head("POST", cookies + type + "Content-Length: 12abc\r\n"), "HTTP/1.1 400 Bad Request"},
      {"two different", head("POST", cookies + type + "Content-Length: 10\r\nContent-Length: 20\r\n"), "HTTP/1.1 400 Bad Request"},
      {"beside chunked", head("POST", cookies + type + "Content-Length: 10\r\nTransfer-Encoding: chunked\r\n"),
       "HTTP/1.1 400 Bad Request"},
      {"negative, no session", head("POST", type + "Content-Length: -5\r\n"), "HTTP/1.1 400 Bad Request"},
      {"negative, login form", "POST /accounts/ServiceLoginBoxAuth HTTP/1.1\r\nHost: localhost\r\nContent-Length: -1\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"negative, GET", head("GET", cookies + "Content-Length: -1\r\n"), "HTTP/1.1 400 Bad Request"},
      {"beyond the body limit", head("POST", cookies + type + "Content-Length: 3000000\r\n"),
       "HTTP/1.1 413 Payload Too Large"},
  };
  for (const auto& c : cases) EXPECT_EQ(answerThenEnd(c.request), c.status) << c.what;
}

TEST_F(RequestLimits, SendsAreRefusedFromTheirHeadBeforeAnyBodyIsRead) {
  // 1500000 bytes are announced but never sent, under the 2 MiB limit, so only the head can cause
  // these refusals.
  const std::string sendHead = "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: 1500000\r\n";
  const struct {
    const char* what;
    std::string headers;
    std::string status;
  } cases[] = {
      {"no session", sendHead, "HTTP/1.1 401 Unauthorized"},
      {"unknown session", "Cookie: SID=" + std::string(64, 'a') + ";GMAIL_AT=x\r\n" + sendHead, "HTTP/1.1 401 Unauthorized"},
      {"no action token", aliceCookies("") + sendHead, "HTTP/1.1 403 Forbidden"},
      {"wrong action token", aliceCookies("0123456789abcdef0123456789abcdef") + sendHead, "HTTP/1.1 403 Forbidden"},
      {"no session, waiting for 100 Continue", sendHead + "Expect: 100-continue\r\n", "HTTP/1.1 401 Unauthorized"},
  };
  // A missing or unknown session gets 401 before the token is considered. A known session with a
  // missing or wrong token gets 403.
  for (const auto& c : cases) EXPECT_EQ(answerThenEnd(head("POST", c.headers)), c.status) << c.what;
  // Nothing was spooled for them.
  for (const auto& entry : std::filesystem::directory_iterator(service_->dataDir() / "attachments"))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();

  // A send that may go on is told so before its body.
  RawConnection wanted = RawConnection::tls(port());
  // The same head with a valid session and token: 100 Continue must be the first bytes received.
  wanted.send(head("POST", aliceCookies(alice_->cookies["GMAIL_AT"]) + sendHead + "Expect: 100-continue\r\n"));
  bool ended = false;
  // rfind at position 0 tests for a prefix.
  EXPECT_EQ(wanted.readUntilEnd(3s, &ended).rfind("HTTP/1.1 100 Continue\r\n", 0), 0u);
  // The connection must stay open for the body that was announced.
  EXPECT_FALSE(ended);

  // Clients that send a small body at once still get their refusal.
  WireClient anonymous(service_->endpoints());
  // Through the HTTP client with a whole body, no session still gets 401 and a wrong token 403,
  // and neither message is stored.
  EXPECT_EQ(anonymous.send("alice@localhost", "never stored", "b", {}, "x").status, 401);
  EXPECT_EQ(alice_->send("alice@localhost", "never stored", "b", {}, "not-the-token").status, 403);
  EXPECT_TRUE(allSubjects(*alice_, "subject:never stored").empty());
}

}  // namespace
}  // namespace kestro::testing
