#include "webmail/page_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "webmail/mailbox.h"

namespace kestro {
namespace {

struct PageCase {
  const char* name;
  std::string page;
  // A nullopt here turns the row into a failure case, which the test checks through the exact
  // error text.
  std::optional<DataPackItems> expected;  // nothing: the page must not parse
};

void PrintTo(const PageCase& c, std::ostream* out) { *out << c.name; }

class PageParserTest : public ::testing::TestWithParam<PageCase> {};

// A failing row returns early, so only parsed rows are compared with the expected items.
TEST_P(PageParserTest, ReadsPage) {
  const PageCase& c = GetParam();
  if (!c.expected) {
    try {
      _parsePage(c.page);
      FAIL() << "page parsed but should not";
    } catch (const GmailError& error) {
      EXPECT_STREQ(error.what(), "Failed to parse data returned from gmail.");
    }
    return;
  }
  // The comparison relies on DataPackItems equality, so both the record order and the key order
  // count.
  EXPECT_EQ(_parsePage(c.page), *c.expected);
}

using R = DataPackRecord;

// Worked rows: "id",,"x",,,7 loses its empty positions and gives R{"id","x",7}, but "[,1]" right
// after a bracket is an error. "%41%2C" decodes to "A," inside the literal. "\\x22" decodes to a
// quote that closes the literal early and breaks the call. In the escapes row, "\\101" gives "A",
// "\\0" gives one NUL byte and "\\q" keeps its backslash, so the result is 14 bytes long. 5000
// open brackets must throw rather than crash.
INSTANTIATE_TEST_SUITE_P(
    Table, PageParserTest,
    ::testing::Values(
        PageCase{"one item among html",
                 "<html><script>\nvar x = 1;\nD([\"v\",\"abc\"]);\n</script>\n", DataPackItems{{"v", {R{"abc"}}}}},
        PageCase{"no data line", "<html><body>hello</body></html>\n", DataPackItems{}},
        PageCase{"item over several lines",
                 "D([\"t\",\"id1\"\n,\"x\",[1,2\n]\n]\n)\n", DataPackItems{{"t", {R{"id1", "x", R{1, 2}}}}}},
        PageCase{"continuation line of another kind is dropped and the call breaks",
                 "D([\"t\",\"a\",\n\"b\"])\n", std::nullopt},
        PageCase{"prose line starting with D", "Dear user,\nD([\"v\",\"1\"])\n", std::nullopt},
        PageCase{"empty position between commas shortens the record",
                 "D([\"t\",\"id\",,\"x\",,,7])\n", DataPackItems{{"t", {R{"id", "x", 7}}}}},
        PageCase{"empty position right after a bracket", "D([\"t\",[,1]])\n", std::nullopt},
        PageCase{"empty position right before a bracket", "D([\"t\",\"a\",,])\n", DataPackItems{{"t", {R{"a"}}}}},
        PageCase{"adjacent commas inside a text arrive as one", "D([\"t\",\"a,,b\"])\n",
                 DataPackItems{{"t", {R{"a,b"}}}}},
        PageCase{"single and bunched items of one code keep page order",
                 "D([\"t\",\"a\",1]);\nD([\"t\",[\"b\",2],[\"c\",3]])\n",
                 DataPackItems{{"t", {R{"a", 1}, R{"b", 2}, R{"c", 3}}}}},
        PageCase{"percent escape in a literal is decoded first", "D([\"t\",\"%41%2C\"])\n",
                 DataPackItems{{"t", {R{"A,"}}}}},
        PageCase{"escaped quote ends the literal early", "D([\"t\",\"a\\x22b\"])\n", std::nullopt},
        PageCase{"literal escapes", "D([\"t\",\"l\\nr\\rt\\t\\\\q\\'\\\"\\101\\0\\q\"])\n",
                 DataPackItems{{"t", {R{std::string("l\nr\rt\t\\q'\"A\0\\q", 14)}}}}},
        PageCase{"bad \\x escape in a literal", "D([\"t\",\"\\xZZ\"])\n", std::nullopt},
        PageCase{"bad \\u escape anywhere", "<p>\\uZZZZ</p>\nD([\"v\",\"1\"])\n", std::nullopt},
        PageCase{"single quotes and numbers", "D(['qu','1 MB',-3,2.5,[]])\n",
                 DataPackItems{{"qu", {R{"1 MB", -3, 2.5, R{}}}}}},
        PageCase{"two statements on a line with ;", "D([\"a\",1]);D([\"b\",2]);\n",
                 DataPackItems{{"a", {R{1}}}, {"b", {R{2}}}}},
        PageCase{"two statements on a line without ;", "D([\"a\",1]) D([\"b\",2])\n", std::nullopt},
        PageCase{"call with two arguments", "D(\"a\",\"b\")\n", std::nullopt},
        PageCase{"expression instead of a value", "D(x)\n", std::nullopt},
        PageCase{"missing bracket", "D([\"t\",1)\n", std::nullopt},
        PageCase{"CR LF and CR line ends", "D([\"a\",1\r\n]);\rD([\"b\",2])\r\n",
                 DataPackItems{{"a", {R{1}}}, {"b", {R{2}}}}},
        PageCase{"item without a code is skipped", "D([]);\nD([1,2]);\nD([\"e\"])\n",
                 DataPackItems{{"e", {R{}}}}},
        PageCase{"deep nesting is refused, not a crash", "D(" + std::string(5000, '[') + "\n", std::nullopt},
        PageCase{"line feed inside a literal", "D([\"t\",\"a\n]\"])\n", std::nullopt}));

}  // namespace
}  // namespace kestro
