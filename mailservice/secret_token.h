#pragma once
// Random secrets (session cookies, login tickets) and the one-way forms under which
// the service keeps them: only digests are stored, so a copied database opens no session.

#include <string>
#include <string_view>

namespace kestro::mailservice {

// `bytes` random bytes from the OpenSSL generator, as lower-case hex. Throws std::runtime_error
// when the generator fails.
std::string randomHexToken(std::size_t bytes = 32);

// SHA-256 of `data` as raw bytes (32).
std::string sha256(std::string_view data);

// Lower-case hex of raw bytes.
std::string toHex(std::string_view bytes);

// Comparison whose time does not depend on where the texts differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace kestro::mailservice
