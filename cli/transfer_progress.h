#pragma once
// TransferProgress: the live progress line of the file being uploaded or downloaded:
// bytes moved, percent of the expected total and the average rate. Bytes are reported
// by the mailbox as each part's send or fetch completes (cli/counting_mailbox.h), from
// the command worker; the main thread redraws the line while it waits. On a console
// that is not a terminal nothing is drawn. Thread-safe.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace kestro {

class ConsoleOutput;

class TransferProgress {
 public:
  explicit TransferProgress(ConsoleOutput& output) : output_(output) {}

  // A new transfer of about `expectedBytes` (0: unknown).
  void begin(const std::string& label, std::uint64_t expectedBytes);
  void addBytes(std::uint64_t bytes);
  // Ends the transfer and takes the line away.
  void end();
  // Redraws the line (when a transfer is under way).
  void redraw();

 private:
  void _drawLocked();

  ConsoleOutput& output_;
  std::mutex mutex_;
  bool active_ = false;
  std::string label_;
  std::uint64_t expected_ = 0;
  std::uint64_t done_ = 0;
  std::chrono::steady_clock::time_point started_;
};

// "label  1.5 MB / 12.0 MB  12%  3.0 MB/s": the sizes in the file list's size text, the
// percent capped at 100 (the stored form is slightly larger than the file), no percent
// when the total is unknown, no rate before any time has passed.
std::string progressLineText(const std::string& label, std::uint64_t done, std::uint64_t expected, double seconds);

}  // namespace kestro
