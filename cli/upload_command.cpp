#include <algorithm>
#include <iterator>
#include <set>
#include <system_error>

#include "cli/naming_rules.h"
#include "cli/status_text.h"
#include "cli/store_commands.h"
#include "commands/file_commands.h"
#include "commands/folder_commands.h"
#include "commands/multi_cmds_cmd.h"
#include "foundation/startup_settings.h"
#include "ostrel/file_helpers.h"
#include "storage/dir_node.h"
#include "storage/node_manager.h"

namespace kestro {

namespace {

// One thing to upload: a local file or folder and its name relative to the target folder.
struct UploadTriple {
  std::filesystem::path localPath;
  std::string remoteName;
  bool isDirectory = false;
};

// The name a local path is known by: its last component, also for "dir/" and ".".
std::string localBaseName(const std::filesystem::path& path) {
  std::filesystem::path normal = std::filesystem::absolute(path).lexically_normal();
  if (normal.filename().empty()) normal = normal.parent_path();
  return normal.filename().string();
}

// The entries of a local folder: sub-folders, then regular files, each sorted by name.
// Anything else (sockets, pipes, devices) is not uploadable and is left out.
void listLocalFolder(const std::filesystem::path& folder, std::vector<std::filesystem::path>& folders,
                     std::vector<std::filesystem::path>& files) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::error_code error;
    if (entry.is_directory(error)) folders.push_back(entry.path());
    else if (entry.is_regular_file(error)) files.push_back(entry.path());
  }
  std::sort(folders.begin(), folders.end());
  std::sort(files.begin(), files.end());
}

// Leaves out (into `refused`) the entries whose names cannot be stored as they are.
void dropUnstorable(std::vector<std::filesystem::path>& paths, std::vector<std::filesystem::path>& refused) {
  auto unstorable = [](const std::filesystem::path& path) { return !isStorableRemoteName(path.filename().string()); };
  std::copy_if(paths.begin(), paths.end(), std::back_inserter(refused), unstorable);
  paths.erase(std::remove_if(paths.begin(), paths.end(), unstorable), paths.end());
}

// Every folder's triple comes before the triples of the entries inside it: a folder
// visited adds its sub-folders, then its files, then each sub-folder is visited in turn.
// Symbolic links to folders are made as folders but not followed (no loops).
void expandFolder(const std::filesystem::path& folder, const std::string& remoteName,
                  std::vector<UploadTriple>& triples, std::vector<std::filesystem::path>& refused) {
  std::vector<std::filesystem::path> folders;
  std::vector<std::filesystem::path> files;
  listLocalFolder(folder, folders, files);
  dropUnstorable(folders, refused);
  dropUnstorable(files, refused);
  for (const auto& sub : folders) triples.push_back({sub, remoteName + "/" + sub.filename().string(), true});
  for (const auto& file : files) triples.push_back({file, remoteName + "/" + file.filename().string(), false});
  for (const auto& sub : folders) {
    if (!std::filesystem::is_symlink(sub))
      expandFolder(sub, remoteName + "/" + sub.filename().string(), triples, refused);
  }
}

// _RefineFilesToList
std::vector<UploadTriple> refineFilesToList(const std::vector<UploadTriple>& given,
                                            std::vector<std::filesystem::path>& refused) {
  std::vector<UploadTriple> triples;
  for (const UploadTriple& triple : given) {
    triples.push_back(triple);
    if (triple.isDirectory) expandFolder(triple.localPath, triple.remoteName, triples, refused);
  }
  return triples;
}

constexpr const char* UNSTORABLE_NAME = "a remote name cannot hold \"\\\" (it would be read as a folder path)";

}  // namespace

