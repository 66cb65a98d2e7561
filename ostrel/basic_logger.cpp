/*
 * Formats one log line and sends it to a virtual sink. Subclasses override _writeLogImp to route
 * lines elsewhere, while the time prefix is added here once for all of them.
 */
#include "ostrel/basic_logger.h"

#include <cstdio>

#include "ostrel/date_time.h"

namespace kestro {

BasicLogger::BasicLogger(std::optional<std::string> timeFormat) : timeFormat_(std::move(timeFormat)) {}

void BasicLogger::writeTextLog(const std::string& text, std::optional<LogFlag> flag) {
  if (!timeFormat_) {
    _writeLogImp(text, flag);
    return;
  }
  std::string line = "[";
  line += getCurrentDateTimeStr(*timeFormat_);
  line += "] ";
  line += text;
  _writeLogImp(line, flag);
}

void BasicLogger::_writeLogImp(const std::string& line, std::optional<LogFlag> /*flag*/) {
  // The flush after each line makes output appear at once, even when stdout is a pipe.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace kestro
