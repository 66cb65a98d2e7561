#pragma once
// Salted, slow password hashes (PBKDF2-HMAC-SHA256) in the self-describing form
// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>". The clear password is never stored.

#include <string>

namespace kestro::mailservice {

inline constexpr int DEFAULT_PASSWORD_ITERATIONS = 100000;

// A new hash with a fresh random salt and `iterations` rounds.
std::string hashPassword(const std::string& password, int iterations = DEFAULT_PASSWORD_ITERATIONS);

// True when `password` matches `stored`; false for a wrong password or a malformed hash.
bool verifyPassword(const std::string& password, const std::string& stored);

// The rounds a stored hash was made with; 0 for a malformed hash.
int passwordHashIterations(const std::string& stored);

}  // namespace kestro::mailservice
