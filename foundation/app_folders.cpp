/*
 * Finds the program folder from argument 0 in /proc/self/cmdline and derives the other program
 * paths from it. The path and the folder are each computed once, on first use, and kept in
 * function-local statics.
 */
#include "foundation/app_folders.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace kestro {

std::optional<std::string> appPathFromArgument0(std::string_view argument0) {
  // Linux has no drive letters: an absolute path is the one that can be trusted.
  if (argument0.empty() || argument0.front() != '/') return std::nullopt;
  return std::string(argument0);
}

std::optional<std::string> appDirFromArgument0(std::string_view argument0, bool appendSeparator) {
  auto path = appPathFromArgument0(argument0);
  if (!path) return std::nullopt;
  // Cuts at the last slash: "/usr/bin/kestro" gives "/usr/bin", or "/usr/bin/" when a separator is
  // asked for; "/kestro" gives an empty folder, or "/".
  std::string folder = path->substr(0, path->rfind('/'));
  if (appendSeparator) folder += '/';
  return folder;
}

namespace {

std::string argumentZero() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string first;
  // The arguments are separated by NUL bytes; a file that cannot be read leaves the text empty,
  // which then gives nothing.
  std::getline(cmdline, first, '\0');
  return first;
}

}  // namespace

std::optional<std::string> GetAppPath() { return appPathFromArgument0(argumentZero()); }

std::optional<std::string> GetAppDir(bool appendSeparator) {
  return appDirFromArgument0(argumentZero(), appendSeparator);
}

const std::optional<std::string>& getAppPath() {
  static const std::optional<std::string> path = GetAppPath();
  return path;
}

const std::filesystem::path& getAppDir() {
  static const std::filesystem::path folder = [] {
    if (auto dir = GetAppDir()) return std::filesystem::path(*dir);
    std::error_code error;
    auto current = std::filesystem::current_path(error);
    // Falls back to "." when even the working folder cannot be read.
    return error ? std::filesystem::path(".") : current;
  }();
  return folder;
}

std::filesystem::path getResDir() { return getAppDir() / "res"; }
std::filesystem::path getLanguageResDir() { return getAppDir() / "lang_res"; }
std::filesystem::path getHelpDir() { return getAppDir() / "help"; }

std::filesystem::path getTempDir() {
  std::error_code error;
  auto folder = std::filesystem::temp_directory_path(error);
  // Falls back to /tmp when the system gives no temporary folder.
  return error ? std::filesystem::path("/tmp") : folder;
}

std::filesystem::path getProgramFile(std::string_view name) { return getAppDir() / name; }

std::filesystem::path getConfigPath() {
  std::printf("%s\n", getAppDir().c_str());
  std::fflush(stdout);
  return getProgramFile("kestro.ini");
}

}  // namespace kestro
