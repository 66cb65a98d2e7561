/*
 * Tests the naming rules for clashing remote and local names, timestamped upload names, which
 * local names are usable, and the size text used in listings. Each rule is checked with a table of
 * cases.
 */
#include <gtest/gtest.h>

#include <set>

#include "cli/naming_rules.h"
#include "cli/size_text.h"

namespace kestro {
namespace {

TEST(RemoteClashNames, TakenNamesAreNumberedBeforeTheLastDotOfTheLastComponent) {
  struct Case {
    std::string name;
    std::set<std::string> taken;
    std::string expected;
  };
  // A taken name gets " (n)", with n counting up from 1 until the taken-predicate says no. It goes
  // before the last dot of the part after the last slash or backslash, or at the end when that
  // part has no dot.
  for (const Case& c : std::vector<Case>{
           {"free.txt", {"other.txt"}, "free.txt"},
           {"report.txt", {"report.txt", "report (1).txt"}, "report (2).txt"},
           {"README", {"README"}, "README (1)"},
           {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
           {"dir.v2/readme", {"dir.v2/readme"}, "dir.v2/readme (1)"},
           {"dir/a.b.c", {"dir/a.b.c", "dir/a.b (1).c"}, "dir/a.b (2).c"},
           {"dir\\x.txt", {"dir\\x.txt"}, "dir\\x (1).txt"},
           {"trailing.", {"trailing."}, "trailing (1)."},
       }) {
    const std::string result =
        freeRemoteName(c.name, [&c](const std::string& candidate) { return c.taken.count(candidate) != 0; });
    EXPECT_EQ(result, c.expected) << c.name;
  }
}

TEST(TimeStampedNames, TheStampGoesBeforeTheFirstDot) {
  struct Case { std::string base, expected; };
  // The hyphen and stamp go before the first dot, so a name starting with a dot gets the stamp at
  // the very front.
  for (const Case& c : std::vector<Case>{{"archive.tar.gz", "archive-20261216093005.tar.gz"},
                                         {"notes", "notes-20261216093005"},
                                         {".profile", "-20261216093005.profile"}}) {
    EXPECT_EQ(timestampedName(c.base, "20261216093005"), c.expected) << c.base;
  }
  // The live stamp is checked only for its form: 14 digits.
  const std::string stamp = uploadTimeStamp();
  EXPECT_EQ(stamp.size(), 14u);
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
}

TEST(LocalDownloadNames, ATakenPathGetsDotOneAppendedUntilItIsFree) {
  struct Case {
    std::string path;
    std::set<std::string> taken;
    std::string expected;
  };
  // Each clash appends ".1" to the path so far, so a second clash gives a.txt.1.1, not a.txt.2. A
  // taken a.txt.1 alone does not matter while a.txt itself is free.
  for (const Case& c : std::vector<Case>{{"d/a.txt", {}, "d/a.txt"},
                                         {"d/a.txt", {"d/a.txt"}, "d/a.txt.1"},
                                         {"d/a.txt", {"d/a.txt", "d/a.txt.1"}, "d/a.txt.1.1"},
                                         {"d/a.txt", {"d/a.txt.1"}, "d/a.txt"}}) {
    const auto result = freeLocalPath(
        c.path, [&c](const std::filesystem::path& candidate) { return c.taken.count(candidate.string()) != 0; });
    EXPECT_EQ(result.string(), c.expected) << c.path;
  }
}

TEST(LocalDownloadNames, OnlyNamesThatStayInTheChosenFolderAreUsable) {
  struct Case { std::string name; bool usable; };
  // Rejects empty, "." and "..", any slash or backslash, and an embedded NUL. A name merely
  // starting with dots is allowed.
  for (const Case& c : std::vector<Case>{{"a.txt", true}, {"..a", true}, {"", false}, {".", false}, {"..", false},
                                         {"../x", false}, {"a/b", false}, {"a\\b", false},
                                         {std::string("a\0b", 3), false}}) {
    EXPECT_EQ(isUsableLocalName(c.name), c.usable) << c.name;
  }
}

TEST(SizeTexts, FollowTheFileListColumn) {
  struct Case { std::uint64_t size; std::string shown; };
  // The unit steps up only once a value is above 2048 of the current one, and tenths are
  // truncated: 3071/1024 ≈ 2.999 gives 2.9, and 3565158 is just under 3.4 MiB and gives 3.3.
  // Nothing goes above MB, so 12 GiB shows as 12288.0 MB.
  for (const Case& c : std::vector<Case>{{0, "0 B"},
                                         {2048, "2048 B"},
                                         {2049, "2.0 KB"},
                                         {3071, "2.9 KB"},
                                         {2097152, "2048.0 KB"},
                                         {2097153, "2.0 MB"},
                                         {3565158, "3.3 MB"},
                                         {12ull << 30, "12288.0 MB"}}) {
    // FormatSize2Text leaves out the final B, so the test adds it.
    EXPECT_EQ(FormatSize2Text(c.size) + "B", c.shown) << c.size;
  }
}

}  // namespace
}  // namespace kestro
