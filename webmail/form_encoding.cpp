/*
 * Form-encodes each name and value byte by byte and joins the pairs in the order given, so
 * repeated names are kept.
 */
#include "webmail/form_encoding.h"

namespace kestro {

std::string formEncodeValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // Working on the unsigned byte lets bytes of 0x80 and above index kHex: UTF-8 "é" (C3 A9)
    // becomes "%C3%A9".
    unsigned char byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
        byte == '_' || byte == '.' || byte == '-') {
      out.push_back(c);
    } else if (byte == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High nibble first, then low: "&" (0x26) gives "%26", so "a b&" encodes as "a+b%26".
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

std::string formEncode(const FormParameters& parameters) {
  std::string out;
  for (const auto& [name, value] : parameters) {
    if (!out.empty()) out.push_back('&');
    out += formEncodeValue(name);
    out.push_back('=');
    out += formEncodeValue(value);
  }
  return out;
}

}  // namespace kestro
