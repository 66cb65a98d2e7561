#pragma once
// CommandQueue: the first-in first-out list of commands between the window's thread
// (which appends and cancels) and the one command worker (which takes). Thread-safe;
// every operation holds the queue's lock for its whole duration.
//
// Lock order: code that holds the worker's lock may take the queue's lock, never the
// other way round (CommandProcesserThread::isProcessing depends on it).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "commands/params_cmd.h"

namespace kestro {

class CommandQueue {
 public:
  using CommandPtr = std::shared_ptr<ParamsCmd>;

  // Appends at the end and wakes the waiting worker. A null command is ignored.
  void appendCmd(CommandPtr command);

  // Waits while the queue is empty, until another operation signals it or `timeout`
  // passes; then takes the first command. Gives nullptr when there is none.
  CommandPtr getCmd(std::chrono::milliseconds timeout);

  // The waiting half of getCmd: true when a command is queued by the time it returns.
  bool waitForCmd(std::chrono::milliseconds timeout);
  // The taking half of getCmd: the first command, or nullptr at once when empty.
  CommandPtr takeCmd();

  // The number of queued commands; the one being executed is no longer counted.
  std::size_t getCount() const;
  bool hasCmd() const;

  // Empties the queue; the command under way is not affected.
  void cancelAllCmds();

  // Wakes a waiting getCmd / waitForCmd early, without a command.
  void signal();

 private:
  void _signalLocked();
  void _waitLocked(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout);
  CommandPtr _takeLocked();

  mutable std::mutex mutex_;  // thread_cond's lock
  std::condition_variable thread_cond_;
  std::deque<CommandPtr> commands_;
  std::uint64_t signals_ = 0;  // bumped by every signalling operation
};

}  // namespace kestro
