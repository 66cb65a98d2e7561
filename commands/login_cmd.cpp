/*
 * Hands the stored user, password and optional proxy to the manager's login. Its boolean answer is
 * the command's outcome.
 */
#include "commands/login_cmd.h"

#include "commands/required_argument.h"
#include "storage/node_manager.h"

namespace kestro {

LoginCmd::LoginCmd(LoginParams params, Callbacks callbacks) : TypedCmd(params, params, std::move(callbacks)) {}

bool LoginCmd::_ExecuteImp() {
  return requireArgument(params_.manager, "node manager").login(params_.user, params_.password, params_.proxy);
}

}  // namespace kestro
