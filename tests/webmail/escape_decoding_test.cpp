#include "webmail/escape_decoding.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace kestro {
namespace {

struct DecodeCase {
  std::string input;
  std::string expected;
};
// ctest names each case by what this prints.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << "\"" << c.input << "\""; }

class UnquoteTest : public ::testing::TestWithParam<DecodeCase> {};

// Each row runs unquote alone, so the full order of passes is in effect for every row.
TEST_P(UnquoteTest, Decodes) { EXPECT_EQ(unquote(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Table, UnquoteTest,
    ::testing::Values(
        // percent pass
        DecodeCase{"%41", "A"}, DecodeCase{"%4a%4A", "JJ"}, DecodeCase{"%G1", "%G1"},
        DecodeCase{"100%", "100%"}, DecodeCase{"%4", "%4"}, DecodeCase{"%00", std::string(1, '\0')},
        DecodeCase{"https%3A%2F%2Fhost%2Fpath", "https://host/path"},
        // "\x" pass
        DecodeCase{"\\x41\\x4a", "AJ"}, DecodeCase{"\\x4A", "J"}, DecodeCase{"\\x0a", "\n"},
        DecodeCase{"\\xaF", "\\xaF"}, DecodeCase{"\\xZZ", "\\xZZ"}, DecodeCase{"\\x4", "\\x4"},
        DecodeCase{"\\x", "\\x"}, DecodeCase{"\\X41", "\\X41"}, DecodeCase{"\\x4\\x41", "\\x4A"},
        DecodeCase{"\\\\x41", "\\A"},
        // a byte produced by a pass is not decoded again by it
        DecodeCase{"\\x5cx41", "\\x41"},
        // the passes run in order: a percent escape may form a "\x" escape
        DecodeCase{"%5Cx41", "A"},
        // "\u" pass
        DecodeCase{"\\u0041", "A"}, DecodeCase{"\\u00e9", "\xe9"}, DecodeCase{"\\u41\\u42", "AB"},
        DecodeCase{"nm:RG9jcw\\u003d\\u003d", "nm:RG9jcw=="}, DecodeCase{"\\U0041", "\\U0041"},
        DecodeCase{"\\u00410", "A0"},
        DecodeCase{"no escapes at all", "no escapes at all"}, DecodeCase{"", ""}));

class UnquoteFailureTest : public ::testing::TestWithParam<std::string> {};

TEST_P(UnquoteFailureTest, BadUEscapeFailsTheWholeText) {
  EXPECT_THROW(unquote(GetParam()), EscapeDecodingError);
  EXPECT_THROW(unquoteUStr(GetParam()), EscapeDecodingError);
}

INSTANTIATE_TEST_SUITE_P(Table, UnquoteFailureTest,
                         ::testing::Values("\\u4e2d", "\\uZZZZ", "\\u", "x\\u\\u0041", "\\u00g1",
                                           "\\u0100", "tail \\u"));

TEST(UnquoteUStrTest, ByteTextLeavesOtherEscapesAlone) {
  EXPECT_EQ(unquoteUStr("%41\\x41\\u0041"), "%41\\x41A");
}

TEST(UnquoteUStrTest, UnicodeTextAcceptsOnlyAscii) {
  EXPECT_EQ(unquoteUStrUnicode("12 d\xc3\xa9" "c \\u003d"), "12 d\xc3\xa9" "c =");
  EXPECT_EQ(unquoteUStrUnicode("\\u007f"), "\x7f");
  EXPECT_THROW(unquoteUStrUnicode("\\u0080"), EscapeDecodingError);
  EXPECT_THROW(unquoteUStrUnicode("\\u00e9"), EscapeDecodingError);
}

}  // namespace
}  // namespace kestro
