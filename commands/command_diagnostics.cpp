/*
 * Writes engine diagnostics to standard error or the diagnostic logger, and turns the exception in
 * flight into text.
 */
#include "commands/command_diagnostics.h"

#include <cstdio>

#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include "ostrel/diagnostic_log.h"

namespace kestro {

void printConsoleDiagnostic(std::string_view line) {
  fmt::print(stderr, "{}\n", line);
  std::fflush(stderr);
}

void logDiagnosticError(std::string_view line) {
  if (spdlog::get(DIAGNOSTIC_LOGGER_NAME)) {
    KS_LOG_ERROR("{}", line);
  } else {
    printConsoleDiagnostic(line);  // no diagnostic log set up: at least the console
  }
}

std::string describeCurrentException() {
  try {
    // Rethrows the active exception so its type can be matched; outside a catch block this calls
    // std::terminate.
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace kestro
