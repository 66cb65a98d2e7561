#include "commands/command_processer_thread.h"

#include <pthread.h>

#include <chrono>
#include <stdexcept>

namespace kestro {

namespace {
// How long one turn of the loop waits for a command; bounds how late a stop is noticed.
constexpr std::chrono::milliseconds GET_CMD_TIMEOUT{1000};
}  // namespace

CommandProcesserThread::CommandProcesserThread(CommandQueue& queue) : queue_(queue) {}

CommandProcesserThread::~CommandProcesserThread() {
  stopThread();
  join();
}

void CommandProcesserThread::start() {
  if (thread_.joinable()) throw std::logic_error("CommandProcesserThread already started");
  stopSign_ = false;
  thread_ = std::thread([this] { run(); });
  // The system keeps at most 15 characters of a thread name.
  const std::string shortName = std::string(THREAD_NAME).substr(0, 15);
  pthread_setname_np(thread_.native_handle(), shortName.c_str());
}

void CommandProcesserThread::stopThread() {
  stopSign_ = true;
  queue_.signal();  // an idle worker need not sit out its wait
}

void CommandProcesserThread::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void CommandProcesserThread::switchProcessState(bool processing) {
  std::lock_guard lock(mutex_);
  processing_ = processing;
}

bool CommandProcesserThread::isProcessing() const {
  std::lock_guard lock(mutex_);
  if (processing_) return true;
  return queue_.hasCmd();  // queue's lock inside the worker's: the one allowed order
}

void CommandProcesserThread::run() {
  while (!stopSign_) {
    if (!queue_.waitForCmd(GET_CMD_TIMEOUT)) continue;
    CommandQueue::CommandPtr command;
    {
      // Taking the command and marking the worker busy form one step for isProcessing,
      // which holds this same lock while it looks at the queue.
      std::lock_guard lock(mutex_);
      command = queue_.takeCmd();
      if (!command) continue;  // cancelled between the wait and the take
      processing_ = true;
    }
    executeGuarded(*command);
    command.reset();  // the command's last reference goes before the worker is idle
    switchProcessState(false);
  }
}

}  // namespace kestro
