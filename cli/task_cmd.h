#pragma once
// TaskCmd: a command whose work is a function given by the caller, for work of
// kestro-cli that has no command of its own (the file system doctor). It follows the
// Execute protocol of every command: the work runs on the worker, an exception of the
// work makes the outcome false. The parameters and the result are the task's label.

#include <functional>
#include <string>

#include "commands/params_cmd.h"

namespace kestro {

class TaskCmd : public TypedCmd<std::string> {
 public:
  TaskCmd(std::string label, std::function<bool()> work, Callbacks callbacks)
      : TypedCmd(label, label, std::move(callbacks)), work_(std::move(work)) {}
  std::string name() const override { return "TaskCmd"; }

 protected:
  bool _ExecuteImp() override { return work_(); }

 private:
  std::function<bool()> work_;
};

}  // namespace kestro
