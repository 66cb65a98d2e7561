#pragma once
// Developer-facing diagnostics of the command engine. Never shown to the user.

#include <exception>
#include <string>
#include <string_view>

namespace kestro {

// One line on the console (standard error); used for a command's failed work.
void printConsoleDiagnostic(std::string_view line);

// An error record in the diagnostic log "KS"; when that logger has not been set up
// (unit tests, tools) the line goes to the console instead.
void logDiagnosticError(std::string_view line);

// The text of the exception currently being handled: what() for a std::exception,
// "unknown error" otherwise. Call only inside a catch block.
std::string describeCurrentException();

}  // namespace kestro
