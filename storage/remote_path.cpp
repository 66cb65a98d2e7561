#include "storage/remote_path.h"

#include <algorithm>

namespace kestro {

std::string normalizePathSeparators(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', PATH_SEP);
  return text;
}

std::string _path_to_name(std::string_view path) {
  const std::string text = normalizePathSeparators(path);
  const std::size_t last = text.rfind(PATH_SEP);
  return last == std::string::npos ? text : text.substr(last + 1);
}

// Paths are kept as UTF-8 throughout, so the body is the text itself.
std::string _path_to_body(std::string_view path) { return std::string(path); }

bool isSafeLocalName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace kestro
