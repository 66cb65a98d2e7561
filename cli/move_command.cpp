/*
 * Moves remote files into a folder (runMove) and renames files or folders (runRename). File moves
 * are planned as PlannedMove records and run as one MultiCmdsCmd of MoveFileCmd children; a folder
 * rename runs a single MoveFolderCmd. Each move is first checked against the target folder's
 * listing for a name clash. When a move fails, the callbacks check whether the entry is missing
 * from its old parent's list and, if so, report it as moved out but not in.
 */
#include <algorithm>

#include "cli/status_text.h"
#include "foundation/translation.h"
#include "cli/store_commands.h"
#include "commands/move_commands.h"
#include "commands/multi_cmds_cmd.h"
#include "ostrel/file_helpers.h"
#include "storage/dir_node.h"
#include "storage/file_node.h"

namespace kestro {

namespace {

// One file move: the entry, its new name and its new folder.
struct PlannedMove {
  std::shared_ptr<FileNode> file;
  std::string newName;
  std::shared_ptr<DirNode> newParent;
  std::string item;
};

// Whether a failed move left `node` out of `oldParent`'s list: its old entry was then
// trashed and the new one never arrived (see NodeManager::moveNode).
bool movedOutButNotIn(const NodePtr& node, const NodePtr& oldParent) {
  // Without a loaded listing nothing can be told, so the ordinary failure text is used.
  if (!oldParent || !oldParent->isChildrenLoaded()) return false;
  const std::vector<NodePtr> children = oldParent->getChildren();
  return std::find(children.begin(), children.end(), node) == children.end();
}

constexpr const char* MOVED_OUT_NOT_IN = "moved out but not in: run the doctor";

// _moveFiles: the window's clash check against the target's listing, then one batch.
void runMoveBatch(CliSession& session, const std::vector<PlannedMove>& moves) {
  MultiCmdsParams batch;
  // Counts only the moves actually queued, so skipped or rejected moves leave no gaps in the
  // indexes.
  ListIndex index = 0;
  for (const PlannedMove& move : moves) {
    const NodePtr oldParent = move.file->getParent();
    // Moving a file onto its own name in its own folder is skipped silently and does not count as
    // a failure.
    if (oldParent == move.newParent && move.newName == move.file->getName()) continue;
    if (!session.ensureLoaded(move.newParent)) {
      session.itemFailed(move.item, "the target folder could not be listed");
      continue;
    }
    // Any existing child of that name, file or folder, cancels this one move; the others in the
    // batch go on.
    if (!move.newParent->findChildrenByName(move.newName).empty()) {
      session.status("Remote file <%s> exists, operation cancelled.", {move.newName}, LOG_FLAG_WARN);
      session.itemFailed(move.item, "the name is taken in the target folder");
      continue;
    }
    MoveFileCmd::Callbacks callbacks;
    callbacks.handler = &session;
    callbacks.onStart = [&session](CommandHandler*, const MoveFileParams& params) {
      session.status("    Moveing file <%s> to <%s> ...", {params.node->getName(), params.newName});
    };
    callbacks.onSuccess = [&session](CommandHandler*, const MoveFileResult&) {
      session.status("    Moved file Successfully.");
    };
    const std::string item = move.item;
    // oldParent is captured when the move is planned, so the check still looks at the folder the
    // file came from after the node has changed.
    callbacks.onFailure = [&session, item, oldParent](CommandHandler*, const MoveFileResult& result) {
      session.status("    Failed to move file. %s ", {result.errorText}, LOG_FLAG_ERROR);
      if (movedOutButNotIn(result.node, oldParent)) session.itemFailed(item, MOVED_OUT_NOT_IN);
      else session.itemFailed(item, result.errorText.empty() ? "not moved" : result.errorText);
    };
    batch.commands.push_back(std::make_shared<MoveFileCmd>(
        MoveFileParams{&session.manager(), move.file, move.newName, oldParent, move.newParent, index++, {}, {}},
        callbacks));
  }
  // When every move was skipped or rejected, no batch is run.
  if (batch.commands.empty()) return;
  const std::size_t count = batch.commands.size();
  MultiCmdsCmd::Callbacks callbacks;
  callbacks.handler = &session;
  callbacks.onStart = [&session, count](CommandHandler*, const MultiCmdsParams&) {
    session.status("Start to move <%d> file(s) ...", {std::to_string(count)});
  };
  callbacks.onSuccess = [&session](CommandHandler*, const MultiCmdsParams&) {
    session.status("Moved file(s) completely.");
  };
  callbacks.onFailure = [&session](CommandHandler*, const MultiCmdsParams&) {
    session.status("Failed to move file(s).", {}, LOG_FLAG_ERROR);
  };
  session.runAndWait(std::make_shared<MultiCmdsCmd>(std::move(batch), callbacks));
}

int renameFolder(CliSession& session, const std::shared_ptr<DirNode>& folder, const std::string& remotePath,
                 const std::string& newName) {
  // Only the root has no DirNode parent.
  auto parent = std::dynamic_pointer_cast<DirNode>(folder->getParent());
  if (!parent) throw UsageError("the root folder cannot be renamed");
  MoveFolderCmd::Callbacks callbacks;
  callbacks.handler = &session;
  callbacks.onStart = [&session](CommandHandler*, const MoveFolderParams& params) {
    session.status("Moveing folder <%s> to <%s> ...", {params.node->getName(), params.newName});
  };
  callbacks.onSuccess = [&session](CommandHandler*, const MoveFolderResult&) {
    session.status("Moved folder Successfully.");
  };
  callbacks.onFailure = [&session, remotePath, parent](CommandHandler*, const MoveFolderResult& result) {
    session.status("Failed to move folder. %s ", {result.errorText}, LOG_FLAG_ERROR);
    if (movedOutButNotIn(result.node, parent)) session.itemFailed(remotePath, MOVED_OUT_NOT_IN);
    else session.itemFailed(remotePath, result.errorText.empty() ? "not renamed" : result.errorText);
  };
  session.runAndWait(std::make_shared<MoveFolderCmd>(
      MoveFolderParams{&session.manager(), folder, newName, parent, parent, {}, {}, {}}, callbacks));
  return session.finish();
}

}  // namespace

// Each file keeps its own name; only its folder changes. Folders are refused here with a hint to
// use rename.
int runMove(CliSession& session, const std::vector<std::string>& remoteFiles, const std::string& remoteFolder) {
  if (remoteFiles.empty()) throw UsageError("nothing to move");
  std::shared_ptr<DirNode> target = session.resolveFolder(remoteFolder);
  std::vector<PlannedMove> moves;
  for (const std::string& remote : remoteFiles) {
    const NodePtr node = session.resolve(remote);
    auto file = std::dynamic_pointer_cast<FileNode>(node);
    if (!file) {
      session.itemFailed(remote, node && node->IsDir() ? "a folder: mv moves files (rename renames a folder)"
                                                       : "no such remote file");
      continue;
    }
    moves.push_back({file, file->getName(), target, remote});
  }
  runMoveBatch(session, moves);
  return session.finish();
}

int runRename(CliSession& session, const std::string& remotePath, const std::string& newName) {
  if (!is_valid_pathname(newName)) throw UsageError(get_translate_text("Invalid name."));
  NodePtr node = session.resolve(remotePath);
  if (!node) throw UsageError("no such remote file or folder: " + remotePath);
  // Renaming to the current name does nothing and reports success.
  if (node->getName() == newName) return session.finish();
  if (auto folder = std::dynamic_pointer_cast<DirNode>(node)) return renameFolder(session, folder, remotePath, newName);
  auto file = std::dynamic_pointer_cast<FileNode>(node);
  auto parent = std::dynamic_pointer_cast<DirNode>(node->getParent());
  if (!file || !parent) throw UsageError("not a file or folder: " + remotePath);
  // A file rename reuses the file-move path with its own parent as the target, so the same clash
  // check applies.
  runMoveBatch(session, {{file, newName, parent, remotePath}});
  return session.finish();
}

}  // namespace kestro
