#include "storage/part_encoder.h"

#include <algorithm>
#include <utility>

#include "storage/upload_journal.h"

namespace kestro {

PartEncoder::PartEncoder(std::filesystem::path localFile, std::string passPhrase, EnvelopeStamp stamp,
                         std::uint64_t partSize, bool digests)
    : localFile_(std::move(localFile)),
      passPhrase_(std::move(passPhrase)),
      stamp_(std::move(stamp)),
      partSize_(partSize),
      digests_(digests),
      thread_([this] { _run(); }) {}

PartEncoder::~PartEncoder() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool PartEncoder::next(Part& part) {
  std::unique_lock lock(mutex_);
  if (lastTaken_) return false;
  if (partsTaken_ > 0) {
    // The previous part's buffer: the encoder fills it with the part after next.
    spare_ = std::move(part.bytes);
    spare_->clear();
    part.bytes = std::string();
    changed_.notify_all();
  }
  changed_.wait(lock, [this] { return ready_ || error_ || ended_; });
  if (!ready_) {
    if (error_) std::rethrow_exception(error_);
    return false;
  }
  part = std::move(*ready_);
  ready_.reset();
  lastTaken_ = part.last;
  ++partsTaken_;
  changed_.notify_all();
  return true;
}

void PartEncoder::_run() {
  try {
    filling_.reserve(partSize_);
    EncodeAttachementToSink(
        localFile_, [this](const std::uint8_t* data, std::size_t length) { _take(data, length); }, passPhrase_,
        stamp_);
    _handOver(true);
  } catch (const Cancelled&) {
    // The caller is gone; nothing waits for the rest.
  } catch (...) {
    std::lock_guard lock(mutex_);
    error_ = std::current_exception();
  }
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

void PartEncoder::_take(const std::uint8_t* data, std::size_t length) {
  envelopeSize_ += length;
  while (length > 0) {
    if (filling_.size() == partSize_) _handOver(false);
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, partSize_ - filling_.size()));
    filling_.append(reinterpret_cast<const char*>(data), piece);
    data += piece;
    length -= piece;
  }
}

void PartEncoder::_handOver(bool last) {
  Part part;
  if (digests_) part.sha256 = sha256Of(filling_);
  part.last = last;
  part.envelopeSize = last ? envelopeSize_ : 0;
  std::unique_lock lock(mutex_);
  // A part goes over only when the caller is done with the one before it (its buffer
  // came back): the encoder stays one part ahead, never more.
  changed_.wait(lock, [&] { return cancelled_ || (!ready_ && (last || spare_)); });
  if (cancelled_) throw Cancelled{};
  part.bytes = std::move(filling_);
  ready_ = std::move(part);
  if (!last) {
    filling_ = std::move(*spare_);
    spare_.reset();
    filling_.reserve(partSize_);
  }
  changed_.notify_all();
}

}  // namespace kestro
