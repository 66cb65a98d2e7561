#pragma once
// Accounts given at start: "USER:PASSWORD" texts from --account, from the lines of an
// accounts file, and from the lines of the environment variable ACCOUNTS_VARIABLE. The
// file and the variable keep passwords out of the process list. Each source creates the
// account or sets its password. Errors throw std::invalid_argument naming the source.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kestro::mailservice {

using AccountEntry = std::pair<std::string, std::string>;  // user, password

inline constexpr const char* ACCOUNTS_VARIABLE = "KESTRO_ACCOUNTS";

// One "USER:PASSWORD": the user name is what stands before the first colon; it holds no
// "@", blank, control character or ";,<>\"", and neither part is empty.
AccountEntry parseAccount(const std::string& text, const std::string& source);

// One account per line; blank lines and lines beginning with "#" are skipped, a CR before
// the line feed is dropped.
std::vector<AccountEntry> parseAccountLines(const std::string& text, const std::string& source);

// The accounts of a file that only its owner may read and write (mode 600 or stricter).
std::vector<AccountEntry> readAccountsFile(const std::filesystem::path& file);

}  // namespace kestro::mailservice
