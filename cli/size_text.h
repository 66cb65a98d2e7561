#pragma once
// The file list's size text (FormatSize2Text): sizes up to 2048 bytes in bytes, up to
// 2 MiB in K with one truncated decimal, above in M; the caller appends "B".
// 0 -> "0 ", 2049 -> "2.0 K", 2097153 -> "2.0 M".

#include <cstdint>
#include <string>

namespace kestro {

std::string FormatSize2Text(std::uint64_t size);

}  // namespace kestro
