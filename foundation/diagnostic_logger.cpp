/*
 * Sets up the program's single spdlog logger. The first getLogger call creates it with the chosen
 * console and file sinks and the diagnostic line format. Every later call returns that same
 * logger, whatever name or outputs it passes. Creation is serialised by one mutex.
 */
#include "foundation/diagnostic_logger.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <string>
#include <vector>

#include "foundation/app_folders.h"

namespace kestro {
namespace {

// The source unit: file name without folder or extension.
class UnitFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    if (msg.source.empty()) return;
    std::string_view file = msg.source.filename;
    // Keeps the text after the last slash or backslash and before the last dot, so
    // "src/ui/main_frame.cpp" prints as "main_frame"; a leading dot is kept, as in ".hidden".
    if (auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    if (auto dot = file.rfind('.'); dot != std::string_view::npos && dot > 0) file = file.substr(0, dot);
    dest.append(file.data(), file.data() + file.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UnitFlag>(); }
};

// The severity word, padded to 8 characters.
class SeverityFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view word;
    switch (msg.level) {
      case spdlog::level::trace:
      case spdlog::level::debug: word = "DEBUG"; break;
      case spdlog::level::info: word = "INFO"; break;
      case spdlog::level::warn: word = "WARNING"; break;
      case spdlog::level::err: word = "ERROR"; break;
      default: word = "CRITICAL"; break;
    }
    dest.append(word.data(), word.data() + word.size());
    // Pads to eight characters so the messages line up: "INFO" gets four spaces and "WARNING" one.
    for (std::size_t i = word.size(); i < 8; ++i) dest.push_back(' ');
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<SeverityFlag>(); }
};

std::mutex creationMutex;
std::shared_ptr<spdlog::logger> theLogger;

}  // namespace

std::unique_ptr<spdlog::formatter> makeDiagnosticFormatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<UnitFlag>('w').add_flag<SeverityFlag>('k').set_pattern(
      "%Y-%m-%d %H:%M:%S,%e  [%n %w:%#]: %k %v");
  return formatter;
}

std::shared_ptr<spdlog::logger> getLogger(std::string_view name, const DiagnosticOutputs& outputs) {
  std::lock_guard lock(creationMutex);
  if (theLogger) return theLogger;
  std::vector<spdlog::sink_ptr> sinks;
  if (outputs.console) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  std::string fileProblem;
  if (outputs.file) {
    try {
      // A file that cannot be opened does not stop the logger: it runs with the other sinks and
      // warns once it exists.
      sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(outputs.file->string(), false));
    } catch (const spdlog::spdlog_ex& error) {
      fileProblem = error.what();
    }
  }
  auto logger = std::make_shared<spdlog::logger>(std::string(name), sinks.begin(), sinks.end());
  logger->set_formatter(makeDiagnosticFormatter());
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  // spdlog refuses to register a second logger under the same name, so any earlier one is dropped
  // first.
  spdlog::drop(std::string(name));
  spdlog::register_logger(logger);
  theLogger = logger;
  if (!fileProblem.empty()) logger->warn("diagnostic log file not written: {}", fileProblem);
  return logger;
}

std::shared_ptr<spdlog::logger> getLogger(std::string_view name) {
  {
    std::lock_guard lock(creationMutex);
    if (theLogger) return theLogger;
  }
  return getLogger(name, DiagnosticOutputs{true, getProgramFile("kestro.log")});
}

}  // namespace kestro
