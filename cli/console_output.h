#pragma once
// ConsoleOutput: the one writer of kestro-cli's user-facing lines on standard error
// (standard output is kept for results such as listings). On a terminal, lines are
// coloured by their flag (information blue, warning yellow, error red, plain
// uncoloured) and one live status line (the transfer progress) stays below them;
// otherwise lines are written plain and the status line is never drawn.
//
// Thread-safe: the command worker and the main thread both write through it.

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "ostrel/basic_logger.h"

namespace kestro {

class ConsoleOutput {
 public:
  // `stream` is not owned; `terminal` nothing: ask the system whether it is one.
  explicit ConsoleOutput(std::FILE* stream = stderr, std::optional<bool> terminal = std::nullopt);

  bool isTerminal() const { return terminal_; }

  // Writes one line; a missing flag means information.
  void writeLine(const std::string& text, std::optional<LogFlag> flag = std::nullopt);
  // Replaces the live status line (terminal only).
  void setStatusLine(const std::string& text);
  void clearStatusLine();

  // The escape sequence that colours a line of `flag` ("" for plain lines).
  static const char* colourOf(std::optional<LogFlag> flag);

 private:
  void _eraseStatusLocked();
  void _drawStatusLocked();

  std::mutex mutex_;
  std::FILE* stream_;
  bool terminal_;
  std::string statusLine_;
};

// The log sink of kestro-cli: every line of the storage layer and of the command
// callbacks goes to the console output, without a time stamp.
class ConsoleLogSink : public BasicLogger {
 public:
  explicit ConsoleLogSink(ConsoleOutput& output) : output_(output) {}

 protected:
  void _writeLogImp(const std::string& line, std::optional<LogFlag> flag) override { output_.writeLine(line, flag); }

 private:
  ConsoleOutput& output_;
};

}  // namespace kestro
