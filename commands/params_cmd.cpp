#include "commands/params_cmd.h"

#include "commands/command_diagnostics.h"

namespace kestro {

bool ParamsCmd::Execute() {
  _callStart();
  bool outcome = false;
  try {
    outcome = _ExecuteImp();
  } catch (...) {
    printConsoleDiagnostic(name() + " failed: " + describeCurrentException());
    outcome = false;
  }
  if (outcome) {
    _callSuccess();
  } else {
    _callFailure();
  }
  return outcome;
}

bool executeGuarded(ParamsCmd& command) noexcept {
  try {
    return command.Execute();
  } catch (...) {
    // A callback is window code; its fault must not take the worker or a batch down.
    try {
      logDiagnosticError(command.name() + ": a callback raised an error: " + describeCurrentException());
    } catch (...) {
    }
    return false;
  }
}

}  // namespace kestro
