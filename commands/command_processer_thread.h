#pragma once
// CommandProcesserThread: the one command worker. It takes the commands of its queue in
// order and executes them one at a time; a command's callbacks run on this thread.
//
// `start`, `stopThread`, `join` and `isProcessing` are called from the window's thread;
// the loop itself runs on the worker. The destructor stops the worker after its current
// command and waits for it.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "commands/command_queue.h"

namespace kestro {

class CommandProcesserThread {
 public:
  // `queue` is not owned and must outlive the worker.
  explicit CommandProcesserThread(CommandQueue& queue);
  ~CommandProcesserThread();
  CommandProcesserThread(const CommandProcesserThread&) = delete;
  CommandProcesserThread& operator=(const CommandProcesserThread&) = delete;

  // Begins the loop on a new thread. Throws std::logic_error when already started.
  void start();

  // Sets the stop sign: a command under way runs to its end, an idle worker leaves its
  // loop within about a second. Does not wait; see join.
  void stopThread();

  // Waits until the loop has ended. Does nothing when the thread never started or has
  // already been joined.
  void join();

  // Sets the processing flag under the worker's lock.
  void switchProcessState(bool processing);

  // True while a command has been taken and has not finished, or while the queue holds
  // commands. Never reports idle between the taking of a command and its execution.
  bool isProcessing() const;

  static constexpr const char* THREAD_NAME = "CommandProcesserThread";

 private:
  void run();

  CommandQueue& queue_;
  std::atomic<bool> stopSign_{false};
  bool processing_ = false;        // guarded by mutex_
  mutable std::mutex mutex_;       // the worker's lock; taken before the queue's
  std::thread thread_;
};

}  // namespace kestro
