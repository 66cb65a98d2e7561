/*
 * Formats a byte count as the file list's size text.
 */
#include "cli/size_text.h"

namespace kestro {

std::string FormatSize2Text(std::uint64_t size) {
  constexpr double K = 1024.0;
  constexpr double M = 1024.0 * 1024.0;
  const double bytes = static_cast<double>(size);
  if (bytes <= 2 * K) return std::to_string(size) + " ";
  const bool inM = bytes > 2 * M;
  const double q = bytes / (inM ? M : K);
  const auto whole = static_cast<std::uint64_t>(q);
  // The decimal is truncated, not rounded: 3000 bytes gives q = 2.9296875, which is shown as "2.9
  // K".
  const auto tenth = static_cast<std::uint64_t>((q - static_cast<double>(whole)) * 10);
  return std::to_string(whole) + "." + std::to_string(tenth) + " " + (inM ? "M" : "K");
}

}  // namespace kestro
