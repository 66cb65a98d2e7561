#pragma once
// The mailbox subcommands of kestro-cli. Each runs in a logged-in CliSession, queues its
// work as commands (one batch command holding one command per item where there are
// several items), writes the same status texts as the window's log panel, and gives
// the exit status: EXIT_ALL_DONE, or EXIT_SOME_FAILED with every failed item named on
// standard error. Bad arguments throw UsageError (exit status 2).

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_session.h"

namespace kestro {

// ls: the folders and files of a remote folder (or the one file a path names), one per
// line on `out`: size text ("<DIR>" for folders), date, name (folders end in "/").
int runList(CliSession& session, const std::string& remotePath, std::ostream& out);

// mkdir: one new folder; its parent must exist.
int runMakeDir(CliSession& session, const std::string& remotePath);

struct PutOptions {
  std::vector<std::filesystem::path> localPaths;  // files and folders
  std::string remoteFolder;                       // "" is the root
  bool timestamp = false;                         // time-stamp the names of the files given
  bool resume = true;  // resume broken-off uploads (also needs [advance] resume_uploads on)
};
// put: uploads files and folders (a folder with everything below it), renaming files
// whose remote name is taken. An upload of a file that broke off earlier (same local
// file, folder and name) sends only the parts the mailbox lacks, unless resuming is off.
int runPut(CliSession& session, const PutOptions& options);

// get: downloads files into a local folder, never overwriting a local file.
int runGet(CliSession& session, const std::vector<std::string>& remoteFiles, const std::filesystem::path& localFolder);

// get-folder: downloads a remote folder with everything below it into a new local
// folder of its name inside `localFolder`.
int runGetFolder(CliSession& session, const std::string& remoteFolder, const std::filesystem::path& localFolder);

// rm: deletes files (entries and data).
int runRemove(CliSession& session, const std::vector<std::string>& remoteFiles);

// rmdir: deletes a folder with its contents, after a confirmation unless `yes`.
int runRemoveDir(CliSession& session, const std::string& remoteFolder, bool yes);

// mv: moves files into a folder, keeping their names.
int runMove(CliSession& session, const std::vector<std::string>& remoteFiles, const std::string& remoteFolder);

// rename: gives a file or folder a new name in the same folder.
int runRename(CliSession& session, const std::string& remotePath, const std::string& newName);

struct DoctorOptions {
  bool deleteInvalid = false;
  bool restoreData = false;
  bool yes = false;
};
// doctor: lists invalid entries and restorable data on `out`; repairs when asked.
int runDoctor(CliSession& session, const DoctorOptions& options, std::ostream& out);

// Asks `question` on the terminal unless `yes`; without a terminal and without `yes`
// throws UsageError (nothing destructive happens unasked).
bool confirmOrRefuse(const std::string& question, bool yes);

}  // namespace kestro
