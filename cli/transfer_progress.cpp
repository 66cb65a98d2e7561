/*
 * Keeps one transfer's counters under a mutex and turns them into a status line on the console
 * output. begin zeroes the count and starts the clock, addBytes and redraw repaint while a
 * transfer is active, and end clears the line.
 */
#include "cli/transfer_progress.h"

#include <algorithm>

#include "cli/console_output.h"
#include "cli/size_text.h"

namespace kestro {

std::string progressLineText(const std::string& label, std::uint64_t done, std::uint64_t expected, double seconds) {
  std::string line = label + "  " + FormatSize2Text(done) + "B";
  if (expected > 0) {
    // Example: done 150 with expected 100 gives 15000 / 100 = 150, which is capped to 100.
    const std::uint64_t percent = std::min<std::uint64_t>(100, done * 100 / expected);
    line += " / " + FormatSize2Text(expected) + "B  " + std::to_string(percent) + "%";
  }
  if (seconds > 0) {
    // The rate is the average since begin, not the current speed.
    line += "  " + FormatSize2Text(static_cast<std::uint64_t>(static_cast<double>(done) / seconds)) + "B/s";
  }
  return line;
}

// The output is written under this object's lock too, so a redraw racing with end()
// cannot put a finished transfer's line back.
void TransferProgress::begin(const std::string& label, std::uint64_t expectedBytes) {
  std::lock_guard lock(mutex_);
  active_ = true;
  label_ = label;
  expected_ = expectedBytes;
  done_ = 0;
  started_ = std::chrono::steady_clock::now();
  _drawLocked();
}

void TransferProgress::addBytes(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  // Bytes reported before begin or after end are dropped rather than counted toward the next
  // transfer.
  if (!active_) return;
  done_ += bytes;
  _drawLocked();
}

void TransferProgress::end() {
  std::lock_guard lock(mutex_);
  if (!active_) return;
  active_ = false;
  output_.clearStatusLine();
}

void TransferProgress::redraw() {
  std::lock_guard lock(mutex_);
  if (active_) _drawLocked();
}

void TransferProgress::_drawLocked() {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started_;
  output_.setStatusLine(progressLineText(label_, done_, expected_, elapsed.count()));
}

}  // namespace kestro
