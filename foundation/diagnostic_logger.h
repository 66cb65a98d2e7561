#pragma once
// The diagnostic logger "KS": developer-facing records, one per line, as
//   2007-05-01 13:45:10,042  [KS kestro_gui:120]: DEBUG    OnMenuLogin
// (local time with milliseconds, two blanks, logger name, source unit without folder
// or extension, line, severity padded to 8 characters, message). Write records with
// the KS_LOG_* macros of ostrel/diagnostic_log.h so unit and line are filled in.
// Thread-safe; each record is written whole.

#include <spdlog/logger.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace kestro {

// The record format above, for any spdlog sink.
std::unique_ptr<spdlog::formatter> makeDiagnosticFormatter();

struct DiagnosticOutputs {
  bool console = true;                        // standard output
  std::optional<std::filesystem::path> file;  // appended to, created when missing
};

// The one diagnostic logger of the process. The first call creates it under `name`
// with every severity passing, writing to standard output and appending to kestro.log
// in the program folder; later calls return it whatever name they pass. A log file
// that cannot be opened leaves the console alone (noted there once).
std::shared_ptr<spdlog::logger> getLogger(std::string_view name = "KS");

// Creates the one logger with chosen outputs (kestro-cli: the log file only) when it
// does not exist yet; otherwise returns the existing one unchanged.
std::shared_ptr<spdlog::logger> getLogger(std::string_view name, const DiagnosticOutputs& outputs);

}  // namespace kestro
