#pragma once
// Guesses a file's content type from the extension of its path, by the system's table
// (/etc/mime.types) with a few built-in entries where that table is missing.
// Safe to call from any thread.

#include <string>
#include <string_view>

namespace kestro {

// "application/octet-stream" when the extension is unknown or missing.
std::string guessMimeType(std::string_view path);

}  // namespace kestro
