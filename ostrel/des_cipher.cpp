/*
 * Supplies the pieces the envelope code shares: a DES key from a pass phrase, the fixed-width
 * decimal size field that opens the plaintext, the filler arithmetic that pads it to whole 32-byte
 * units, and a DES-ECB cipher. The cipher keeps nettle's key schedule in a private Context, is
 * keyed once in its constructor, and then transforms whole 8-byte blocks in place.
 */
#include "ostrel/des_cipher.h"

#include <nettle/des.h>

#include <charconv>
#include <stdexcept>
#include <string>

#include "ostrel/envelope.h"

namespace kestro {

// A 5-character phrase gives its 5 bytes followed by the first 3 TAILPAD bytes. Phrases sharing
// their first 8 characters give the same key.
DesKey makeDesKey(std::string_view passPhrase) {
  DesKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<std::uint8_t>(i < passPhrase.size() ? passPhrase[i] : TAILPAD[i - passPhrase.size()]);
  }
  return key;
}

std::array<char, ENVELOPE_SIZE_FIELD> envelopeSizeField(std::uint64_t size) {
  std::array<char, ENVELOPE_SIZE_FIELD> field;
  field.fill(' ');
  char digits[ENVELOPE_SIZE_FIELD];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, size);
  (void)ec;  // 20 digits hold every 64-bit number
  const std::size_t n = static_cast<std::size_t>(end - digits);
  // The digits are right-aligned: size 1234 gives 16 blanks, then the 4 digits.
  std::copy(digits, end, field.end() - static_cast<std::ptrdiff_t>(n));
  return field;
}

std::optional<std::uint64_t> parseEnvelopeSizeField(std::string_view field) {
  auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!field.empty() && isBlank(field.front())) field.remove_prefix(1);
  while (!field.empty() && isBlank(field.back())) field.remove_suffix(1);
  if (field.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // Trailing non-digits and values beyond 64 bits both give nothing.
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

std::size_t envelopeFillerLength(std::uint64_t size) {
  // Size 0: 20 used, 12 filler, one 32-byte unit. Size 100: 120 mod 32 is 24, so 8 filler and 128
  // bytes in all.
  const std::uint64_t used = (ENVELOPE_SIZE_FIELD + size) % ENVELOPE_ALIGNMENT;
  return used == 0 ? 0 : static_cast<std::size_t>(ENVELOPE_ALIGNMENT - used);
}

std::uint64_t envelopeLength(std::uint64_t size) {
  return ENVELOPE_SIZE_FIELD + size + envelopeFillerLength(size);
}

struct DesEcbCipher::Context {
  des_ctx des;
};

DesEcbCipher::DesEcbCipher(std::string_view passPhrase) : context_(std::make_unique<Context>()) {
  const DesKey key = makeDesKey(passPhrase);
  // A weak key only lowers the cipher's strength; the pass phrase is the user's choice.
  (void)des_set_key(&context_->des, key.data());
}

DesEcbCipher::~DesEcbCipher() = default;

static void requireWholeBlocks(std::size_t length) {
  // Checked before nettle touches the data, so a bad length leaves the buffer unchanged.
  if (length % DES_BLOCK != 0) throw std::invalid_argument("DES data length is not a multiple of 8");
}

void DesEcbCipher::encrypt(std::uint8_t* data, std::size_t length) const {
  requireWholeBlocks(length);
  des_encrypt(&context_->des, length, data, data);
}

void DesEcbCipher::decrypt(std::uint8_t* data, std::size_t length) const {
  requireWholeBlocks(length);
  des_decrypt(&context_->des, length, data, data);
}

}  // namespace kestro
