#pragma once
// ParamsCmd: one user operation packed with everything it needs, run on the command
// worker (commands/command_processer_thread.h). `Execute` announces the start, does the
// work, turns every error of the work into the outcome false, and reports the outcome
// through the success or the failure callback.
//
// Callbacks run on the thread that calls `Execute` (the worker). An exception thrown by a
// callback is NOT caught by `Execute`; `executeGuarded` is the form that logs it to the
// diagnostic log and carries on, used by the worker and by batches.

#include <functional>
#include <string>
#include <utility>

namespace kestro {

// The object that queued a command (in practice the main window). Commands only hand it
// to their callbacks; they never own it. A queued command must not outlive its handler:
// the window cancels the queue and stops the worker before it goes away.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
};

class ParamsCmd {
 public:
  virtual ~ParamsCmd() = default;
  ParamsCmd() = default;
  ParamsCmd(const ParamsCmd&) = delete;
  ParamsCmd& operator=(const ParamsCmd&) = delete;

  // 1. on start (handler, parameters) when there is a start callback, with or without
  //    a handler; 2. the work, any exception of which is printed to the console and
  //    becomes false; 3. on success / on failure (handler, result), only when both the
  //    callback and the handler are present. Gives the outcome.
  bool Execute();

  // A short name for diagnostics ("LoginCmd", ...).
  virtual std::string name() const { return "ParamsCmd"; }

 protected:
  // The work; gives true for success. The base has no work and gives false.
  virtual bool _ExecuteImp() { return false; }

  // Callback dispatch, provided by TypedCmd.
  virtual void _callStart() {}
  virtual void _callSuccess() {}
  virtual void _callFailure() {}
};

// Runs `Execute`; an exception thrown by one of the command's callbacks is written to the
// diagnostic log "KS" and the outcome is false. Never throws.
bool executeGuarded(ParamsCmd& command) noexcept;

// The callbacks of a command with parameters P and result R. Any of them may be empty.
template <class P, class R>
struct CommandCallbacks {
  CommandHandler* handler = nullptr;
  std::function<void(CommandHandler*, const P&)> onStart;
  std::function<void(CommandHandler*, const R&)> onSuccess;
  std::function<void(CommandHandler*, const R&)> onFailure;
};

// A command whose parameters and result have the types P and R. The result starts as
// given at construction (the parameters themselves when R is P) and each command sets
// it while it works; a failure keeps the same layout.
template <class P, class R = P>
class TypedCmd : public ParamsCmd {
 public:
  using Params = P;
  using Result = R;
  using Callbacks = CommandCallbacks<P, R>;

  const P& params() const { return params_; }
  const R& result() const { return result_; }
  CommandHandler* handler() const { return callbacks_.handler; }

 protected:
  TypedCmd(P params, R initialResult, Callbacks callbacks)
      : params_(std::move(params)), result_(std::move(initialResult)), callbacks_(std::move(callbacks)) {}

  void _callStart() override {
    if (callbacks_.onStart) callbacks_.onStart(callbacks_.handler, params_);
  }
  void _callSuccess() override {
    if (callbacks_.onSuccess && callbacks_.handler) callbacks_.onSuccess(callbacks_.handler, result_);
  }
  void _callFailure() override {
    if (callbacks_.onFailure && callbacks_.handler) callbacks_.onFailure(callbacks_.handler, result_);
  }

  P params_;
  R result_;

 private:
  Callbacks callbacks_;
};

}  // namespace kestro
