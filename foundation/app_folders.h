#pragma once
// The program folders: where the program lies and where kestro.ini, kestro.log, the
// language files (lang_res) and the help pages (help) are found.
//
// The program folder is the folder of argument 0 of the command line when that is an
// absolute path (a path that names its own place); otherwise the current working
// folder at the first call. Both remembered values are computed once; every function
// may be called from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestro {

// Argument 0 when it is an absolute path; nothing otherwise.
std::optional<std::string> appPathFromArgument0(std::string_view argument0);
// The part of that path before its last separator (with one separator appended when
// asked); nothing when it gives nothing.
std::optional<std::string> appDirFromArgument0(std::string_view argument0, bool appendSeparator = false);

// The same for this process: argument 0 as the system passed it (/proc/self/cmdline).
std::optional<std::string> GetAppPath();
std::optional<std::string> GetAppDir(bool appendSeparator = false);

// Remembered forms.
const std::optional<std::string>& getAppPath();
const std::filesystem::path& getAppDir();

std::filesystem::path getResDir();
std::filesystem::path getLanguageResDir();
std::filesystem::path getHelpDir();
std::filesystem::path getTempDir();
// The upload resume journal's file name; it lies beside kestro.ini.
inline constexpr std::string_view RESUME_JOURNAL_FILE_NAME = "kestro_resume.db";

// kestro.ini in the program folder; every call also prints the program folder as one
// line to standard output.
std::filesystem::path getConfigPath();
// A file of the program folder, without printing anything (kestro-cli keeps its
// standard output for results).
std::filesystem::path getProgramFile(std::string_view name);

}  // namespace kestro
