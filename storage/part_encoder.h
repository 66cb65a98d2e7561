#pragma once
// PartEncoder: encodes a local file's envelope on a thread of its own and hands it over
// in parts of a fixed size, so that the next part is encoded while the caller sends the
// one before it. The encoder runs one part ahead of the caller at most: two part buffers
// in all (the one the caller holds and the one being filled), whatever the file's size.
//
// A part is handed over once the byte after it exists, or once the encode ended: the
// last part therefore comes with the envelope's size. An encode failure (EnvelopeError:
// the file cannot be read, or it shrank) is rethrown by next() after every part encoded
// before it was taken. Destroying the encoder stops the encode and joins its thread, so
// no thread outlives it, also when the caller leaves by an exception.
// next() is for one thread; the encode thread never calls back into the caller.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ostrel/envelope.h"

namespace kestro {

class PartEncoder {
 public:
  struct Part {
    std::string bytes;
    std::string sha256;              // the bytes' digest, when digests were asked for
    bool last = false;               // the encode ended after this part
    std::uint64_t envelopeSize = 0;  // with the last part: the whole envelope's size
  };

  // Starts encoding at once. `partSize` must not be 0.
  PartEncoder(std::filesystem::path localFile, std::string passPhrase, EnvelopeStamp stamp, std::uint64_t partSize,
              bool digests);
  ~PartEncoder();
  PartEncoder(const PartEncoder&) = delete;
  PartEncoder& operator=(const PartEncoder&) = delete;

  // Waits for the next part and swaps it into `part`; the buffer `part` held before (the
  // previous part, done with by now) is taken back for reuse. False once the last part
  // was taken. Throws what the encode threw.
  bool next(Part& part);

 private:
  struct Cancelled {};

  void _run();
  void _take(const std::uint8_t* data, std::size_t length);
  // Waits until the caller can take a part, then hands `filling_` over.
  void _handOver(bool last);

  const std::filesystem::path localFile_;
  const std::string passPhrase_;
  const EnvelopeStamp stamp_;
  const std::uint64_t partSize_;
  const bool digests_;

  // Encode thread only.
  std::string filling_;
  std::uint64_t envelopeSize_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Part> ready_;   // a part waiting for the caller
  std::optional<std::string> spare_ = std::string();  // a buffer the encoder may fill next
  std::exception_ptr error_;
  bool ended_ = false;          // the encode thread has nothing more to hand over
  bool lastTaken_ = false;
  std::size_t partsTaken_ = 0;
  bool cancelled_ = false;

  std::thread thread_;  // last: started once everything above is set up
};

}  // namespace kestro
