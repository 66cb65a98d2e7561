/*
 * Deletes remote files and whole remote folders. runRemove resolves each path, records missing
 * paths and folders as failures, and runs the remaining file deletions as one batch command whose
 * per-file callbacks record files that stayed. runRemoveDir refuses the root, asks for
 * confirmation, and deletes the folder with all its entries. Both end with session.finish(), so
 * the exit status says whether any item failed.
 */
#include "cli/password_source.h"
#include "cli/status_text.h"
#include "foundation/translation.h"
#include "cli/store_commands.h"
#include "commands/file_commands.h"
#include "commands/folder_commands.h"
#include "commands/multi_cmds_cmd.h"
#include "storage/dir_node.h"
#include "storage/file_node.h"

namespace kestro {

// --yes skips the question. Without it a terminal is needed to ask, and without a terminal the run
// stops with a UsageError rather than delete unasked.
bool confirmOrRefuse(const std::string& question, bool yes) {
  if (yes) return true;
  if (!canAskUser()) throw UsageError("not confirmed: give --yes to go ahead without a terminal");
  return confirmOnTerminal(question);
}

int runRemove(CliSession& session, const std::vector<std::string>& remoteFiles) {
  if (remoteFiles.empty()) throw UsageError("nothing to delete");
  MultiCmdsParams batch;
  for (const std::string& remote : remoteFiles) {
    // All paths are resolved on the main thread, listing folders as needed, before any deletion is
    // queued.
    NodePtr node = session.resolve(remote);
    if (!node || !node->IsFile()) {
      session.itemFailed(remote, node ? "a folder (use rmdir)" : "no such remote file");
      continue;
    }
    DeleteNodeCmd::Callbacks callbacks;
    callbacks.handler = &session;
    callbacks.onStart = [&session](CommandHandler*, const DeleteNodeParams& params) {
      session.status("    Deleting file <%s> ...", {params.node->getName()});
    };
    callbacks.onSuccess = [&session](CommandHandler*, const DeleteNodeParams&) {
      session.status("    Deleted file successfully");
    };
    callbacks.onFailure = [&session, remote](CommandHandler*, const DeleteNodeParams&) {
      session.status("    Failed to delete file.", {}, LOG_FLAG_ERROR);
      // The failure is recorded under the path as it was given, not the node's name.
      session.itemFailed(remote, "not deleted");
    };
    batch.commands.push_back(std::make_shared<DeleteNodeCmd>(DeleteNodeParams{node, {}}, callbacks));
  }
  // When no path resolved to a file, nothing is queued and only the failures are reported.
  if (!batch.commands.empty()) {
    // The count is taken here because batch is moved into the command below.
    const std::size_t count = batch.commands.size();
    MultiCmdsCmd::Callbacks callbacks;
    callbacks.handler = &session;
    callbacks.onStart = [&session, count](CommandHandler*, const MultiCmdsParams&) {
      session.status("Start to delete %d file(s) ...", {std::to_string(count)});
    };
    callbacks.onSuccess = [&session](CommandHandler*, const MultiCmdsParams&) {
      session.status("Deleted file(s) completely.");
    };
    callbacks.onFailure = [&session](CommandHandler*, const MultiCmdsParams&) {
      session.status("Failed to delete file(s).", {}, LOG_FLAG_ERROR);
    };
    session.runAndWait(std::make_shared<MultiCmdsCmd>(std::move(batch), callbacks));
  }
  return session.finish();
}

int runRemoveDir(CliSession& session, const std::string& remoteFolder, bool yes) {
  std::shared_ptr<DirNode> folder = session.resolveFolder(remoteFolder);
  // The folder is compared with the root node by pointer, so "", "/" or any path that resolves to
  // the root is refused.
  if (folder == session.root()) throw UsageError(get_translate_text("The root folder cannot be deleted."));
  const std::string question = statusText(
      "Are you sure to delete this folder <%s>, all sub-entries in this folder will be deleted ?", {folder->getName()});
  if (!confirmOrRefuse(question, yes)) {
    // A declined question counts as a failed item, giving EXIT_SOME_FAILED rather than a usage
    // error.
    session.itemFailed(remoteFolder, "not confirmed");
    return session.finish();
  }
  DeleteFolderCmd::Callbacks callbacks;
  callbacks.handler = &session;
  callbacks.onSuccess = [&session](CommandHandler*, const DeleteFolderResult&) {
    session.status("Deleted folder Successfully.");
  };
  callbacks.onFailure = [&session, remoteFolder](CommandHandler*, const DeleteFolderResult&) {
    session.status("Failed to delete folder.", {}, LOG_FLAG_ERROR);
    session.itemFailed(remoteFolder, "not deleted (or not completely)");
  };
  session.status("Deleting folder <%s> ...", {folder->getName()});
  session.runAndWait(std::make_shared<DeleteFolderCmd>(DeleteFolderParams{folder, {}, true}, callbacks));
  return session.finish();
}

}  // namespace kestro
