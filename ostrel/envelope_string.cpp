// The string form of the cipher layer (remembered passwords).
#include <algorithm>
#include <stdexcept>
#include <string>

#include "ostrel/des_cipher.h"
#include "ostrel/envelope.h"

namespace kestro {

// The plaintext is laid out as the size field for data.size(), then the data, then filler taken
// from the start of TAILPAD; that whole buffer is then encrypted in place with DES in ECB mode,
// keyed by passPhrase.
std::string EncryptStringDES(std::string_view data, std::string_view passPhrase) {
  std::string plain;
  plain.reserve(envelopeLength(data.size()));
  const auto field = envelopeSizeField(data.size());
  plain.append(field.data(), field.size());
  plain.append(data);
  plain.append(TAILPAD.substr(0, envelopeFillerLength(data.size())));
  DesEcbCipher(passPhrase).encrypt(reinterpret_cast<std::uint8_t*>(plain.data()), plain.size());
  return plain;
}

std::string DecryptStringDES(std::string_view ciphertext, std::string_view passPhrase) {
  if (ciphertext.size() % DES_BLOCK != 0) throw std::runtime_error("ciphertext length is not a multiple of 8");
  std::string plain(ciphertext);
  DesEcbCipher(passPhrase).decrypt(reinterpret_cast<std::uint8_t*>(plain.data()), plain.size());
  const auto size = parseEnvelopeSizeField(std::string_view(plain).substr(0, ENVELOPE_SIZE_FIELD));
  if (!size) throw std::runtime_error("size field of the ciphertext is not a number");
  if (plain.size() <= ENVELOPE_SIZE_FIELD) return {};
  const std::uint64_t available = plain.size() - ENVELOPE_SIZE_FIELD;
  // The stored size is capped by the bytes that follow the field: a field saying 100 with 40 bytes
  // after it returns those 40. Any filler beyond the stored size is dropped.
  return plain.substr(ENVELOPE_SIZE_FIELD, static_cast<std::size_t>(std::min(*size, available)));
}

}  // namespace kestro
