// Cookie jar, form encoding and the multipart body of the send request.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "webmail/cookie_jar.h"
#include "webmail/form_encoding.h"
#include "webmail/mailbox.h"
#include "webmail/multipart_body.h"

namespace kestro {
namespace {

// One table row: the Set-Cookie values given to the jar in two rounds, `first` and then `then`,
// and the Cookie header value the jar must produce after both rounds.
struct CookieCase {
  const char* name;
  std::vector<std::string> first;
  std::vector<std::string> then;
  std::string expectedHeader;
};

class CookieJarTest : public ::testing::TestWithParam<CookieCase> {};

// The two extractCookies calls stand for two separate responses, so a row can replace or remove in
// `then` what `first` stored.
TEST_P(CookieJarTest, StoresAsTheServiceSays) {
  CookieJar jar;
  jar.extractCookies(GetParam().first);
  jar.extractCookies(GetParam().then);
  EXPECT_EQ(jar.cookieHeaderValue(), GetParam().expectedHeader);
}

// The rows pin down the parse. A name ends at the first '=' and a value ends at the first ';', so
// "X=a=b;c" gives "X=a=b". A value of EXPIRED removes the cookie even when attributes follow it.
INSTANTIATE_TEST_SUITE_P(
    Table, CookieJarTest,
    ::testing::Values(
        CookieCase{"empty jar sends an empty value", {}, {}, ""},
        CookieCase{"attributes dropped", {"SID=abc; Path=/; Secure"}, {}, "SID=abc"},
        CookieCase{"replaced", {"SID=abc"}, {"SID=def"}, "SID=def"},
        CookieCase{"EXPIRED removes", {"GMAIL_AT=tok", "S=1"}, {"GMAIL_AT=EXPIRED"}, "S=1"},
        CookieCase{"EXPIRED with attributes removes", {"GMAIL_AT=tok"}, {"GMAIL_AT=EXPIRED; Path=/mail"}, ""},
        CookieCase{"value keeps later equals signs", {"X=a=b;c"}, {}, "X=a=b"},
        CookieCase{"no equals sign stores an empty value", {"FLAG"}, {}, "FLAG="},
        CookieCase{"several joined without blanks", {"A=1", "B=2"}, {}, "A=1;B=2"}),
    [](const auto& info) {
      // gtest accepts parameter names made only of letters, digits and underscores. Each other
      // character becomes '_', so "EXPIRED removes" turns into "EXPIRED_removes".
      std::string name = info.param.name;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// Each colon becomes %3A, '[' becomes %5B and a blank becomes '+', and the pairs are joined with
// '&' in the order given.
TEST(FormEncodingTest, EncodesLikeAForm) {
  EXPECT_EQ(formEncode({{"q", "subject:kestro1: [p:0 "}, {"start", "50"}}),
            "q=subject%3Akestro1%3A+%5Bp%3A0+&start=50");
  // Letters, digits, '_', '.' and '-' pass through as they are. '~' and '/' are escaped, and so is
  // the raw byte 0xFF, as upper-case hex: %7E, %2F, %FF.
  EXPECT_EQ(formEncodeValue("aZ09_.-~/\xff"), "aZ09_.-%7E%2F%FF");
  EXPECT_EQ(formEncode({}), "");
}

// The lambda always yields 42, which fixes the boundary, so the expected bytes can spell it out in
// full.
std::string send(const FormParameters& fields, const std::vector<std::filesystem::path>& paths = {},
                 const std::vector<GmailAttachmentPart>& parts = {}) {
  return _paramsToMime(fields, paths, parts, [] { return 42u; }).body->toBytes();
}

TEST(MultipartBodyTest, TextPartsInOrderWithCrLfAndFromRule) {
  MultipartBody body = _paramsToMime({{"cc", ""}, {"msgbody", "line1\nFrom here\nFrom"}}, {}, {}, [] { return 42u; });
  // The number is padded to ten digits between fixed runs of '=': 42 becomes "0000000042".
  EXPECT_EQ(body.boundary, "===============0000000042==");
  EXPECT_EQ(body.contentType(), "multipart/form-data; boundary=\"===============0000000042==\"");
  // Each part is "--boundary", one Content-Disposition header, a blank line and the value. The
  // empty cc gives an empty part. A bare "\n" becomes "\r\n". "From here" gains a '>' while the
  // last "From", with nothing after it, stays as it is. The closing delimiter ends in "--\r\n".
  EXPECT_EQ(body.body->toBytes(),
            "--===============0000000042==\r\n"
            "Content-Disposition: form-data; name=\"cc\"\r\n\r\n"
            "\r\n--===============0000000042==\r\n"
            "Content-Disposition: form-data; name=\"msgbody\"\r\n\r\n"
            "line1\r\n>From here\r\nFrom"
            "\r\n--===============0000000042==--\r\n");
}

TEST(MultipartBodyTest, BoundaryAvoidsCollidingTextLines) {
  MultipartBody body = _paramsToMime(
      {{"a", "x\n--===============0000000042==--"}, {"b", "--===============0000000042==.0\ny"}}, {}, {},
      [] { return 42u; });
  // Field "a" holds the plain closing delimiter and "b" holds the ".0" variant, so both are passed
  // over and ".1" is chosen.
  EXPECT_EQ(body.boundary, "===============0000000042==.1");
}

class TempDir {
 public:
  TempDir() {
    // The folder is named after the process id, so test processes running side by side get
    // separate folders. The destructor removes the folder and everything in it.
    path_ = std::filesystem::temp_directory_path() / ("kestro-wire-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(MultipartBodyTest, FilePartsCarryBytesUnchangedAndEscapedNames) {
  TempDir dir;
  // The explicit length of 14 keeps the embedded '\0' and the 'z' and '\r' after it; the bare
  // literal would stop at the NUL.
  std::string payload("a\r\nb\nFrom x\0z\r", 14);
  auto file = dir.path() / "part.bin";
  std::ofstream(file, std::ios::binary) << payload;
  std::string bytes = send({{"view", "sm"}}, {file}, {{"C:\\dir\\\"q\".txt", "text/plain", "mem"}, {"", "", "e"}});
  std::string b = "--===============0000000042==";
  // File parts come after the text fields and are numbered file0, file1 and so on, paths first. A
  // file's bytes go in unchanged, with no CRLF or ">From" rewriting. Backslashes and quotes in a
  // name are escaped. An empty name leaves a bare `filename`, and an empty type becomes
  // application/octet-stream.
  EXPECT_EQ(bytes, b + "\r\nContent-Disposition: form-data; name=\"view\"\r\n\r\nsm\r\n" + b +
                       "\r\nContent-Type: application/octet-stream\r\n"
                       "Content-Disposition: form-data; name=\"file0\"; filename=\"" +
                       file.string() + "\"\r\n\r\n" + payload + "\r\n" + b +
                       "\r\nContent-Type: text/plain\r\n"
                       "Content-Disposition: form-data; name=\"file1\"; filename=\"C:\\\\dir\\\\\\\"q\\\".txt\"\r\n\r\n"
                       "mem\r\n" + b +
                       "\r\nContent-Type: application/octet-stream\r\n"
                       "Content-Disposition: form-data; name=\"file2\"; filename\r\n\r\n"
                       "e\r\n" + b + "--\r\n");
}

TEST(MultipartBodyTest, UnreadableFileFailsBeforeAnythingIsBuilt) {
  TempDir dir;
  auto missing = dir.path() / "missing.bin";
  try {
    send({{"view", "sm"}}, {missing});
    FAIL() << "no error";
  } catch (const GmailError& error) {
    // The check only needs the missing path to appear somewhere in the error text.
    EXPECT_NE(std::string(error.what()).find(missing.string()), std::string::npos);
  }
}

}  // namespace
}  // namespace kestro
