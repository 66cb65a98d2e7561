/*
 * Couples one producer and one consumer through a bounded queue guarded by one mutex and one
 * condition variable. push blocks while `depth` chunks wait, pop blocks until a chunk, the end or
 * abandonment arrives, and spare buffers go back to the producer through recycle. runStages puts
 * one stage on a new thread and the other on the caller's. It converts a throw in either stage
 * into abandon() and rethrows the first exception after the join.
 */
#include "ostrel/chunk_channel.h"

#include <exception>
#include <thread>

namespace kestro {

ChunkChannel::ChunkChannel(std::size_t depth, std::size_t chunkCapacity)
    : depth_(depth == 0 ? 1 : depth), chunkCapacity_(chunkCapacity) {}

Chunk ChunkChannel::takeBuffer() {
  Chunk chunk;
  {
    std::lock_guard lock(mutex_);
    if (!spare_.empty()) {
      chunk = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  // clear keeps a recycled buffer's capacity, so reserve usually allocates nothing.
  chunk.clear();
  chunk.reserve(chunkCapacity_);
  return chunk;
}

bool ChunkChannel::push(Chunk&& chunk) {
  std::unique_lock lock(mutex_);
  // After abandon, waiting producers wake and get false, so they can stop instead of blocking
  // forever.
  changed_.wait(lock, [&] { return abandoned_ || ready_.size() < depth_; });
  if (abandoned_) return false;
  ready_.push_back(std::move(chunk));
  changed_.notify_all();
  return true;
}

void ChunkChannel::finish() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

std::optional<Chunk> ChunkChannel::pop() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return abandoned_ || finished_ || !ready_.empty(); });
  // Returns nothing after abandonment even if chunks were queued, and also once finished with the
  // queue empty.
  if (abandoned_ || ready_.empty()) return std::nullopt;
  Chunk chunk = std::move(ready_.front());
  ready_.pop_front();
  changed_.notify_all();
  return chunk;
}

void ChunkChannel::recycle(Chunk&& chunk) {
  std::lock_guard lock(mutex_);
  // At most depth + 1 spares are kept; extra buffers are freed, so memory stays bounded.
  if (spare_.size() < depth_ + 1) spare_.push_back(std::move(chunk));
}

void ChunkChannel::abandon() {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
  // Dropping the queued chunks releases their memory and makes a later pop return nothing at once.
  ready_.clear();
  changed_.notify_all();
}

bool ChunkChannel::failed() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

namespace {

enum class HereRuns { Consumer, Producer };

void runStages(const std::function<void(ChunkChannel&)>& produce, const std::function<void(ChunkChannel&)>& consume,
               std::size_t depth, std::size_t chunkCapacity, HereRuns here) {
  ChunkChannel channel(depth, chunkCapacity);
  std::mutex failureMutex;
  std::exception_ptr firstFailure;
  // Must run inside a catch block, since it reads std::current_exception. Only the first failure
  // is kept, but every failure abandons the channel.
  auto fail = [&] {
    {
      std::lock_guard lock(failureMutex);
      if (!firstFailure) firstFailure = std::current_exception();
    }
    channel.abandon();
  };
  auto producer = [&] {
    try {
      produce(channel);
      channel.finish();
    } catch (...) {
      fail();
    }
  };
  auto consumer = [&] {
    try {
      consume(channel);
      // A consumer that stopped early must not leave the producer blocked on a full channel.
      while (auto rest = channel.pop()) channel.recycle(std::move(*rest));
    } catch (...) {
      fail();
    }
  };
  // Both stage lambdas catch everything, so no exception escapes the thread and terminates the
  // program.
  std::thread other(here == HereRuns::Consumer ? std::function<void()>(producer) : std::function<void()>(consumer));
  if (here == HereRuns::Consumer) {
    consumer();
  } else {
    producer();
  }
  // The join comes before the rethrow, because the thread uses the channel and the locals by
  // reference.
  other.join();
  if (firstFailure) std::rethrow_exception(firstFailure);
}

}  // namespace

void runOverlapped(const std::function<void(ChunkChannel&)>& produce,
                   const std::function<void(ChunkChannel&)>& consume, std::size_t depth,
                   std::size_t chunkCapacity) {
  runStages(produce, consume, depth, chunkCapacity, HereRuns::Consumer);
}

void runOverlappedProducingHere(const std::function<void(ChunkChannel&)>& produce,
                                const std::function<void(ChunkChannel&)>& consume, std::size_t depth,
                                std::size_t chunkCapacity) {
  runStages(produce, consume, depth, chunkCapacity, HereRuns::Producer);
}

}  // namespace kestro
