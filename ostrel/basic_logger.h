#pragma once
// BasicLogger: the sink for user-facing progress lines (the window's log panel,
// kestro-cli's output). The storage layer writes through it from the worker thread;
// implementations decide how a line reaches the user.

#include <optional>
#include <string>

namespace kestro {

using LogFlag = int;
inline constexpr LogFlag LOG_FLAG_INFO = 1;
inline constexpr LogFlag LOG_FLAG_WARN = 2;
inline constexpr LogFlag LOG_FLAG_ERROR = 3;
inline constexpr LogFlag LOG_FLAG_NORMAL = 4;

// The main window's time stamp: 20070501-13:45:10.
inline constexpr const char* TIME_FORMAT1 = "%Y%m%d-%H:%M:%S";

class BasicLogger {
 public:
  explicit BasicLogger(std::optional<std::string> timeFormat = std::nullopt);
  virtual ~BasicLogger() = default;

  // Prefixes "[<local time in the time format>] " when a format is set, then hands
  // the line and the flag, unchanged (no flag stays no flag), to _writeLogImp.
  void writeTextLog(const std::string& text, std::optional<LogFlag> flag = std::nullopt);

 protected:
  // The sink. The default prints the line to standard output and ignores the flag.
  virtual void _writeLogImp(const std::string& line, std::optional<LogFlag> flag);

 private:
  std::optional<std::string> timeFormat_;
};

}  // namespace kestro
