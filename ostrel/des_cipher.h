#pragma once
// The cipher layer of the envelope: DES in ECB mode under a key made from a pass
// phrase, over a plaintext laid out as
//   20-byte size field (decimal, right-aligned, blank-filled) | data | filler
// where the filler (the start of TAILPAD) brings the length to a multiple of 32.
// Both the file form (envelope.h) and the string form build on these pieces.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace kestro {

inline constexpr std::size_t DES_BLOCK = 8;
inline constexpr std::size_t ENVELOPE_SIZE_FIELD = 20;
inline constexpr std::size_t ENVELOPE_ALIGNMENT = 32;

using DesKey = std::array<std::uint8_t, 8>;

// First 8 characters of the pass phrase, completed from TAILPAD when shorter.
DesKey makeDesKey(std::string_view passPhrase);

// The size field for `size` bytes of data: exactly ENVELOPE_SIZE_FIELD characters.
std::array<char, ENVELOPE_SIZE_FIELD> envelopeSizeField(std::uint64_t size);

// The size field read back: a decimal number with blanks around it allowed.
// Nothing when the field is not such a number (wrong pass phrase or damaged data).
std::optional<std::uint64_t> parseEnvelopeSizeField(std::string_view field);

// Number of filler characters after `size` bytes of data (0 to 31).
std::size_t envelopeFillerLength(std::uint64_t size);

// Total plaintext (= ciphertext) length of the envelope of `size` bytes.
std::uint64_t envelopeLength(std::uint64_t size);

// DES-ECB over whole blocks, in place. Lengths must be multiples of DES_BLOCK
// (std::invalid_argument otherwise). Stateless between calls; one object may be used
// by one thread at a time.
class DesEcbCipher {
 public:
  explicit DesEcbCipher(std::string_view passPhrase);
  ~DesEcbCipher();
  DesEcbCipher(const DesEcbCipher&) = delete;
  DesEcbCipher& operator=(const DesEcbCipher&) = delete;

  void encrypt(std::uint8_t* data, std::size_t length) const;
  void decrypt(std::uint8_t* data, std::size_t length) const;

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace kestro
