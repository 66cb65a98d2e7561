/*
 * Downloads chosen remote files, or a whole remote folder tree, into an existing local folder.
 * runGet and runGetFolder first resolve the remote entries and build a list of PlannedDownload
 * records. Each stored name is checked with isUsableLocalName, and local paths are chosen so that
 * no two entries share one. runDownloadBatch then turns that list into a single MultiCmdsCmd of
 * DownloadFileCmd children and waits for it through the session. Failures are recorded with
 * session.itemFailed, and both entry points return session.finish() as the exit status.
 */
#include <algorithm>
#include <set>
#include <system_error>

#include "cli/naming_rules.h"
#include "cli/store_commands.h"
#include "commands/file_commands.h"
#include "commands/multi_cmds_cmd.h"
#include "ostrel/file_helpers.h"
#include "storage/dir_node.h"
#include "storage/file_node.h"

namespace kestro {

namespace {

// The error_code overload keeps is_directory from throwing, so a missing or unreadable path simply
// reads as "not a folder" and becomes a UsageError before anything remote is touched.
void requireLocalFolder(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) throw UsageError("no such local folder: " + folder.string());
}

// One file of a download batch: the entry, where it goes, and how the user named it.
struct PlannedDownload {
  std::shared_ptr<FileNode> file;
  std::filesystem::path localPath;
  // The folder the file goes into; it is handed to DownloadFileParams and shown in the start
  // message.
  std::filesystem::path localFolder;
  // The name used in failure reports: the argument as typed for get, or the joined remote path for
  // a folder download.
  std::string item;
};

// Name and size are copied into the callbacks up front, so the status lines do not read the node
// again. Session is captured by reference, and runDownloadBatch waits for the batch while the
// session is still in scope.
std::shared_ptr<ParamsCmd> downloadCommand(CliSession& session, const PlannedDownload& planned) {
  DownloadFileCmd::Callbacks callbacks;
  callbacks.handler = &session;
  const std::string name = planned.file->getName();
  const std::uint64_t size = planned.file->getSize();
  // The progress display begins here with the planned size and is ended by exactly one of
  // onSuccess or onFailure.
  callbacks.onStart = [&session, name, size](CommandHandler*, const DownloadFileParams& params) {
    session.status("    Downloading file <%s> to <%s> ...", {name, params.localFolder.string()});
    session.progress().begin(name, size);
  };
  callbacks.onSuccess = [&session](CommandHandler*, const bool&) {
    session.progress().end();
    session.status("    Downloaded file successfully.");
  };
  const std::string item = planned.item;
  // The progress display is closed before the item is recorded, so finish() later counts this file
  // as failed.
  callbacks.onFailure = [&session, item](CommandHandler*, const bool&) {
    session.progress().end();
    session.status("    Failed to download file.", {}, LOG_FLAG_ERROR);
    session.itemFailed(item, "not downloaded");
  };
  return std::make_shared<DownloadFileCmd>(
      DownloadFileParams{planned.file, planned.localPath, planned.localFolder, true}, callbacks);
}

// Queues one download batch and waits for it.
void runDownloadBatch(CliSession& session, const std::vector<PlannedDownload>& planned) {
  // With nothing planned, no batch is queued, and no "0 file(s)" start message is printed.
  if (planned.empty()) return;
  MultiCmdsParams batch;
  for (const PlannedDownload& one : planned) batch.commands.push_back(downloadCommand(session, one));
  const std::size_t count = planned.size();
  MultiCmdsCmd::Callbacks callbacks;
  callbacks.handler = &session;
  callbacks.onStart = [&session, count](CommandHandler*, const MultiCmdsParams&) {
    session.status("Start to download %d file(s) ...", {std::to_string(count)});
  };
  callbacks.onSuccess = [&session](CommandHandler*, const MultiCmdsParams&) {
    session.status("Downloaded file(s) completely.");
  };
  callbacks.onFailure = [&session](CommandHandler*, const MultiCmdsParams&) {
    session.status("Failed to download file(s).", {}, LOG_FLAG_ERROR);
  };
  session.runAndWait(std::make_shared<MultiCmdsCmd>(std::move(batch), callbacks));
}

// Lists `folder` and everything below it through commands, makes the local folders,
// and plans one download per file. False when a listing failed.
bool planFolder(CliSession& session, const std::shared_ptr<DirNode>& folder, const std::filesystem::path& localFolder,
                const std::string& remotePath, std::vector<PlannedDownload>& planned) {
  // A folder that cannot be listed fails only this branch; the caller goes on with that folder's
  // siblings.
  if (!session.ensureLoaded(folder)) {
    session.itemFailed(remotePath, "the folder could not be listed");
    return false;
  }
  std::error_code error;
  // Makes localFolder and any missing parents; a folder that already exists is not an error.
  std::filesystem::create_directories(localFolder, error);
  if (error) {
    session.itemFailed(remotePath, "cannot make " + localFolder.string() + ": " + error.message());
    return false;
  }
  // Stays true only if every entry below this folder was planned without a skip or failure.
  bool complete = true;
  for (const NodePtr& child : folder->getChildren()) {
    // Avoids a doubled separator: "/" plus "a.txt" gives "/a.txt", while "docs" plus "a.txt" gives
    // "docs/a.txt".
    const bool endsInSeparator = !remotePath.empty() && remotePath.back() == '/';  // "/" itself
    const std::string childPath = remotePath + (endsInSeparator ? "" : "/") + child->getName();
    // Checked before the name is joined onto localFolder, so a stored name such as ".." never
    // becomes part of a local path.
    if (!isUsableLocalName(child->getName())) {
      session.status("      Skipped <" + child->getName() + ">: not a usable local file name.", {}, LOG_FLAG_ERROR);
      session.itemFailed(childPath, "not a usable local file name");
      complete = false;
      continue;
    }
    const std::filesystem::path localPath = localFolder / child->getName();
    if (auto sub = std::dynamic_pointer_cast<DirNode>(child)) {
      // The recursive call comes first in the &&, so subfolders are still planned after an earlier
      // failure has set complete to false.
      complete = planFolder(session, sub, localPath, childPath, planned) && complete;
    } else if (auto file = std::dynamic_pointer_cast<FileNode>(child)) {
      // Linear scan over everything planned so far, including files from other folders of this
      // download.
      if (std::any_of(planned.begin(), planned.end(),
                      [&localPath](const PlannedDownload& other) { return other.localPath == localPath; })) {
        // Two entries of one name: the first one listed is downloaded, as a folder download does.
        session.itemFailed(childPath, "a local file of that name was already written");
        complete = false;
        continue;
      }
      planned.push_back({file, localPath, localFolder, childPath});
    }
  }
  return complete;
}

}  // namespace

