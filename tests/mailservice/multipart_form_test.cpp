// The strict multipart/form-data reader behind the send request.

#include "mailservice/multipart_form.h"

#include <gtest/gtest.h>

namespace kestro::mailservice {
namespace {

// Boundary given to the reader in each case. Each part opens with "--" plus it, and the body
// closes with "--" plus it plus "--".
const std::string B = "===============0123456789==";

// File bytes with a NUL, line breaks, a "From " line and a delimiter-like line.
std::string content() { return std::string("\0", 1) + "\r\n--" + B + "x\r\nFrom x"; }

TEST(MultipartForm, ReadsTextAndFilePartsWithTheirBytesAndEscapedNames) {
  // Four parts: a two-line text field, a field with empty content, a file whose quoted filename
  // carries backslash escapes, and a file whose Content-Disposition is folded onto a tab-indented
  // line ending in a filename parameter with no value.
  std::string body = "--" + B +
                     "\r\nContent-Disposition: form-data; name=\"msgbody\"\r\n\r\nline one\r\nline two\r\n--" + B +
                     "\r\nContent-Disposition: form-data; name=\"cc\"\r\n\r\n\r\n--" + B +
                     "\r\nContent-Type: application/octet-stream\r\nContent-Disposition: form-data; name=\"file0\"; "
                     "filename=\"C:\\\\dir\\\\a \\\"b\\\".ks\"\r\n\r\n" +
                     content() + "\r\n--" + B +
                     "\r\nContent-Disposition: form-data; name=\"file1\";\r\n\tfilename\r\n\r\nz\r\n--" + B + "--\r\n";
  auto parts = parseMultipartForm(body, B);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].name, "msgbody");
  // The CR LF in front of the next delimiter belongs to that delimiter, so only the inner line
  // break remains.
  EXPECT_EQ(parts[0].value, "line one\r\nline two");
  EXPECT_FALSE(parts[0].filename);
  // Its header block ends exactly where the next delimiter's CR LF begins, so the value is empty.
  EXPECT_EQ(parts[1].value, "");
  // On the wire the name reads C:\\dir\\a \"b\".ks. Each backslash pair and each backslash-quote
  // decodes to one character.
  EXPECT_EQ(parts[2].filename.value(), "C:\\dir\\a \"b\".ks");
  EXPECT_EQ(parts[2].contentType, "application/octet-stream");
  // A delimiter that is not followed by a line end belongs to the content.
  EXPECT_EQ(parts[2].value, content());
  // The filename is present but empty: a filename parameter without '=' still marks the part as a
  // file.
  EXPECT_EQ(parts[3].filename.value(), "");  // folded header, bare filename
  EXPECT_EQ(parts[3].value, "z");
}

TEST(MultipartForm, RefusesMalformedBodies) {
  // One whole part after an opening delimiter, stopping at the next delimiter without its closing
  // "--". Appending "--", as the last check does, makes it a valid body, so each case below fails
  // for its own change.
  const std::string part = "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--" + B;
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"empty", ""},
      {"no delimiter", "just text"},
      {"only the close delimiter", "--" + B + "--\r\n"},
      {"not closed", "--" + B + part},
      {"no headers", "--" + B + "\r\n\r\nv\r\n--" + B + "--"},
      {"not form-data", "--" + B + "\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nv\r\n--" + B + "--"},
      {"no name", "--" + B + "\r\nContent-Disposition: form-data\r\n\r\nv\r\n--" + B + "--"},
      {"two names", "--" + B + "\r\nContent-Disposition: form-data; name=a; name=b\r\n\r\nv\r\n--" + B + "--"},
      {"open quote", "--" + B + "\r\nContent-Disposition: form-data; name=\"a\r\n\r\nv\r\n--" + B + "--"},
      {"header block never ends", "--" + B + "\r\nContent-Disposition: form-data; name=\"a\"\r\nv\r\n--" + B + "--"},
      {"transfer encoding", "--" + B + "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: form-data; name=a\r\n\r\ndg==\r\n--" + B + "--"},
      {"header line without colon", "--" + B + "\r\nContent-Disposition: form-data; name=a\r\nbogus\r\n\r\nv\r\n--" + B + "--"},
  };
  // Every body must throw MalformedForm, and the case name is printed with any failure.
  for (const auto& c : cases) EXPECT_THROW(parseMultipartForm(c.body, B), MalformedForm) << c.what;
  EXPECT_NO_THROW(parseMultipartForm("--" + B + part + "--", B));
}

TEST(MultipartForm, BoundaryComesFromTheContentType) {
  // The quotes around the boundary value are removed.
  EXPECT_EQ(multipartBoundary("multipart/form-data; boundary=\"" + B + "\""), B);
  // Type and subtype match in any letter case, no space is needed after ';', and the value may be
  // unquoted.
  EXPECT_EQ(multipartBoundary("Multipart/Form-Data;boundary=abc"), "abc");
  for (const char* bad : {"multipart/form-data", "multipart/mixed; boundary=abc", "text/plain",
                          "multipart/form-data; boundary=\"\"", "multipart/form-data; boundary"})
    EXPECT_THROW(multipartBoundary(bad), MalformedForm) << bad;
}

}  // namespace
}  // namespace kestro::mailservice
