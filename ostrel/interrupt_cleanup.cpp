/*
 * Keeps a fixed array of slots in static storage, each holding an atomic state and a path buffer.
 * Registering claims a FREE slot by compare-exchange to WRITING, copies the path, then stores
 * READY. The signal handler unlinks only READY slots, so it never sees a half-copied path.
 * Unregistering stores FREE, which makes the slot reusable at once.
 */
#include "ostrel/interrupt_cleanup.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace kestro {

namespace {

enum SlotState : int { FREE = 0, WRITING = 1, READY = 2 };

struct Slot {
  std::atomic<int> state{FREE};
  char path[PATH_MAX];
};

// Static storage: the handler must not touch the heap.
Slot slots[MAX_INTERRUPT_CLEANUP_FILES];

void removeRegisteredFiles() {
  for (Slot& slot : slots) {
    if (slot.state.load() == READY) ::unlink(slot.path);
  }
}

void onInterrupt(int signalNumber) {
  removeRegisteredFiles();
  // End as the signal would have ended the process, so the parent sees the real cause.
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

}  // namespace

int registerInterruptCleanup(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // The path and its terminator must fit in the PATH_MAX buffer, so a path of PATH_MAX bytes or
  // more is refused.
  if (text.empty() || text.size() >= PATH_MAX) return -1;
  for (std::size_t i = 0; i < MAX_INTERRUPT_CLEANUP_FILES; ++i) {
    int expected = FREE;
    if (!slots[i].state.compare_exchange_strong(expected, WRITING)) continue;
    std::memcpy(slots[i].path, text.c_str(), text.size() + 1);
    slots[i].state.store(READY);
    return static_cast<int>(i);
  }
  return -1;
}

void unregisterInterruptCleanup(int slot) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= MAX_INTERRUPT_CLEANUP_FILES) return;
  slots[slot].state.store(FREE);
}

std::size_t registeredInterruptCleanupCount() {
  std::size_t count = 0;
  for (const Slot& slot : slots) count += slot.state.load() == READY ? 1 : 0;
  return count;
}

void installInterruptCleanup() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace kestro
