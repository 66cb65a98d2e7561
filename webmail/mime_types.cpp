/*
 * Maps a path's extension to a content type through a table built once. The built-in entries go in
 * first, then each line of /etc/mime.types, whose extensions override them. The function-local
 * static is initialised once under the language's rule for statics and only read afterwards.
 */
#include "webmail/mime_types.h"

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

namespace kestro {

namespace {

std::map<std::string, std::string> loadTable() {
  std::map<std::string, std::string> table = {
      {"txt", "text/plain"},        {"html", "text/html"},       {"htm", "text/html"},
      {"zip", "application/zip"},   {"pdf", "application/pdf"},  {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},      {"gif", "image/gif"},
      {"xml", "application/xml"},   {"json", "application/json"}};
  std::ifstream system("/etc/mime.types");
  std::string line;
  while (std::getline(system, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string type, extension;
    fields >> type;
    while (fields >> extension) table[extension] = type;
  }
  return table;
}

}  // namespace

std::string guessMimeType(std::string_view path) {
  static const std::map<std::string, std::string> table = loadTable();
  std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  // "notes" and "archive." have no usable extension, while ".bashrc" gives the extension "bashrc".
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "application/octet-stream";
  std::string extension(name.substr(dot + 1));
  auto found = table.find(extension);
  // The exact case is tried first and lower case second, so "photo.JPG" finds "jpg".
  if (found == table.end()) {
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    found = table.find(extension);
  }
  return found == table.end() ? "application/octet-stream" : found->second;
}

}  // namespace kestro
