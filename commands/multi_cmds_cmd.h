#pragma once
// MultiCmdsCmd: a batch. Executes each listed command in order, each with its own
// callbacks; their outcomes are ignored and the batch always succeeds. A command whose
// callback throws is logged (executeGuarded) and the batch goes on with the next.

#include <any>
#include <memory>
#include <vector>

#include "commands/params_cmd.h"

namespace kestro {

struct MultiCmdsParams {
  std::vector<std::shared_ptr<ParamsCmd>> commands;  // null entries are passed over
  std::vector<std::any> furtherValues;               // chosen by the caller, e.g. a tree item
};

class MultiCmdsCmd : public TypedCmd<MultiCmdsParams> {
 public:
  MultiCmdsCmd(MultiCmdsParams params, Callbacks callbacks);
  std::string name() const override { return "MultiCmdsCmd"; }

 protected:
  bool _ExecuteImp() override;
};

}  // namespace kestro
