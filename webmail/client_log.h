#pragma once
// Where the web client writes its developer-facing records: the diagnostic logger "KS"
// once the program has registered it (console and log file), otherwise spdlog's
// default console logger. Parse reasons go to the console only.
//
// Nothing written here may hold a password, a whole cookie jar or a request body.

#include <spdlog/spdlog.h>

#include <memory>

namespace kestro {

std::shared_ptr<spdlog::logger> clientDiagnosticLog();
std::shared_ptr<spdlog::logger> clientConsoleLog();

}  // namespace kestro
