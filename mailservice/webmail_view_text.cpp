/*
 * Formats byte sizes and grouped numbers for the pages and cleans attachment file names.
 * attachmentDisposition builds on downloadFileName, so the header and the page's link text start
 * from the same cleaned name.
 */
#include "mailservice/webmail_view_text.h"

#include <fmt/format.h>

#include "mailservice/request_checks.h"

namespace kestro::mailservice {

std::string byteSizeText(std::int64_t bytes) {
  if (bytes < 1024) return fmt::format("{} {}", bytes, bytes == 1 ? "byte" : "bytes");
  const char* units[] = {"KB", "MB", "GB", "TB"};
  // The value divides until it drops below 1024 or reaches TB. 1536 bytes gives "1.5 KB"; anything
  // larger than TB stays in TB.
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(units)) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, units[unit]);
}

std::string groupedNumber(std::int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where 3, 6, ... digits remain. For 5242880 that is before index 1 and index 4:
    // "5,242,880".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

std::string downloadFileName(std::string_view filename) {
  std::size_t cut = filename.find_last_of("/\\");
  if (cut != std::string_view::npos) filename.remove_prefix(cut + 1);
  std::string name;
  for (unsigned char c : filename)
    if (c >= 0x20 && c != 0x7f) name += static_cast<char>(c);
  // Empty names and names made only of dots, such as ".." left from "a/..", become "attachment".
  if (name.find_first_not_of('.') == std::string::npos) return "attachment";
  return name;
}

std::string attachmentDisposition(std::string_view filename) {
  const std::string name = downloadFileName(filename);
  std::string fallback;
  for (unsigned char c : name) {
    // Works per byte, so each byte of a multi-byte UTF-8 character becomes "_". The filename* part
    // keeps the full name, percent-encoded.
    bool plain = c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != ';' && c != '%';
    fallback += plain ? static_cast<char>(c) : '_';
  }
  return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + percentEncode(name);
}

}  // namespace kestro::mailservice
