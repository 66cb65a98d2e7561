#pragma once
// LoginCmd: logs the node manager in. Succeeds when the login gave true; a refused
// login and an error (network down) both fail. The result is the parameters.

#include <optional>
#include <string>

#include "commands/params_cmd.h"

namespace kestro {

class NodeManager;

struct LoginParams {
  NodeManager* manager = nullptr;  // not owned; outlives the command
  std::string user;
  std::string password;
  std::optional<std::string> proxy;  // "host:port"; nothing: a direct connection
};

class LoginCmd : public TypedCmd<LoginParams> {
 public:
  LoginCmd(LoginParams params, Callbacks callbacks);
  std::string name() const override { return "LoginCmd"; }

 protected:
  bool _ExecuteImp() override;
};

}  // namespace kestro
