// What the webmail view does with hostile text: page escaping and the download header.
#include <gtest/gtest.h>

#include "mailservice/webmail_view_text.h"
#include "ostrel/html_text.h"

namespace kestro::mailservice {
namespace {

// htmlEscape turns &, <, >, double and single quotes into references. An existing "&amp;" is
// escaped again rather than kept.
TEST(WebmailEscaping, MarkupAndQuotesBecomeReferencesAndUtf8Survives) {
  EXPECT_EQ(htmlEscape("<script>alert('x')</script>"), "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;");
  EXPECT_EQ(htmlEscape("\"><img src=x onerror=1>&amp;"), "&quot;&gt;&lt;img src=x onerror=1&gt;&amp;amp;");
  // Valid UTF-8 bytes pass through unchanged.
  EXPECT_EQ(htmlEscape("gr\xC3\xBC\xC3\x9F"), "gr\xC3\xBC\xC3\x9F");
  // The std::string length constructor keeps the embedded NUL. That NUL is replaced by a
  // three-byte sequence, so it never reaches the page.
  EXPECT_EQ(htmlEscape(std::string("a\0b", 3)), "a\xEF\xBF\xBD" "b");
}

struct DispositionCase {
  const char* label;
  std::string stored;    // the attachment's name as the sender gave it
  std::string expected;  // the whole Content-Disposition value
};

// Lets googletest print a case by its label instead of dumping the struct's bytes.
void PrintTo(const DispositionCase& sample, std::ostream* out) { *out << sample.label; }

class AttachmentDisposition : public ::testing::TestWithParam<DispositionCase> {};

TEST_P(AttachmentDisposition, OffersASafeNameInBothForms) {
  const auto& sample = GetParam();
  const std::string value = attachmentDisposition(sample.stored);
  EXPECT_EQ(value, sample.expected);
  // The set is built with length 3 so that NUL is searched for along with CR and LF. No case may
  // leave any of them in the header value.
  EXPECT_EQ(value.find_first_of(std::string("\r\n\0", 3)), std::string::npos);
}

// The quoted filename turns each non-ASCII byte and each quote, semicolon or percent sign into
// "_". For example, the four UTF-8 bytes in "Gr…e.txt" give "Gr____e.txt", while filename*
// percent-encodes those same bytes. CR and LF are dropped, folder parts leave only the last
// component, and a name with nothing left becomes "attachment". The label doubles as the test
// name.
INSTANTIATE_TEST_SUITE_P(
    Names, AttachmentDisposition,
    ::testing::Values(
        DispositionCase{"PartFile", "part1_a1b2c3.ks",
                        "attachment; filename=\"part1_a1b2c3.ks\"; filename*=UTF-8''part1_a1b2c3.ks"},
        DispositionCase{"Utf8Name", "Gr\xC3\xBC\xC3\x9F" "e.txt",
                        "attachment; filename=\"Gr____e.txt\"; filename*=UTF-8''Gr%C3%BC%C3%9Fe.txt"},
        DispositionCase{"QuotesAndSemicolon", "a\"b;c%e.txt",
                        "attachment; filename=\"a_b_c_e.txt\"; filename*=UTF-8''a%22b%3Bc%25e.txt"},
        DispositionCase{"HeaderInjection", "x.txt\r\nSet-Cookie: a=b",
                        "attachment; filename=\"x.txtSet-Cookie: a=b\"; filename*=UTF-8''x.txtSet-Cookie%3A%20a%3Db"},
        DispositionCase{"FolderParts", "../../etc/passwd",
                        "attachment; filename=\"passwd\"; filename*=UTF-8''passwd"},
        DispositionCase{"WindowsFolderParts", "C:\\Users\\x\\evil.bat",
                        "attachment; filename=\"evil.bat\"; filename*=UTF-8''evil.bat"},
        DispositionCase{"NothingLeft", "dir/..", "attachment; filename=\"attachment\"; filename*=UTF-8''attachment"},
        DispositionCase{"Empty", "", "attachment; filename=\"attachment\"; filename*=UTF-8''attachment"}),
    [](const ::testing::TestParamInfo<DispositionCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace kestro::mailservice
