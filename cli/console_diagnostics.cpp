/*
 * Redirects std::cerr into a buffer that collects characters into a line and hands each finished
 * line to the diagnostic logger at debug level. The constructor swaps the buffer in and keeps the
 * old one, and the destructor swaps the old one back. A mutex guards the partial line, since
 * writes may come from several threads.
 */
#include "cli/console_diagnostics.h"

#include <iostream>
#include <mutex>
#include <string>

#include "foundation/diagnostic_logger.h"

namespace kestro {

class ConsoleDiagnosticsToLog::LineBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type character) override {
    // EOF is not a character, so not_eof reports success without adding anything.
    if (traits_type::eq_int_type(character, traits_type::eof())) return traits_type::not_eof(character);
    std::lock_guard lock(mutex_);
    _take(traits_type::to_char_type(character));
    return character;
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    std::lock_guard lock(mutex_);
    for (std::streamsize i = 0; i < count; ++i) _take(text[i]);
    return count;
  }

 public:
  ~LineBuffer() override {
    // A last line that never got a newline is still logged when the buffer is destroyed.
    if (!line_.empty()) getLogger()->debug("{}", line_);
  }

 private:
  void _take(char character) {
    if (character != '\n') {
      line_ += character;
      return;
    }
    getLogger()->debug("{}", line_);
    line_.clear();
  }

  std::mutex mutex_;
  std::string line_;
};

ConsoleDiagnosticsToLog::ConsoleDiagnosticsToLog()
    : buffer_(std::make_unique<LineBuffer>()), previous_(std::cerr.rdbuf(buffer_.get())) {}

ConsoleDiagnosticsToLog::~ConsoleDiagnosticsToLog() { std::cerr.rdbuf(previous_); }

}  // namespace kestro
