/*
 * Makes and checks stored password hashes. hashPassword draws a 16-byte random salt, kept as its
 * 32 hex characters, runs PBKDF2-HMAC-SHA256 over it, and joins scheme, rounds, salt and hex
 * digest with '$'. verifyPassword splits a stored text the same way, takes the rounds from
 * passwordHashIterations, reruns the derivation with the stored salt text and compares hex digests
 * in constant time.
 */
#include "mailservice/password_hash.h"

#include <openssl/evp.h>

#include <charconv>
#include <stdexcept>
#include <vector>

#include "mailservice/secret_token.h"

namespace kestro::mailservice {

namespace {

constexpr std::size_t HASH_BYTES = 32;

// The salt's hex characters themselves are the PBKDF2 salt; they are never decoded back to bytes.
std::string derive(const std::string& password, const std::string& salt, int iterations) {
  std::string out(HASH_BYTES, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(out.size()),
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    throw std::runtime_error("PBKDF2 failed");
  return out;
}

// Splits on every '$' and keeps empty pieces: "a$$b" gives "a", "", "b", and text without '$'
// gives one piece.
std::vector<std::string> splitDollar(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (true) {
    std::size_t at = text.find('$', from);
    parts.push_back(text.substr(from, at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

}  // namespace

std::string hashPassword(const std::string& password, int iterations) {
  std::string salt = randomHexToken(16);
  return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + salt + "$" +
         toHex(derive(password, salt, iterations));
}

int passwordHashIterations(const std::string& stored) {
  auto parts = splitDollar(stored);
  if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") return 0;
  int iterations = 0;
  auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
  // Trailing text and values outside 1 to 10,000,000 give 0, the malformed mark: "100000x" and "0"
  // both do.
  if (ec != std::errc() || end != parts[1].data() + parts[1].size() || iterations < 1 || iterations > 10000000)
    return 0;
  return iterations;
}

bool verifyPassword(const std::string& password, const std::string& stored) {
  auto parts = splitDollar(stored);
  const int iterations = passwordHashIterations(stored);
  if (iterations == 0) return false;
  return constantTimeEquals(toHex(derive(password, parts[2], iterations)), parts[3]);
}

}  // namespace kestro::mailservice
