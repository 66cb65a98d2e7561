/*
 * Uses the logger named "KS" once it is registered; until then, and always for the console,
 * spdlog's default logger.
 */
#include "webmail/client_log.h"

namespace kestro {

std::shared_ptr<spdlog::logger> clientDiagnosticLog() {
  if (auto registered = spdlog::get("KS")) return registered;
  return spdlog::default_logger();
}

std::shared_ptr<spdlog::logger> clientConsoleLog() { return spdlog::default_logger(); }

}  // namespace kestro