int runPut(CliSession& session, const PutOptions& options) {
  if (options.localPaths.empty()) throw UsageError("nothing to upload");
  std::shared_ptr<DirNode> target = session.resolveFolder(options.remoteFolder);

  std::vector<UploadTriple> given;
  const std::string stamp = uploadTimeStamp();
  for (const auto& path : options.localPaths) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (std::filesystem::exists(status) && !isStorableRemoteName(localBaseName(path))) {
      session.itemFailed(path.string(), UNSTORABLE_NAME);
    } else if (std::filesystem::is_directory(status)) {
      given.push_back({path, localBaseName(path), true});
    } else if (std::filesystem::is_regular_file(status)) {
      const std::string name = localBaseName(path);
      given.push_back({path, options.timestamp ? timestampedName(name, stamp) : name, false});
    } else {
      session.itemFailed(path.string(), "no such local file or folder");
    }
  }

  std::vector<UploadTriple> triples;
  std::vector<std::filesystem::path> refused;
  try {
    triples = refineFilesToList(given, refused);
  } catch (const std::filesystem::filesystem_error& error) {
    throw UsageError(std::string("cannot read a local folder: ") + error.what());
  }
  for (const auto& path : refused) session.itemFailed(path.string(), UNSTORABLE_NAME);

  // Names this batch will take count as taken too: two local files of one name both arrive.
  std::set<std::string> plannedNames;
  auto existsRemotely = [&session, &target, &plannedNames](const std::string& remoteName) {
    return plannedNames.count(remoteName) != 0 || session.resolveBelow(target, remoteName) != nullptr;
  };

  // The journal of broken-off uploads lies beside this run's kestro.ini.
  const std::filesystem::path journal = resumeJournalFor(session.settings().configPath);
  session.manager().setResumeJournal(journal);
  session.manager().setResumeUploads(options.resume);

  MultiCmdsParams batch;
  for (const UploadTriple& triple : triples) {
    if (triple.isDirectory) {
      if (existsRemotely(triple.remoteName)) continue;  // its contents go into the existing entry
      MakeSubDirCmd::Callbacks callbacks;
      callbacks.handler = &session;
      callbacks.onSuccess = [&session](CommandHandler*, const MakeSubDirResult&) {
        session.status("Created folder Successfully.");
      };
      callbacks.onFailure = [&session, triple](CommandHandler*, const MakeSubDirResult&) {
        session.status("Failed to create folder.", {}, LOG_FLAG_ERROR);
        session.itemFailed(triple.localPath.string(), "the remote folder was not created");
      };
      batch.commands.push_back(
          std::make_shared<MakeSubDirCmd>(MakeSubDirParams{target, {}, triple.remoteName}, callbacks));
      plannedNames.insert(triple.remoteName);
      continue;
    }

    const std::string remoteName = freeRemoteName(triple.remoteName, existsRemotely);
    plannedNames.insert(remoteName);
    if (remoteName != triple.remoteName) {
      session.status("Remote file <%s> exists, rename to <%s>.", {triple.remoteName, remoteName}, LOG_FLAG_WARN);
    }
    const std::uint64_t size = get_file_size(triple.localPath);
    UploadFileCmd::Callbacks callbacks;
    callbacks.handler = &session;
    callbacks.onStart = [&session, size](CommandHandler*, const UploadFileParams& params) {
      session.status("    Uploading file <%s> -> <%s> ...",
                     {params.localPath.string(), params.remoteName.value_or(params.localPath.filename().string())});
      session.progress().begin(params.remoteName.value_or(""), size);
    };
    callbacks.onSuccess = [&session](CommandHandler*, const UploadFileParams&) {
      session.progress().end();
      session.status("    Uploaded file successfully.");
    };
    callbacks.onFailure = [&session](CommandHandler*, const UploadFileParams& params) {
      session.progress().end();
      session.status("    Failed to upload file.", {}, LOG_FLAG_ERROR);
      session.itemFailed(params.localPath.string(), "not uploaded");
    };
    // The command takes the target's lock and looks for the name again under it.
    batch.commands.push_back(
        std::make_shared<UploadFileCmd>(UploadFileParams{target, triple.localPath, remoteName, {}}, callbacks));
  }

  if (!batch.commands.empty()) {
    const std::size_t count = batch.commands.size();
    MultiCmdsCmd::Callbacks callbacks;
    callbacks.handler = &session;
    callbacks.onStart = [&session, count](CommandHandler*, const MultiCmdsParams&) {
      session.status("Start to upload %d file(s) ...", {std::to_string(count)});
    };
    callbacks.onSuccess = [&session](CommandHandler*, const MultiCmdsParams&) {
      session.status("Upload file(s) completely.");
    };
    callbacks.onFailure = [&session](CommandHandler*, const MultiCmdsParams&) {
      session.status("Failed to upload file(s).", {}, LOG_FLAG_ERROR);
    };
    session.runAndWait(std::make_shared<MultiCmdsCmd>(std::move(batch), callbacks));
  }
  return session.finish();
}

}  // namespace kestro
