#pragma once
// The two ends of a byte stream that the envelope and the storage layer hand each other.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kestro {

// Takes the next `length` bytes of a stream, in order; the bytes are only valid during
// the call. Reports a failure by throwing.
using ByteSink = std::function<void(const std::uint8_t* data, std::size_t length)>;

// Fills up to `length` bytes with the next bytes of a stream and returns their count,
// which may be less than asked for; 0 only at the end of the stream. Reports a failure
// by throwing.
using BytePull = std::function<std::size_t(std::uint8_t* buffer, std::size_t length)>;

}  // namespace kestro
