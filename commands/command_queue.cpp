/*
 * A mutex-guarded deque of commands with one condition variable. appendCmd, cancelAllCmds and
 * signal each bump a signal counter and wake one waiter. waitForCmd and getCmd wait until a
 * command is queued, the counter moves or the timeout passes.
 */
#include "commands/command_queue.h"

#include <utility>

namespace kestro {

void CommandQueue::_signalLocked() {
  ++signals_;
  thread_cond_.notify_one();
}

void CommandQueue::appendCmd(CommandPtr command) {
  if (!command) return;
  std::lock_guard lock(mutex_);
  commands_.push_back(std::move(command));
  _signalLocked();
}

void CommandQueue::_waitLocked(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout) {
  // Comparing against the counter lets signal() wake a waiter even when the queue is empty, while
  // spurious wakeups keep it waiting.
  const std::uint64_t seen = signals_;
  thread_cond_.wait_for(lock, timeout, [&] { return !commands_.empty() || signals_ != seen; });
}

CommandQueue::CommandPtr CommandQueue::_takeLocked() {
  if (commands_.empty()) return nullptr;
  CommandPtr first = std::move(commands_.front());
  commands_.pop_front();
  return first;
}

bool CommandQueue::waitForCmd(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  _waitLocked(lock, timeout);
  return !commands_.empty();
}

CommandQueue::CommandPtr CommandQueue::takeCmd() {
  std::lock_guard lock(mutex_);
  return _takeLocked();
}

CommandQueue::CommandPtr CommandQueue::getCmd(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  _waitLocked(lock, timeout);
  return _takeLocked();
}

std::size_t CommandQueue::getCount() const {
  std::lock_guard lock(mutex_);
  return commands_.size();
}

bool CommandQueue::hasCmd() const { return getCount() > 0; }

void CommandQueue::cancelAllCmds() {
  // Swapping the commands out under the lock means their destructors run only after the lock is
  // released.
  std::deque<CommandPtr> cancelled;  // destroyed after the lock is released
  {
    std::lock_guard lock(mutex_);
    cancelled.swap(commands_);
    _signalLocked();
  }
}

void CommandQueue::signal() {
  std::lock_guard lock(mutex_);
  _signalLocked();
}

}  // namespace kestro
