/*
 * Creates one remote folder. The path is split into its parent and the last name, the parent's
 * listing is loaded, and the request is refused when the name is already present; otherwise a
 * MakeSubDirCmd runs and is waited for.
 */
#include "cli/store_commands.h"
#include "commands/folder_commands.h"
#include "ostrel/file_helpers.h"
#include "storage/dir_node.h"

namespace kestro {

int runMakeDir(CliSession& session, const std::string& remotePath) {
  // The last component is the new folder's name and the rest name the parent.
  std::vector<std::string> components = remotePathComponents(remotePath);
  if (components.empty()) throw UsageError("a folder name is needed");
  const std::string name = components.back();
  if (!is_valid_pathname(name)) throw UsageError("Invalid name.");
  components.pop_back();
  std::string parentPath;
  // Rebuilds the parent path with a trailing "/": "a/b/c" gives "a/b/", and a single "c" gives an
  // empty path.
  for (const std::string& component : components) parentPath += component + "/";
  std::shared_ptr<DirNode> parent = session.resolveFolder(parentPath);
  if (!session.ensureLoaded(parent)) {
    session.itemFailed(remotePath, "the parent folder could not be listed");
    return session.finish();
  }
  // Any child with that name, file or folder, blocks the creation.
  if (!parent->findChildrenByName(name).empty()) {
    session.status("A folder with same name <%s> exists.", {name}, LOG_FLAG_WARN);
    session.itemFailed(remotePath, "the name is taken");
    return session.finish();
  }

  MakeSubDirCmd::Callbacks callbacks;
  callbacks.handler = &session;
  callbacks.onSuccess = [&session](CommandHandler*, const MakeSubDirResult&) {
    session.status("Created folder Successfully.");
  };
  callbacks.onFailure = [&session, remotePath](CommandHandler*, const MakeSubDirResult&) {
    session.status("Failed to create folder.", {}, LOG_FLAG_ERROR);
    session.itemFailed(remotePath);
  };
  session.status("Creating folder <%s> ...", {name});
  session.runAndWait(std::make_shared<MakeSubDirCmd>(MakeSubDirParams{parent, {}, name}, callbacks));
  return session.finish();
}

}  // namespace kestro
