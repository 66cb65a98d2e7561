/*
 * Unit tests for the console pieces behind the command-line output. ConsoleOutput writes coloured
 * log lines and a redrawn status line, ConsoleLogSink passes log text through, TransferProgress
 * draws a progress line, and the status-text helpers fill in placeholders. CapturedConsole writes
 * a ConsoleOutput into a temporary file so each test can compare the exact bytes, escape sequences
 * included.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "cli/console_output.h"
#include "cli/status_text.h"
#include "cli/transfer_progress.h"

namespace kestro {
namespace {

// A console written to a temporary file, read back whole.
class CapturedConsole {
 public:
  // file_ is declared before output, so it is built first and output receives a live FILE pointer.
  explicit CapturedConsole(bool terminal) : file_(std::tmpfile(), &std::fclose), output(file_.get(), terminal) {}
  std::string text() {
    // Flushes pending writes and rewinds before reading, since the same stream is used for writing
    // and reading.
    std::fflush(file_.get());
    std::rewind(file_.get());
    std::string all;
    char buffer[256];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file_.get())) > 0) all.append(buffer, got);
    return all;
  }

 private:
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;

 public:
  ConsoleOutput output;
};

TEST(ConsoleOutputTest, ColoursLinesByFlagOnlyOnATerminal) {
  CapturedConsole terminal(true);
  terminal.output.writeLine("info");
  terminal.output.writeLine("warn", LOG_FLAG_WARN);
  terminal.output.writeLine("error", LOG_FLAG_ERROR);
  terminal.output.writeLine("plain", LOG_FLAG_NORMAL);
  // On a terminal, unflagged, warning and error lines are wrapped in ANSI colour sequences with a
  // reset. LOG_FLAG_NORMAL lines are not.
  EXPECT_EQ(terminal.text(), "\033[34minfo\033[0m\n\033[33mwarn\033[0m\n\033[31merror\033[0m\nplain\n");

  CapturedConsole file(false);
  file.output.writeLine("error", LOG_FLAG_ERROR);
  file.output.setStatusLine("progress");
  file.output.writeLine("next");
  EXPECT_EQ(file.text(), "error\nnext\n") << "no colours and no live line in a file";
}

TEST(ConsoleOutputTest, TheLiveLineStaysBelowTheLogLines) {
  CapturedConsole terminal(true);
  terminal.output.setStatusLine("a.bin 1 MB");
  terminal.output.writeLine("line", LOG_FLAG_NORMAL);
  terminal.output.clearStatusLine();
  // The status line is written without a newline. Each log line first erases it with carriage
  // return and erase-to-end-of-line, then redraws it below, and clearing erases it once more.
  EXPECT_EQ(terminal.text(), "a.bin 1 MB\r\033[Kline\na.bin 1 MB\r\033[K");
}

TEST(ConsoleOutputTest, TheLogSinkHandsLinesThroughWithoutATimeStamp) {
  CapturedConsole file(false);
  ConsoleLogSink sink(file.output);
  sink.writeTextLog("      Successfully.");
  EXPECT_EQ(file.text(), "      Successfully.\n");
}

TEST(ProgressLine, ShowsBytesPercentAndRate) {
  // 3145728 of 12582912 bytes is 3.0 MB of 12.0 MB, 25%, and over 1.0 s gives 3.0 MB/s.
  EXPECT_EQ(progressLineText("a.bin", 3145728, 12582912, 1.0), "a.bin  3.0 MB / 12.0 MB  25%  3.0 MB/s");
  // 13000000 bytes truncate to 12.3 MB. The percentage is capped at 100, and an elapsed time of 0
  // leaves out the rate.
  EXPECT_EQ(progressLineText("a.bin", 13000000, 12582912, 0.0), "a.bin  12.3 MB / 12.0 MB  100%") << "capped";
  // An unknown total of 0 shows only the bytes moved.
  EXPECT_EQ(progressLineText("a.bin", 100, 0, 0.0), "a.bin  100 B");
}

TEST(ProgressLine, IsDrawnWhileATransferRunsAndTakenAwayAtItsEnd) {
  CapturedConsole terminal(true);
  TransferProgress progress(terminal.output);
  progress.addBytes(5);  // no transfer: nothing
  progress.begin("a.bin", 0);
  progress.addBytes(100);
  progress.end();
  progress.redraw();  // ended: nothing
  const std::string text = terminal.text();
  EXPECT_NE(text.find("a.bin  100 B"), std::string::npos) << text;
  // The last bytes written are the erase sequence, so end() removes the line from the terminal.
  EXPECT_EQ(text.substr(text.size() - 4), "\r\033[K");
}

TEST(StatusTexts, PlacesAreFilledInOrder) {
  EXPECT_EQ(fillPlaces("Remote file <%s> exists, rename to <%s>.", {"a", "a (1)"}),
            "Remote file <a> exists, rename to <a (1)>.");
  EXPECT_EQ(fillPlaces("Start to upload %d file(s) ...", {"3"}), "Start to upload 3 file(s) ...");
  EXPECT_EQ(fillPlaces("100% of <%s>", {}), "100% of <%s>") << "places without values stay";
  // A value that itself contains a placeholder is inserted as is, not filled again.
  EXPECT_EQ(statusText("Deleting folder <%s> ...", {"%d"}), "Deleting folder <%d> ...") << "values are not refilled";
}

}  // namespace
}  // namespace kestro
