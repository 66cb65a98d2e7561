// The word index behind subject searches: which words and prefixes a needle demands.

#include "mailservice/subject_index.h"

#include <gtest/gtest.h>

namespace kestro::mailservice {
namespace {

using Words = std::vector<std::string>;

// Checks how a subject needle becomes index lookups: the first word counts only after a leading
// space, and the last is a whole word only before a trailing space, else it is a required prefix,
// so "estro1: [p" demands just "[p". Subject words split on spaces without repeats;
// prefixUpperBound raises the last byte below 0xff, dropping trailing 0xff bytes, and gives none
// when all are 0xff.
TEST(SubjectIndex, NeedlesDemandOnlyWordsEverySubjectContainingThemHas) {
  const struct {
    std::string needle;
    Words words;
    std::optional<std::string> prefix;
  } cases[] = {
      {"kestro1: [p:0 ", {"[p:0"}, std::nullopt},
      {"kestro1: [p:12 n:34 t:a", {"[p:12", "n:34"}, "t:a"},
      {"kestro1", {}, std::nullopt},
      {"estro1: [p", {}, "[p"},
      {" a  b ", {"a", "b"}, std::nullopt},
      {"", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(requiredWords(c.needle), c.words) << c.needle;
    EXPECT_EQ(requiredWordPrefix(c.needle), c.prefix) << c.needle;
  }
  EXPECT_EQ(subjectWords("kestro1: [p:0 n:5  kestro1: x"), (Words{"kestro1:", "[p:0", "n:5", "x"}));
}

TEST(SubjectIndex, PrefixUpperBoundIsTheNextText) {
  EXPECT_EQ(prefixUpperBound("[p:1"), "[p:2");
  EXPECT_EQ(prefixUpperBound(std::string("a\xff", 2)), "b");
  EXPECT_EQ(prefixUpperBound(std::string("\xff\xff", 2)), std::nullopt);
}

}  // namespace
}  // namespace kestro::mailservice
