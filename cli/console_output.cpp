/*
 * Writes kestro-cli's lines to one C stream under a mutex, keeping one live status line at the
 * bottom on a terminal. Each write erases the status line, prints the text with its colour and a
 * reset code, redraws the status line and flushes.
 */
#include "cli/console_output.h"

#include <unistd.h>

namespace kestro {

namespace {
constexpr const char* RESET = "\033[0m";
constexpr const char* ERASE_LINE = "\r\033[K";
}  // namespace

ConsoleOutput::ConsoleOutput(std::FILE* stream, std::optional<bool> terminal)
    : stream_(stream), terminal_(terminal ? *terminal : ::isatty(::fileno(stream)) == 1) {}

const char* ConsoleOutput::colourOf(std::optional<LogFlag> flag) {
  // A missing flag counts as information. Flags other than the three listed give "", which makes a
  // plain line.
  switch (flag.value_or(LOG_FLAG_INFO)) {
    case LOG_FLAG_INFO: return "\033[34m";
    case LOG_FLAG_WARN: return "\033[33m";
    case LOG_FLAG_ERROR: return "\033[31m";
    default: return "";
  }
}

void ConsoleOutput::_eraseStatusLocked() {
  if (terminal_ && !statusLine_.empty()) std::fputs(ERASE_LINE, stream_);
}

void ConsoleOutput::_drawStatusLocked() {
  // The status line is drawn without a newline, so that the next erase can return to its start and
  // remove it.
  if (terminal_ && !statusLine_.empty()) std::fputs(statusLine_.c_str(), stream_);
}

void ConsoleOutput::writeLine(const std::string& text, std::optional<LogFlag> flag) {
  std::lock_guard lock(mutex_);
  _eraseStatusLocked();
  const char* colour = terminal_ ? colourOf(flag) : "";
  if (*colour) {
    std::fprintf(stream_, "%s%s%s\n", colour, text.c_str(), RESET);
  } else {
    std::fprintf(stream_, "%s\n", text.c_str());
  }
  _drawStatusLocked();
  std::fflush(stream_);
}

void ConsoleOutput::setStatusLine(const std::string& text) {
  // Off a terminal the text is dropped, so statusLine_ stays empty and erase and draw never write
  // anything.
  if (!terminal_) return;
  std::lock_guard lock(mutex_);
  _eraseStatusLocked();
  statusLine_ = text;
  _drawStatusLocked();
  std::fflush(stream_);
}

void ConsoleOutput::clearStatusLine() {
  std::lock_guard lock(mutex_);
  _eraseStatusLocked();
  statusLine_.clear();
  std::fflush(stream_);
}

}  // namespace kestro