// An empty argument list and a missing local folder are usage errors, checked before any remote
// lookup.
int runGet(CliSession& session, const std::vector<std::string>& remoteFiles, const std::filesystem::path& localFolder) {
  if (remoteFiles.empty()) throw UsageError("nothing to download");
  requireLocalFolder(localFolder);
  std::vector<PlannedDownload> planned;
  std::set<std::filesystem::path> plannedPaths;
  for (const std::string& remote : remoteFiles) {
    // The cast gives null both for a path that does not resolve and for a folder, and both cases
    // are reported as "no such remote file".
    auto file = std::dynamic_pointer_cast<FileNode>(session.resolve(remote));
    if (!file) {
      session.itemFailed(remote, "no such remote file");
      continue;
    }
    if (!isUsableLocalName(file->getName())) {
      session.itemFailed(remote, "not a usable local file name");
      continue;
    }
    const std::filesystem::path wanted = localFolder / file->getName();
    // Files of this batch count as taken too, so two files of one name never overwrite each other.
    const std::filesystem::path localPath = freeLocalPath(wanted, [&plannedPaths](const std::filesystem::path& path) {
      return is_file_exists(path) || plannedPaths.count(path) != 0;
    });
    if (localPath != wanted) {
      session.status("Local file <%s> exists, rename to <%s>.", {wanted.string(), localPath.string()}, LOG_FLAG_WARN);
    }
    // Recorded so that a later argument with the same name moves on to the next free suffix.
    plannedPaths.insert(localPath);
    planned.push_back({file, localPath, localFolder, remote});
  }
  // Arguments rejected above do not stop the others from downloading; finish() reports them
  // afterwards.
  runDownloadBatch(session, planned);
  return session.finish();
}

int runGetFolder(CliSession& session, const std::string& remoteFolder, const std::filesystem::path& localFolder) {
  requireLocalFolder(localFolder);
  std::shared_ptr<DirNode> folder = session.resolveFolder(remoteFolder);
  const std::string name = folder->getName();
  // The folder's own name becomes a local folder name, so it gets the same check as its children.
  if (!isUsableLocalName(name)) throw UsageError("the folder's name is not a usable local file name: " + name);
  const std::filesystem::path target = localFolder / name;
  // If the target is already reported as present, nothing is planned or downloaded, and the folder
  // counts as a failed item.
  if (is_file_exists(target)) {
    session.status("A folder with same name <%s> exists.", {target.string()}, LOG_FLAG_WARN);
    session.itemFailed(remoteFolder, target.string() + " exists");
    return session.finish();
  }
  session.status("Downloading all files in <%s> to <%s> ...", {name, localFolder.string()});
  std::vector<PlannedDownload> planned;
  // The boolean result is not needed here, because every failure inside planFolder is also
  // recorded through itemFailed and shows up in hasFailures below.
  planFolder(session, folder, target, remoteFolder, planned);
  runDownloadBatch(session, planned);
  // Covers listing, naming and download failures alike, so one skipped file is enough to report
  // the whole folder as failed.
  if (session.hasFailures()) {
    session.status("Failed to download folder <%s>.", {name}, LOG_FLAG_ERROR);
  } else {
    session.status("Folder <%s> downloaded successfully.", {name});
  }
  return session.finish();
}

}  // namespace kestro
