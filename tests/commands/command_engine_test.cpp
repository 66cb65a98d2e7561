// The queue, the worker and the Execute protocol of a command.

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "commands/command_processer_thread.h"
#include "commands/command_queue.h"
#include "tests/commands/test_commands.h"

namespace kestro {
namespace {

using namespace std::chrono_literals;
using testing::EventLog;
using testing::ScriptedCmd;
using testing::recordingCallbacks;
using Clock = std::chrono::steady_clock;

// A non-null handler to pass to commands. Whether one is passed decides whether the success and
// failure callbacks run.
CommandHandler theHandler;

// Waits (bounded) until the worker reports idle.
bool waitUntilIdle(const CommandProcesserThread& worker, std::chrono::milliseconds limit = 10s) {
  const auto deadline = Clock::now() + limit;
  // Polls every 2 ms. Calling this right after start relies on isProcessing already being true
  // while commands are queued, which a later test checks.
  while (worker.isProcessing()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A gate a command's work waits at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cond_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    // The predicate makes pass return at once if open ran first, so no wake-up is lost.
    cond_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool open_ = false;
};

// ---- Execute -------------------------------------------------------------------

struct ExecuteCase {
  const char* title;
  bool withHandler;
  std::function<bool()> work;
  bool expectedOutcome;
  std::vector<std::string> expectedEvents;
};

TEST(ParamsCmdExecute, CallsTheCallbacksTheOutcomeAsks) {
  // The start callback always runs. Success or failure follows only with a handler, and any
  // exception from the work, even one not derived from std::exception, counts as failure.
  const std::vector<ExecuteCase> cases = {
      {"success", true, [] { return true; }, true, {"A start", "A success"}},
      {"failure", true, [] { return false; }, false, {"A start", "A failure"}},
      {"work raises", true, []() -> bool { throw std::runtime_error("mailbox gone"); }, false,
       {"A start", "A failure"}},
      {"work raises a non-standard error", true, []() -> bool { throw 42; }, false, {"A start", "A failure"}},
      {"no handler, success", false, [] { return true; }, true, {"A start"}},
      {"no handler, failure", false, [] { return false; }, false, {"A start"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EventLog log;
    ScriptedCmd command("A", recordingCallbacks(log, c.withHandler ? &theHandler : nullptr), c.work);
    EXPECT_EQ(command.Execute(), c.expectedOutcome);
    EXPECT_EQ(log.events(), c.expectedEvents);
  }
}

TEST(ParamsCmdExecute, BaseCommandHasNoWorkAndFails) {
  struct Bare : ParamsCmd {};
  Bare bare;
  EXPECT_FALSE(bare.Execute());
}

TEST(ParamsCmdExecute, CallbackErrorsLeaveExecuteButNotExecuteGuarded) {
  // A callback set whose third slot throws. Execute lets the exception out, while executeGuarded
  // catches it and returns false.
  ScriptedCmd::Callbacks throwing{&theHandler, nullptr,
                                  [](CommandHandler*, const std::string&) { throw std::runtime_error("window bug"); },
                                  nullptr};
  ScriptedCmd command("A", throwing);
  EXPECT_THROW(command.Execute(), std::runtime_error);
  EXPECT_FALSE(executeGuarded(command));
}

// ---- CommandQueue --------------------------------------------------------------

TEST(CommandQueue, GivesCommandsInOrderAndCountsThem) {
  CommandQueue queue;
  EventLog log;
  auto a = std::make_shared<ScriptedCmd>("A", recordingCallbacks(log, nullptr));
  auto b = std::make_shared<ScriptedCmd>("B", recordingCallbacks(log, nullptr));
  queue.appendCmd(a);
  queue.appendCmd(b);
  // A null command is ignored, so the count stays at 2.
  queue.appendCmd(nullptr);
  EXPECT_EQ(queue.getCount(), 2u);
  // getCmd removes the command it returns, lowering the count.
  EXPECT_EQ(queue.getCmd(0ms), a);
  EXPECT_EQ(queue.getCount(), 1u);
  EXPECT_TRUE(queue.hasCmd());
  EXPECT_EQ(queue.getCmd(0ms), b);
  EXPECT_FALSE(queue.hasCmd());
  queue.appendCmd(a);
  // Empties the queue without running anything.
  queue.cancelAllCmds();
  EXPECT_EQ(queue.getCount(), 0u);
}

TEST(CommandQueue, GetCmdOnAnEmptyQueueTimesOut) {
  CommandQueue queue;
  const auto started = Clock::now();
  EXPECT_EQ(queue.getCmd(1000ms), nullptr);
  const auto waited = Clock::now() - started;
  // With nothing queued, getCmd waits about the full timeout and returns nullptr. The bounds allow
  // for scheduling delay.
  EXPECT_GE(waited, 900ms);
  EXPECT_LT(waited, 5s);
}

TEST(CommandQueue, GetCmdReturnsEarlyWhenACommandArrives) {
  CommandQueue queue;
  EventLog log;
  auto a = std::make_shared<ScriptedCmd>("A", recordingCallbacks(log, nullptr));
  // Blocks in another thread with a long timeout. Appending must wake it well before that.
  auto taken = std::async(std::launch::async, [&] { return queue.getCmd(20s); });
  std::this_thread::sleep_for(50ms);
  queue.appendCmd(a);
  ASSERT_EQ(taken.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(taken.get(), a);
}

TEST(CommandQueue, GetCmdReturnsEarlyAndEmptyWhenSignalled) {
  CommandQueue queue;
  auto taken = std::async(std::launch::async, [&] { return queue.getCmd(20s); });
  std::this_thread::sleep_for(50ms);
  // cancelAllCmds also wakes a waiting getCmd, which then returns nullptr.
  queue.cancelAllCmds();
  ASSERT_EQ(taken.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(taken.get(), nullptr);
}

// ---- CommandProcesserThread ----------------------------------------------------

TEST(CommandProcesserThread, ExecutesInOrderOneAtATime) {
  CommandQueue queue;
  CommandProcesserThread worker(queue);
  EventLog log;
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  auto work = [&] {
    const int now = ++running;
    // Records the highest number of works running at the same time. Anything above 1 would mean
    // commands overlapped.
    mostAtOnce = std::max(mostAtOnce.load(), now);
    std::this_thread::sleep_for(20ms);
    --running;
    return true;
  };
  for (const char* label : {"A", "B", "C"}) {
    queue.appendCmd(std::make_shared<ScriptedCmd>(label, recordingCallbacks(log, &theHandler), work));
  }
  worker.start();
  ASSERT_TRUE(waitUntilIdle(worker));
  EXPECT_EQ(log.events(), (std::vector<std::string>{"A start", "A success", "B start", "B success", "C start",
                                                    "C success"}));
  EXPECT_EQ(mostAtOnce.load(), 1);
}

TEST(CommandProcesserThread, CancelWhileBRunsLetsBFinishAndDropsC) {
  CommandQueue queue;
  CommandProcesserThread worker(queue);
  EventLog log;
  Gate bMayFinish;
  std::promise<void> bStarted;
  queue.appendCmd(std::make_shared<ScriptedCmd>("A", recordingCallbacks(log, &theHandler)));
  queue.appendCmd(std::make_shared<ScriptedCmd>("B", recordingCallbacks(log, &theHandler), [&] {
    bStarted.set_value();
    bMayFinish.pass();
    return true;
  }));
  queue.appendCmd(std::make_shared<ScriptedCmd>("C", recordingCallbacks(log, &theHandler)));
  worker.start();
  // Waits until B is inside its work, so the cancel below happens while B runs and C is still
  // queued.
  ASSERT_EQ(bStarted.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(worker.isProcessing());
  // Cancelling empties the queue but does not stop the command already running.
  queue.cancelAllCmds();
  EXPECT_TRUE(worker.isProcessing());  // B is still under way
  bMayFinish.open();
  ASSERT_TRUE(waitUntilIdle(worker));
  EXPECT_EQ(log.events(), (std::vector<std::string>{"A start", "A success", "B start", "B success"}));
}

TEST(CommandProcesserThread, IsProcessingNeverIdleBeforeAQueuedCommandHasFinished) {
  CommandQueue queue;
  CommandProcesserThread worker(queue);
  worker.start();
  EventLog unused;
  // Many rounds to catch a short window in which the worker has taken a command but briefly
  // reports idle.
  for (int round = 0; round < 20000; ++round) {
    std::atomic<bool> finished{false};
    // finished is set inside the work, so reporting idle before it is set means the worker looked
    // idle while a command was pending or running.
    queue.appendCmd(std::make_shared<ScriptedCmd>("A", recordingCallbacks(unused, nullptr), [&] {
      finished = true;
      return true;
    }));
    const auto deadline = Clock::now() + 10s;
    // Busy-spins on isProcessing with no sleep, to sample the flag as often as possible. The
    // deadline guards against a worker that never goes idle.
    for (;;) {
      const bool busy = worker.isProcessing();
      if (!busy) {
        // Idle is only allowed once the command has done its work.
        ASSERT_TRUE(finished.load()) << "reported idle with a command not yet executed, round " << round;
        break;
      }
      ASSERT_LT(Clock::now(), deadline);
    }
  }
}

TEST(CommandProcesserThread, StopWhileIdleEndsWithinASecond) {
  CommandQueue queue;
  CommandProcesserThread worker(queue);
  worker.start();
  std::this_thread::sleep_for(50ms);
  const auto asked = Clock::now();
  // Stops the worker while it waits on an empty queue. The join must end within 1.5 s.
  worker.stopThread();
  worker.join();
  EXPECT_LT(Clock::now() - asked, 1500ms);
}

TEST(CommandProcesserThread, StopLetsTheCurrentCommandFinishAndRunsNoMore) {
  CommandQueue queue;
  CommandProcesserThread worker(queue);
  EventLog log;
  Gate aMayFinish;
  std::promise<void> aStarted;
  queue.appendCmd(std::make_shared<ScriptedCmd>("A", recordingCallbacks(log, &theHandler), [&] {
    aStarted.set_value();
    aMayFinish.pass();
    return true;
  }));
  queue.appendCmd(std::make_shared<ScriptedCmd>("B", recordingCallbacks(log, &theHandler)));
  worker.start();
  ASSERT_EQ(aStarted.get_future().wait_for(10s), std::future_status::ready);
  // Stop is asked while A is held at its gate. A still finishes after the gate opens, and B is
  // never run.
  worker.stopThread();
  aMayFinish.open();
  worker.join();
  EXPECT_EQ(log.events(), (std::vector<std::string>{"A start", "A success"}));
}

TEST(CommandProcesserThread, AThrowingCallbackIsLoggedAndTheWorkerGoesOn) {
  auto captured = std::make_shared<std::ostringstream>();
  // Replaces any logger named KS with one writing into a string, so the worker's log of the
  // exception can be read. It is dropped again at the end.
  spdlog::drop("KS");
  auto ks = std::make_shared<spdlog::logger>("KS", std::make_shared<spdlog::sinks::ostream_sink_mt>(*captured));
  spdlog::register_logger(ks);

  CommandQueue queue;
  CommandProcesserThread worker(queue);
  EventLog log;
  ScriptedCmd::Callbacks throwing{&theHandler, nullptr,
                                  [](CommandHandler*, const std::string&) { throw std::runtime_error("window bug"); },
                                  nullptr};
  // A's callbacks throw and record nothing. Only B's events appear, showing the worker went on
  // after the exception.
  queue.appendCmd(std::make_shared<ScriptedCmd>("A", throwing));
  queue.appendCmd(std::make_shared<ScriptedCmd>("B", recordingCallbacks(log, &theHandler)));
  worker.start();
  ASSERT_TRUE(waitUntilIdle(worker));
  worker.stopThread();
  worker.join();
  EXPECT_EQ(log.events(), (std::vector<std::string>{"B start", "B success"}));
  ks->flush();
  EXPECT_NE(captured->str().find("window bug"), std::string::npos) << captured->str();
  // The logged line names the command by its type and label as well as the error text.
  EXPECT_NE(captured->str().find("ScriptedCmd A"), std::string::npos) << captured->str();
  spdlog::drop("KS");
}

TEST(CommandProcesserThread, DestroyingARunningWorkerStopsAndJoinsIt) {
  CommandQueue queue;
  const auto started = Clock::now();
  {
    // Leaving this scope destroys a running worker. The time check shows destruction stops and
    // joins it promptly.
    CommandProcesserThread worker(queue);
    worker.start();
    // Starting an already started worker throws std::logic_error.
    EXPECT_THROW(worker.start(), std::logic_error);
  }
  EXPECT_LT(Clock::now() - started, 1500ms);
}

}  // namespace
}  // namespace kestro
