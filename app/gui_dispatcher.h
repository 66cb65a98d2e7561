#pragma once
// GuiDispatcher: hands window work from the command worker to the GUI thread.
//
// Everything posted runs on the GUI thread in the order it was posted (one queue:
// wxTheApp->CallAfter), so log lines and callbacks keep their issue order. `runAndWait`
// holds the worker until the work has run, so a command queued by a callback is in the
// queue before the worker can look idle, and a question a callback asks holds the
// worker until the user answers. `post` does not wait (log lines).
//
// `close` (GUI thread, when the window goes away) drops every piece of work not yet
// run and releases a waiting worker at once; work posted afterwards is dropped too.
// The dispatcher may be destroyed while work is still queued: the queued pieces share
// its state and find it closed.

#include <functional>
#include <memory>

namespace kestro {

class GuiDispatcher {
 public:
  GuiDispatcher();
  ~GuiDispatcher();  // closes
  GuiDispatcher(const GuiDispatcher&) = delete;
  GuiDispatcher& operator=(const GuiDispatcher&) = delete;

  // Any thread. Queues `work` for the GUI thread and returns.
  void post(std::function<void()> work);
  // Worker thread. Queues `work` and waits until it has run or the dispatcher closed.
  // Called on the GUI thread itself it runs `work` at once (unless closed). When the
  // work is dropped because the dispatcher closed, `dropped` (if any) runs instead, on
  // the calling thread, after the wait.
  void runAndWait(std::function<void()> work, std::function<void()> dropped = {});
  // GUI thread. Drops queued work and releases waiters.
  void close();
  bool isClosed() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kestro
