#include "mailservice/request_checks.h"

#include <charconv>

#include <fmt/format.h>

namespace kestro::mailservice {

std::optional<std::string> singleParam(const httplib::Request& request, const std::string& name) {
  std::size_t count = request.get_param_value_count(name);
  if (count == 0) return std::nullopt;
  if (count > 1) throw BadRequest(400, "parameter " + name + " given twice");
  return request.get_param_value(name);
}

std::string requiredParam(const httplib::Request& request, const std::string& name) {
  auto value = singleParam(request, name);
  if (!value) throw BadRequest(400, "missing parameter " + name);
  return *value;
}

std::int64_t parseCount(std::string_view text, const char* what) {
  std::int64_t value = 0;
  if (text.empty() || text.size() > 9) throw BadRequest(400, std::string("bad ") + what);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0)
    throw BadRequest(400, std::string("bad ") + what);
  return value;
}

std::int64_t parseHexId(std::string_view text, const char* what) {
  std::uint64_t value = 0;
  if (text.empty() || text.size() > 15) throw BadRequest(400, std::string("bad ") + what);
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) throw BadRequest(400, std::string("bad ") + what);
  std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return static_cast<std::int64_t>(value);
}

std::string hexId(std::int64_t id) { return fmt::format("{:x}", id); }

std::string percentEncode(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

void answerError(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  response.set_content(text + "\n", "text/plain; charset=UTF-8");
}

}  // namespace kestro::mailservice
