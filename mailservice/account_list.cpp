/*
 * Parses "USER:PASSWORD" account entries. readAccountsFile checks the file's permissions and hands
 * its text to parseAccountLines. parseAccountLines numbers each line for error messages and passes
 * each non-comment line to parseAccount.
 */
#include "mailservice/account_list.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kestro::mailservice {

AccountEntry parseAccount(const std::string& text, const std::string& source) {
  auto colon = text.find(':');
  // The text is split at the first colon, so a password may hold colons: "ann:a:b" gives user
  // "ann" and password "a:b". ":x" and "ann:" are rejected.
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
    throw std::invalid_argument(source + ": expected USER:PASSWORD");
  std::string user = text.substr(0, colon);
  for (unsigned char c : user)
    if (c < 0x20 || c == 0x7f || std::string_view("@ \t;,<>\"").find(static_cast<char>(c)) != std::string_view::npos)
      throw std::invalid_argument(source + ": a user name holds no '@', blank, control character or punctuation");
  return {user, text.substr(colon + 1)};
}

std::vector<AccountEntry> parseAccountLines(const std::string& text, const std::string& source) {
  std::vector<AccountEntry> accounts;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    accounts.push_back(parseAccount(line, source + " line " + std::to_string(number)));
  }
  return accounts;
}

std::vector<AccountEntry> readAccountsFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  struct stat info {};
  if (!in || ::stat(file.c_str(), &info) != 0) throw std::invalid_argument("cannot read the accounts file " + file.string());
  // Any group or other permission bit refuses the file, even a read bit: modes 600 and 400 pass,
  // but 640 does not.
  if (info.st_mode & (S_IRWXG | S_IRWXO))
    throw std::invalid_argument("the accounts file " + file.string() +
                                " may be read or changed by other users: allow its owner only (chmod 600)");
  std::stringstream text;
  text << in.rdbuf();
  return parseAccountLines(text.str(), file.string());
}

}  // namespace kestro::mailservice
