/*
 * Runs work on the GUI thread through the application's CallAfter queue, gated by one State object
 * that the dispatcher and every queued closure share: a mutex, a condition variable and a closed
 * flag. Each closure checks the flag just before it runs, so close drops whatever is still queued.
 * runAndWait adds a per-call done flag, set under the same mutex, and sleeps on the condition
 * variable until that flag or closed is true.
 */
#include "app/gui_dispatcher.h"

#include <wx/app.h>
#include <wx/thread.h>

#include <condition_variable>
#include <mutex>

namespace kestro {

struct GuiDispatcher::State {
  std::mutex mutex;
  std::condition_variable ran;
  bool closed = false;
};

GuiDispatcher::GuiDispatcher() : state_(std::make_shared<State>()) {}

GuiDispatcher::~GuiDispatcher() { close(); }

void GuiDispatcher::post(std::function<void()> work) {
  std::shared_ptr<State> state = state_;
  wxAppConsole* app = wxAppConsole::GetInstance();
  if (!app) return;  // no event loop left to run it
  app->CallAfter([state, work = std::move(work)] {
    {
      std::lock_guard lock(state->mutex);
      if (state->closed) return;
    }
    // The GUI thread is the only one that closes, so the state cannot change while the work runs.
    work();
  });
}

void GuiDispatcher::runAndWait(std::function<void()> work, std::function<void()> dropped) {
  if (wxThread::IsMain()) {
    if (!isClosed()) {
      work();
    } else if (dropped) {
      dropped();
    }
    return;
  }
  if (!wxAppConsole::GetInstance()) {
    if (dropped) dropped();
    return;
  }
  auto done = std::make_shared<bool>(false);
  std::shared_ptr<State> state = state_;
  post([state, done, work = std::move(work)] {
    work();
    std::lock_guard lock(state->mutex);
    *done = true;
    state->ran.notify_all();
  });
  std::unique_lock lock(state->mutex);
  // The predicate also covers spurious wakeups and a close that happened before the wait began.
  state->ran.wait(lock, [&] { return *done || state->closed; });
  const bool ran = *done;
  lock.unlock();
  if (!ran && dropped) dropped();
}

void GuiDispatcher::close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->ran.notify_all();
}

bool GuiDispatcher::isClosed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

}  // namespace kestro
