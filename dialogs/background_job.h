#pragma once
// BackgroundJob: runs one piece of mailbox work of a dialog on a thread of its own, so
// the dialog keeps painting, and hands its end back to the GUI thread. One job at a
// time: the dialog disables its buttons while busy() and refuses to close.
//
// The owner is the dialog the job belongs to: `done` runs on the GUI thread through
// the owner's CallAfter, with the error text when `work` threw (nothing on success).
// The destructor waits for a running job; the owner must not be destroyed while busy
// (its pending call would otherwise be dropped with it, which is harmless).
// start() and busy() are for the GUI thread.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

class wxEvtHandler;

namespace kestro {

class BackgroundJob {
 public:
  using Done = std::function<void(const std::optional<std::string>& error)>;

  explicit BackgroundJob(wxEvtHandler& owner) : owner_(owner) {}
  ~BackgroundJob();
  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;

  // False (and nothing started) while a job runs.
  bool start(std::function<void()> work, Done done);
  bool busy() const { return busy_; }

 private:
  wxEvtHandler& owner_;
  std::thread thread_;
  bool busy_ = false;
};

}  // namespace kestro
