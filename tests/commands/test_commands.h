#pragma once
// Small commands for exercising the engine: each records what happened to it.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "commands/params_cmd.h"

namespace kestro::testing {

// A thread-safe list of event names, in the order they happened.
class EventLog {
 public:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// Parameters and result are one text; the work runs `work` (when set) and gives its value.
class ScriptedCmd : public TypedCmd<std::string> {
 public:
  ScriptedCmd(std::string label, Callbacks callbacks, std::function<bool()> work = [] { return true; })
      : TypedCmd(label, label, std::move(callbacks)), work_(std::move(work)) {}
  std::string name() const override { return "ScriptedCmd " + params_; }

 protected:
  bool _ExecuteImp() override { return work_(); }

 private:
  std::function<bool()> work_;
};

// Callbacks that write "<label> start/success/failure" into `log`.
inline CommandCallbacks<std::string, std::string> recordingCallbacks(EventLog& log, CommandHandler* handler) {
  return {handler,
          [&log](CommandHandler*, const std::string& p) { log.add(p + " start"); },
          [&log](CommandHandler*, const std::string& r) { log.add(r + " success"); },
          [&log](CommandHandler*, const std::string& r) { log.add(r + " failure"); }};
}

}  // namespace kestro::testing
