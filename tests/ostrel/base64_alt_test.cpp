/*
 * Checks the Base64 variant whose alphabet has backquote and tilde where the standard one has plus
 * and slash, both by round trips and by texts the decoder must refuse.
 */
#include "ostrel/base64_alt.h"

#include <gtest/gtest.h>

namespace kestro {
namespace {

TEST(B64AltChar, EncodesWithBackquoteAndTildeAndDecodesBack) {
  struct Case {
    std::string data, text;
  };
  const Case cases[] = {
      {"", ""},
      {"6", "Ng=="},
      {"True", "VHJ1ZQ=="},
      {"\xfb\xff", "`~8="},     // standard "+/8=": both substitutes
      {"\xf8", "`A=="},          // standard "+A=="
      {std::string("\0\xff", 2), "AP8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeB64AltChar(c.data), c.text);
    EXPECT_EQ(decodeB64AltChar(c.text), c.data);
  }
}

TEST(B64AltChar, RefusesTextThatIsNotBase64OfThisAlphabet) {
  // Refused texts: a length that is not a multiple of four, short padding, the standard
  // substitutes, a foreign character, and text after the padding.
  for (const char* text : {"abc", "Ng=", "+/8=", "N!==", "Ng==Ng=="}) {
    EXPECT_EQ(decodeB64AltChar(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace kestro
