#pragma once
// TransferStatus: what the status bar shows while a file moves: the current file's
// bytes done, percent of its size and average rate, in kestro-cli's progress form
// ("1.5 MB / 12.0 MB  12%  3.0 MB/s"). The window begins it in a file's start callback
// and ends it with the batch; the bytes arrive from the worker as each part's send or
// fetch completes (CountingMailbox). The frame's timer reads text(), so the bar changes
// at most once a tick. Thread-safe.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace kestro {

class TransferStatus {
 public:
  // A new file of `expectedBytes` (0: unknown) starts moving.
  void begin(std::uint64_t expectedBytes);
  // Bytes moved for the current file; ignored when none is under way.
  void addBytes(std::uint64_t bytes);
  void end();
  // The progress text; empty when no file is under way.
  std::string text() const;

 private:
  mutable std::mutex mutex_;
  bool active_ = false;
  std::uint64_t expected_ = 0;
  std::uint64_t done_ = 0;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace kestro
