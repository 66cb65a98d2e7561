#pragma once
// Two stages of a byte stream on two threads: one thread produces chunks, the other
// consumes them in order, with at most `depth` chunks in flight so memory stays
// bounded. Buffers travel back to the producer for reuse.
//
// runOverlapped runs `produce` on a new thread and `consume` on the calling one;
// runOverlappedProducingHere the other way round. A stage fails by throwing; the
// channel is then abandoned so the other stage stops too, and once both have ended
// the first exception thrown is rethrown.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace kestro {

using Chunk = std::vector<std::uint8_t>;

class ChunkChannel {
 public:
  explicit ChunkChannel(std::size_t depth, std::size_t chunkCapacity);

  // Producer side. takeBuffer gives an empty buffer with at least chunkCapacity
  // reserved; push hands a filled one on and blocks while `depth` chunks wait.
  // push returns false once the consumer has given up.
  Chunk takeBuffer();
  bool push(Chunk&& chunk);
  void finish();

  // Consumer side. Nothing at the end of the stream or after a failure; `failed`
  // tells the two apart. recycle returns a consumed buffer to the producer.
  std::optional<Chunk> pop();
  void recycle(Chunk&& chunk);

  // Either side: stop the stream; wakes the other side.
  void abandon();
  bool failed() const;

 private:
  const std::size_t depth_;
  const std::size_t chunkCapacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk> ready_;
  std::vector<Chunk> spare_;
  bool finished_ = false;
  bool abandoned_ = false;
};

void runOverlapped(const std::function<void(ChunkChannel&)>& produce,
                   const std::function<void(ChunkChannel&)>& consume, std::size_t depth = 4,
                   std::size_t chunkCapacity = 1 << 20);
void runOverlappedProducingHere(const std::function<void(ChunkChannel&)>& produce,
                                const std::function<void(ChunkChannel&)>& consume, std::size_t depth = 4,
                                std::size_t chunkCapacity = 1 << 20);

}  // namespace kestro
