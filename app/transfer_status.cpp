#include "app/transfer_status.h"

#include "cli/transfer_progress.h"

namespace kestro {

void TransferStatus::begin(std::uint64_t expectedBytes) {
  std::lock_guard lock(mutex_);
  active_ = true;
  expected_ = expectedBytes;
  done_ = 0;
  started_ = std::chrono::steady_clock::now();
}

void TransferStatus::addBytes(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  if (active_) done_ += bytes;
}

void TransferStatus::end() {
  std::lock_guard lock(mutex_);
  active_ = false;
}

std::string TransferStatus::text() const {
  std::lock_guard lock(mutex_);
  if (!active_) return "";
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started_;
  // The console form without a label: the file's name is in the status text beside it.
  std::string line = progressLineText("", done_, expected_, elapsed.count());
  return line.substr(line.find_first_not_of(' '));
}

}  // namespace kestro
