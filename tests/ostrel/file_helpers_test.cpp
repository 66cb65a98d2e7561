/*
 * Checks pathname validation, file size, existence and loading, the merging of files into a
 * caller's descriptor, local time formatting, and how BasicLogger stamps a line and passes its
 * flag on. The file tests work on real files inside a ScratchFolder, which is removed with its
 * contents when each test ends.
 */
#include "ostrel/file_helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "ostrel/basic_logger.h"
#include "ostrel/date_time.h"
#include "tests/support/byte_files.h"
#include "tests/support/scratch_folder.h"

namespace kestro {
namespace {

using testing::writeBytes;

TEST(PathName, RefusesEmptyBlankAndTheNineCharacters) {
  for (const char* valid : {"a", " a", "a b", "name.txt", "ünïcode"}) EXPECT_TRUE(is_valid_pathname(valid)) << valid;
  for (const char* invalid : {"", "   ", "\t\n", "a/b", "a\\b", "c:", "x*", "what?", "<a>", "a|b", "say \"hi\""}) {
    EXPECT_FALSE(is_valid_pathname(invalid)) << invalid;
  }
}

// On a missing path or a folder, get_file_size gives 0 and load_whole_file gives nullopt. An
// existing empty file loads as "", which is not nullopt. is_file_exists is true for a folder as
// well as for a file.
TEST(FileHelpers, SizeExistenceAndWholeFile) {
  testing::ScratchFolder folder;
  const auto missing = folder / "missing";
  const auto empty = folder / "empty";
  const auto data = folder / "data";
  writeBytes(empty, "");
  // The length is given explicitly so the embedded NUL is kept; the 5-byte size and content checks
  // then show that no step stops at it.
  writeBytes(data, std::string("ab\0cd", 5));
  EXPECT_EQ(get_file_size(missing), 0u);
  EXPECT_EQ(get_file_size(empty), 0u);
  EXPECT_EQ(get_file_size(data), 5u);
  EXPECT_EQ(get_file_size(folder.path()), 0u);
  EXPECT_FALSE(is_file_exists(missing));
  EXPECT_TRUE(is_file_exists(folder.path()));
  EXPECT_TRUE(is_file_can_overwrite(data));
  EXPECT_FALSE(is_file_can_overwrite(missing));
  EXPECT_EQ(load_whole_file(data), std::string("ab\0cd", 5));
  EXPECT_EQ(load_whole_file(empty), "");
  EXPECT_EQ(load_whole_file(missing), std::nullopt);
  EXPECT_EQ(load_whole_file(folder.path()), std::nullopt);
}

// An empty part list succeeds and leaves the target empty. With a missing middle part the result
// is false, "first " is already written, and "third" is never appended.
TEST(FileHelpers, MergeAppendsInOrderAndStopsAtTheFirstUnreadableFile) {
  testing::ScratchFolder folder;
  writeBytes(folder / "one", "first ");
  writeBytes(folder / "three", "third");
  const auto target = folder / "target";
  struct Case {
    std::vector<std::filesystem::path> parts;
    bool result;
    std::string content;
  };
  const Case cases[] = {
      {{}, true, ""},
      {{folder / "one", folder / "three"}, true, "first third"},
      {{folder / "one", folder / "missing", folder / "three"}, false, "first "},
  };
  for (const auto& c : cases) {
    // O_TRUNC empties the target for each case, so the loaded content comes only from that case's
    // merge.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(merge_files_to_fd(fd, c.parts), c.result);
    // A successful close shows the merge left the descriptor open.
    EXPECT_EQ(::close(fd), 0);  // still open: the caller's
    EXPECT_EQ(load_whole_file(target), c.content);
  }
}

// "Today " takes 6 characters and %H:%M:%S takes 8, so the result has 14; index 8 is the colon
// after the hour. An empty format gives an empty string.
TEST(DateTime, FormatsTheLocalTime) {
  const std::string today = getCurrentDateTimeStr("Today %H:%M:%S");
  ASSERT_EQ(today.size(), 14u) << today;
  EXPECT_EQ(today.substr(0, 6), "Today ");
  EXPECT_EQ(today[8], ':');
  EXPECT_EQ(getCurrentDateTimeStr(""), "");
}

// Keeps only the last line and flag handed to the write step, so a test can see what writeTextLog
// passed on.
class RecordingLogger : public BasicLogger {
 public:
  using BasicLogger::BasicLogger;
  std::string line;
  // It starts as LOG_FLAG_NORMAL, not nullopt, so the first check proves that a call without a
  // flag really overwrites it with nullopt.
  std::optional<LogFlag> flag = LOG_FLAG_NORMAL;

 protected:
  void _writeLogImp(const std::string& l, std::optional<LogFlag> f) override {
    line = l;
    flag = f;
  }
};

TEST(BasicLoggerTest, StampsTheLineAndPassesTheFlagUnchanged) {
  RecordingLogger plain;
  plain.writeTextLog("text");
  EXPECT_EQ(plain.line, "text");
  EXPECT_EQ(plain.flag, std::nullopt);
  plain.writeTextLog("warn", LOG_FLAG_WARN);
  EXPECT_EQ(plain.flag, LOG_FLAG_WARN);

  RecordingLogger stamped{std::string(TIME_FORMAT1)};
  stamped.writeTextLog("hello", LOG_FLAG_ERROR);
  // [20070501-13:45:10] hello
  ASSERT_EQ(stamped.line.size(), 25u) << stamped.line;
  EXPECT_EQ(stamped.line.front(), '[');
  EXPECT_EQ(stamped.line[9], '-');
  EXPECT_EQ(stamped.line.substr(18), "] hello");
  EXPECT_EQ(stamped.flag, LOG_FLAG_ERROR);
}

}  // namespace
}  // namespace kestro
