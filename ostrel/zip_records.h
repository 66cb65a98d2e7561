#pragma once
// Record signatures, field limits and little-endian field access of the ZIP format
// (PKWARE APPNOTE.TXT 6.3.x), shared by the stream writer and the stream reader.
// Internal to the ZIP layer.

#include <cstdint>
#include <string>

namespace kestro::zip_records {

inline constexpr std::uint32_t LOCAL_HEADER_SIGNATURE = 0x04034b50;
inline constexpr std::uint32_t DATA_DESCRIPTOR_SIGNATURE = 0x08074b50;
inline constexpr std::uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014b50;
inline constexpr std::uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
inline constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
inline constexpr std::uint32_t END_SIGNATURE = 0x06054b50;

inline constexpr std::size_t LOCAL_HEADER_LENGTH = 30;
inline constexpr std::size_t CENTRAL_HEADER_LENGTH = 46;
inline constexpr std::size_t ZIP64_END_LENGTH = 56;  // up to the extensible data
inline constexpr std::size_t ZIP64_LOCATOR_LENGTH = 20;
inline constexpr std::size_t END_LENGTH = 22;  // up to the comment

inline constexpr std::uint16_t ZIP64_EXTRA_ID = 0x0001;
inline constexpr std::uint16_t VERSION_DEFLATE = 20;
inline constexpr std::uint16_t VERSION_ZIP64 = 45;

inline constexpr std::uint16_t METHOD_STORED = 0;
inline constexpr std::uint16_t METHOD_DEFLATED = 8;

inline constexpr std::uint16_t FLAG_ENCRYPTED = 1 << 0;
// With deflate: bits 1 and 2 both set mark the "super fast" compression option.
inline constexpr std::uint16_t FLAG_SUPER_FAST = 3 << 1;
inline constexpr std::uint16_t FLAG_DATA_DESCRIPTOR = 1 << 3;
inline constexpr std::uint16_t FLAG_STRONG_ENCRYPTION = 1 << 6;
inline constexpr std::uint16_t FLAG_UTF8_NAME = 1 << 11;
inline constexpr std::uint16_t FLAG_MASKED_HEADER = 1 << 13;

// A 32-bit field holding this says "see the ZIP64 record"; likewise 0xFFFF for 16 bits.
inline constexpr std::uint32_t ZIP64_MARK_32 = 0xFFFFFFFF;
inline constexpr std::uint16_t ZIP64_MARK_16 = 0xFFFF;

inline void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

inline void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

inline void put64(std::string& out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value & 0xFFFFFFFF));
  put32(out, static_cast<std::uint32_t>(value >> 32));
}

inline std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

inline std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(get16(p)) | (static_cast<std::uint32_t>(get16(p + 2)) << 16);
}

inline std::uint64_t get64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}

}  // namespace kestro::zip_records
