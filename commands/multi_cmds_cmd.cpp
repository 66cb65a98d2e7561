/*
 * Runs each non-null command through executeGuarded, so a throwing callback cannot end the batch;
 * the batch itself always succeeds.
 */
#include "commands/multi_cmds_cmd.h"

namespace kestro {

MultiCmdsCmd::MultiCmdsCmd(MultiCmdsParams params, Callbacks callbacks)
    : TypedCmd(params, params, std::move(callbacks)) {}

bool MultiCmdsCmd::_ExecuteImp() {
  for (const auto& command : params_.commands) {
    if (command) executeGuarded(*command);
  }
  return true;
}

}  // namespace kestro
