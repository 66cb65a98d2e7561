/*
 * Runs `work` on its own thread, turns any throw into error text, and posts the end to the GUI
 * thread through the owner.
 */
#include "dialogs/background_job.h"

#include <wx/event.h>

#include <exception>

namespace kestro {

BackgroundJob::~BackgroundJob() {
  if (thread_.joinable()) thread_.join();
}

bool BackgroundJob::start(std::function<void()> work, Done done) {
  if (busy_) return false;
  if (thread_.joinable()) thread_.join();  // ended already; its end call has run
  busy_ = true;
  thread_ = std::thread([this, work = std::move(work), done = std::move(done)]() mutable {
    std::optional<std::string> error;
    try {
      work();
    } catch (const std::exception& failure) {
      error = failure.what();
      // Failure text is never empty.
      if (error->empty()) error = "unknown error";
    } catch (...) {
      error = "unknown error";
    }
    owner_.CallAfter([this, error, done = std::move(done)] {
      // Joining and clearing busy_ before `done` lets `done` start the next job at once.
      if (thread_.joinable()) thread_.join();
      busy_ = false;
      done(error);
    });
  });
  return true;
}

}  // namespace kestro
